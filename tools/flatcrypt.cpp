// flatcrypt: command-line front end of the collection.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "args.hpp"
#include "commands.hpp"
#include "loader.hpp"
#include "selftest.hpp"
#include "status.hpp"

namespace {

// The stream is a parameter because the same text answers a request for help, on stdout with
// success, and a wrong call, on stderr with the usage status.
void usage(FILE *to) {
    std::fputs(
        "usage: flatcrypt COMMAND [ARGS]\n"
        "\n"
        "commands:\n"
        "  hash ALG [FILE...]        digests in the format of sha256sum (--check to verify a list)\n"
        "  mac ALG --key-file F [FILE...]  HMAC-SHA256, HMAC-MD5, Poly1305, keyed BLAKE2\n"
        "  kdf pbkdf2|scrypt         derive a key from a password (file, stdin or prompt)\n"
        "  age -e -p | -d            encrypt or decrypt a file with a passphrase, as age does\n"
        "  enc [-d]                  the openssl enc -pbkdf2 format (AES-CBC/CTR, no integrity)\n"
        "  selftest   load every deliverable of the build and run its known-answer check\n"
        "  bench [--quick] [--svg F] throughput of each deliverable and its ratio to the best peer\n"
        "\n"
        "`flatcrypt COMMAND --help` describes each command, `man flatcrypt` all of them;\n"
        "`flatcrypt --version` prints the version.\n"
        "Exit status: 0 success, 1 a check failed or an input could not be processed, 2 usage.\n"
        "Deliverables are loaded from $FLATCRYPT_LIB_DIR, else from ../lib beside this program.\n",
        to);
}

void selftest_help(FILE *to) {
    std::fputs(
        "usage: flatcrypt selftest\n"
        "\n"
        "Loads each deliverable the build produced and runs its known-answer check.\n"
        "\n"
        "options:\n"
        "  -h, --help      this text\n"
        "      --version   the version of flatcrypt\n"
        "\n"
        "Exit status 0 when all pass, 1 otherwise.\n",
        to);
}

// Has the signature of the commands in commands.hpp, so main can hold it in the same function
// pointer. A surplus operand is thrown as UsageError and reported by main; otherwise the result of
// run_selftest becomes the exit status.
int cmd_selftest(int argc, char **argv, int first) {
    using namespace flatcrypt::tool;
    CommandLine cl("selftest", selftest_help);
    if (!cl.parse(argc, argv, first)) return kExitOk;
    if (!cl.operands().empty())
        throw UsageError("unexpected operand in argument " + std::to_string(cl.operand_positions()[0]) +
                         ": selftest takes no operand");
    return run_selftest();
}

}  // namespace

// Picks a command by argv[1] and is the one place where exceptions become exit statuses:
// UsageError gives kExitUsage, other standard exceptions give kExitFailed. The help and version
// words are matched in argv[1] only, so `flatcrypt kdf --help` reaches the kdf command.
int main(int argc, char **argv) {
    using namespace flatcrypt::tool;
    if (argc < 2) {
        usage(stderr);
        return kExitUsage;
    }
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        usage(stdout);
        return kExitOk;
    }
    if (cmd == "--version") {
        std::printf("flatcrypt %s\n", version());
        return kExitOk;
    }
    int (*command)(int, char **, int) = nullptr;
    if (cmd == "hash")
        command = cmd_hash;
    else if (cmd == "mac")
        command = cmd_mac;
    else if (cmd == "kdf")
        command = cmd_kdf;
    else if (cmd == "age")
        command = cmd_age;
    else if (cmd == "enc")
        command = cmd_enc;
    else if (cmd == "bench")
        command = cmd_bench;
    else if (cmd == "selftest")
        command = cmd_selftest;
    // The pointer is still null when no name matched.
    if (command == nullptr) {
        std::fprintf(stderr, "flatcrypt: unknown command '%s'\n", cmd.c_str());
        usage(stderr);
        return kExitUsage;
    }
    try {
        // Index 2 is the first argument after the command: in `flatcrypt kdf scrypt`, argv[2] is
        // "scrypt".
        const int status = command(argc, argv, 2);
        // A full disk or a closed pipe must not pass for success.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            // ferror also catches a write that failed earlier, while the command was running, when
            // the last flush has nothing left to report. The command's own status is then
            // replaced.
            std::fprintf(stderr, "flatcrypt: write error: %s\n", std::strerror(errno));
            return kExitFailed;
        }
        return status;
    } catch (const UsageError &e) {
        // Output already produced is flushed before the message, so the two keep their order when
        // both streams go to one place. Handlers are tried in order, so this one has to stay ahead
        // of the general handler to keep the usage status and hint.
        std::fflush(stdout);
        std::fprintf(stderr, "flatcrypt %s: %s\nTry 'flatcrypt %s --help' for more information.\n", cmd.c_str(),
                     e.what(), cmd.c_str());
        return kExitUsage;
    } catch (const std::exception &e) {
        // Refused files arrive here as well, since the age Error derives from std::runtime_error.
        std::fflush(stdout);
        std::fprintf(stderr, "flatcrypt: %s\n", e.what());
        return kExitFailed;
    }
}
