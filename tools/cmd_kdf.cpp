// flatcrypt kdf: PBKDF2-HMAC and scrypt through the host's compositions. The
// password is read from a file, standard input or the terminal with echo off;
// it is never taken from the command line, where ps and shell history show it.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "library_set.hpp"

#include "hmac.hpp"
#include "scrypt.hpp"

namespace flatcrypt::tool {
namespace {

void kdf_help(FILE *to) {
    std::fputs(
        "usage: flatcrypt kdf pbkdf2 --iterations N SALT [--hash sha256|md5] [--length N] [PASSWORD]\n"
        "       flatcrypt kdf scrypt SALT [-N N] [-r R] [-p P] [--length N] [PASSWORD]\n"
        "\n"
        "Derives a key from a password and prints it in hex.\n"
        "\n"
        "SALT, one of:\n"
        "  --salt TEXT          the bytes of TEXT\n"
        "  --salt-hex HEX       bytes given in hex\n"
        "  --salt-file F        the bytes of a file\n"
        "PASSWORD, one of (the default is a prompt on the terminal, with echo off):\n"
        "  --password-file F    the file's bytes, without one final newline\n"
        "  --password-stdin     standard input, without one final newline\n"
        "The password is never accepted on the command line.\n"
        "\n"
        "pbkdf2 (RFC 8018, PBKDF2-HMAC):\n"
        "  --hash sha256|md5    the PRF's hash (default sha256)\n"
        "  --iterations N       iteration count, required (OWASP suggests 600000 for SHA-256)\n"
        "scrypt (RFC 7914):\n"
        "  -N N                 CPU/memory cost, a power of two (default 16384)\n"
        "  -r R                 block size (default 8); memory is about 128 * N * r bytes\n"
        "  -p P                 parallelization (default 1)\n"
        "  -l, --length N       derived key length in bytes (default 32)\n"
        "\n"
        "example:\n"
        "  flatcrypt kdf scrypt --salt-hex 0011223344556677 --password-file pw.txt\n"
        "\n"
        "Exit status: 0 success, 1 the derivation failed, 2 usage.\n",
        to);
}

}  // namespace

int cmd_kdf(int argc, char **argv, int first) {
    ArgReader args(argc, argv, first);
    std::string alg, hash = "sha256", salt_file, password_file;
    std::vector<uint8_t> salt;
    bool salt_given = false, iterations_given = false;
    PasswordSource source = PasswordSource::prompt;
    uint64_t iterations = 0, n = 16384, r = 8, p = 1, length = 32;
    while (!args.done()) {
        const std::string opt = args.option();
        if (opt.empty()) {
            if (!alg.empty()) throw UsageError("unexpected argument '" + args.operand() + "'");
            alg = args.operand();
        } else if (opt == "-h" || opt == "--help") {
            kdf_help(stdout);
            return kExitOk;
        } else if (opt == "--") {
            args.flag();
        } else if (opt == "--salt" || opt == "--salt-hex" || opt == "--salt-file") {
            if (salt_given) throw UsageError("give the salt once");
            salt_given = true;
            const std::string v = args.value();
            if (opt == "--salt") {
                salt.assign(v.begin(), v.end());
            } else if (opt == "--salt-hex") {
                if (!from_hex(v, salt)) throw UsageError("--salt-hex: '" + v + "' is not an even number of hex digits");
            } else {
                SecretBytes s = read_secret_file(v, 1 << 20);
                salt.assign(s.data(), s.data() + s.size());
            }
        } else if (opt == "--password-file") {
            source = PasswordSource::file;
            password_file = args.value();
        } else if (opt == "--password-stdin") {
            args.flag();
            source = PasswordSource::stdin_;
        } else if (opt == "--password" || opt == "--pass" || opt == "-P") {
            throw UsageError(opt + " is not accepted: a password on the command line shows in ps and shell "
                                   "history; use --password-file, --password-stdin or the prompt");
        } else if (opt == "--hash") {
            hash = args.value();
        } else if (opt == "--iterations" || opt == "-i") {
            iterations = parse_count(args.value(), "iteration count", 1, 0xFFFFFFFFu);
            iterations_given = true;
        } else if (opt == "-N") {
            n = parse_count(args.value(), "N", 2, uint64_t(1) << 40);
            if ((n & (n - 1)) != 0) throw UsageError("N must be a power of two");
        } else if (opt == "-r") {
            r = parse_count(args.value(), "r", 1, (1u << 30) - 1);
        } else if (opt == "-p") {
            p = parse_count(args.value(), "p", 1, (1u << 30) - 1);
        } else if (opt == "-l" || opt == "--length") {
            length = parse_count(args.value(), "length", 1, 1 << 20);
        } else {
            throw UsageError("unknown option " + opt);
        }
    }
    if (alg.empty()) throw UsageError("missing the function: pbkdf2 or scrypt");
    if (alg != "pbkdf2" && alg != "scrypt") throw UsageError("unknown function '" + alg + "': pbkdf2 or scrypt");
    if (!salt_given) throw UsageError("missing the salt (--salt, --salt-hex or --salt-file)");
    if (alg == "pbkdf2" && !iterations_given) throw UsageError("pbkdf2 needs --iterations");
    if (alg == "pbkdf2" && hash != "sha256" && hash != "md5") throw UsageError("--hash is sha256 or md5");
    if (alg == "scrypt" && r * p >= (uint64_t(1) << 30)) throw UsageError("r * p must be below 2^30 (RFC 7914)");

    LibrarySet libs;
    SecretBytes dk;
    if (alg == "pbkdf2") {
        const PrfHash prf = hash == "md5" ? PrfHash::md5 : PrfHash::sha256;
        libs.get(prf == PrfHash::md5 ? "md5_hash" : "sha256_hash");
        const SecretBytes pw = read_password(source, password_file);
        static const uint8_t kEmpty = 0;
        std::vector<uint8_t> out = pbkdf2_hmac(prf, pw.empty() ? &kEmpty : pw.data(), pw.size(),
                                               salt.empty() ? &kEmpty : salt.data(), salt.size(), iterations,
                                               size_t(length), libs.dir());
        dk = SecretBytes(out.data(), out.size());
        wipe(out.data(), out.size());
    } else {
        libs.get("salsa20_stream");
        libs.get("scrypt_kdf");
        const SecretBytes pw = read_password(source, password_file);
        static const uint8_t kEmpty = 0;
        dk = SecretBytes(size_t(length));
        Scrypt(libs.dir()).derive(pw.empty() ? &kEmpty : pw.data(), pw.size(), salt.empty() ? &kEmpty : salt.data(),
                                  salt.size(), n, uint32_t(r), uint32_t(p), dk.data(), dk.size());
    }
    std::string hex = to_hex(dk.data(), dk.size());
    std::printf("%s\n", hex.c_str());
    wipe(hex.data(), hex.size());
    return kExitOk;
}

}  // namespace flatcrypt::tool
