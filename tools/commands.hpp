// The flatcrypt commands; each takes the whole argv and the index of its first
// argument, and returns the exit status (see Exit in args.hpp).
#pragma once

namespace flatcrypt::tool {

int cmd_hash(int argc, char **argv, int first);
int cmd_mac(int argc, char **argv, int first);
int cmd_kdf(int argc, char **argv, int first);
int cmd_age(int argc, char **argv, int first);
int cmd_enc(int argc, char **argv, int first);
int cmd_bench(int argc, char **argv, int first);

}  // namespace flatcrypt::tool
