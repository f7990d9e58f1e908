// What every flatcrypt command shares on its command line: exit statuses, the
// two errors main reports, and a parser that reads options as getopt_long does
// (options anywhere, "--" ends them, "-" is an operand, clusters such as -cw,
// "-l32", "--length=32", unique prefixes of long options), declared with CLI11.
//
//   CommandLine cl("hash", print_help);
//   cl.app().add_flag("-c,--check", check);
//   if (!cl.parse(argc, argv, first)) return kExitOk;   // --help or --version printed
//   for (const auto &op : cl.operands()) ...
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace flatcrypt::tool {

// Exit statuses: 0 success, 1 a check failed or an input could not be processed,
// 2 the command line is wrong.
enum Exit : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// A wrong command line; main prints "flatcrypt CMD: <what>" and a hint, exits 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure that names its cause; main prints "flatcrypt: <what>" and exits 1.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The project version, from CMake.
const char *version();

class CommandLine {
public:
    // `command` names the command in messages; `help` prints its --help text.
    CommandLine(std::string command, std::function<void(FILE *)> help);

    // Declare options here. Each command adds its own; -h/--help and --version exist.
    CLI::App &app() { return app_; }

    // For commands where a secret may be typed by mistake: an unknown option is
    // then named by its position only, as operands always are.
    void hide_unknown_words() { hide_ = true; }

    // Parses argv[first..argc). Returns false when --help or --version was given
    // (and printed). Throws UsageError for an unknown option, a missing value or a
    // value given to a flag; operands are never repeated in a message, since one
    // may be a secret typed in the wrong place.
    bool parse(int argc, char **argv, int first);

    // The operands in order, and their positions on the command line (1 is the
    // first word after the program name).
    const std::vector<std::string> &operands() const { return operands_; }
    const std::vector<int> &operand_positions() const { return positions_; }

private:
    struct OptionName {
        std::string name;  // "--length" or "-l"
        bool takes_value;
    };
    std::vector<OptionName> option_names() const;
    const OptionName *find_short(const std::vector<OptionName> &all, char c) const;

    std::string command_;
    std::function<void(FILE *)> help_;
    bool hide_ = false;
    CLI::App app_;
    std::vector<std::string> operands_;
    std::vector<int> positions_;
};

// Parses a decimal count in [lo, hi]; UsageError naming `what` otherwise.
uint64_t parse_count(const std::string &text, const char *what, uint64_t lo, uint64_t hi);

// Parses a byte size: a decimal count with an optional suffix K, M, G or T (powers
// of 1024, "KiB" and "k" also read); UsageError naming `what` otherwise.
uint64_t parse_size(const std::string &text, const char *what, uint64_t lo);

// "1.5 GiB", "256 MiB", "900 KiB", "12 bytes": a size for messages.
std::string format_size(uint64_t bytes);

// A file name as coreutils writes it in messages: bare when it is plain, else
// quoted for a POSIX shell ('a b', "it's", 'a'$'\n''b').
std::string quote_name(const std::string &name);

std::string to_hex(const uint8_t *p, size_t n);
// False for odd length or a non-hex digit.
bool from_hex(const std::string &hex, std::vector<uint8_t> &out);

}  // namespace flatcrypt::tool
