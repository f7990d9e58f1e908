// flatcrypt: command-line front end of the collection.
#include <cstdio>
#include <cstring>
#include <string>

#include "selftest.hpp"

namespace {

void usage(FILE *to) {
    std::fputs(
        "usage: flatcrypt COMMAND [ARGS]\n"
        "\n"
        "commands:\n"
        "  selftest   load every deliverable of the build and run its known-answer check\n"
        "\n"
        "Deliverables are loaded from $FLATCRYPT_LIB_DIR, else from ../lib beside this program.\n",
        to);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        usage(stdout);
        return 0;
    }
    if (cmd == "selftest") {
        if (argc > 2 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0)) {
            std::puts("usage: flatcrypt selftest\n\nLoads each deliverable the build produced and runs its "
                      "known-answer check.\nExit status 0 when all pass, 1 otherwise.");
            return 0;
        }
        return flatcrypt::tool::run_selftest();
    }
    std::fprintf(stderr, "flatcrypt: unknown command '%s'\n", cmd.c_str());
    usage(stderr);
    return 2;
}
