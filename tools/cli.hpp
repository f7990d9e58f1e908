// What every flatcrypt command shares: exit codes, option parsing, streaming a
// file in fixed chunks with an optional progress bar, key files and passwords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "secret.hpp"

namespace flatcrypt::tool {

// Exit statuses, as coreutils: 0 success, 1 a check failed or a file could not
// be processed, 2 the command line is wrong.
enum Exit : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// A wrong command line; main prints it with a hint to --help and exits 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure that names its cause; main prints "flatcrypt: <what>" and exits 1.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Walks argv: options (with "--opt VALUE" or "--opt=VALUE") and operands; "--"
// ends the options, and "-" alone is an operand (standard input).
class ArgReader {
public:
    ArgReader(int argc, char **argv, int first);
    bool done() const { return i_ >= args_.size(); }
    // The next argument if it is an option ("" after "--" or for an operand).
    std::string option() const;
    // Consumes the current argument as an operand.
    std::string operand();
    // Consumes the current option, which takes no value.
    void flag();
    // Consumes the current option and returns its value (attached or next word).
    std::string value();

private:
    std::vector<std::string> args_;
    size_t i_ = 0;
    bool options_ended_ = false;
};

// Parses a decimal count in [lo, hi]; UsageError naming `what` otherwise.
uint64_t parse_count(const std::string &text, const char *what, uint64_t lo, uint64_t hi);

std::string to_hex(const uint8_t *p, size_t n);
// False for odd length or a non-hex digit.
bool from_hex(const std::string &hex, std::vector<uint8_t> &out);

// Reads a file ("-" is standard input) in chunks of kChunk bytes and hands each
// to `sink`. Memory stays at one chunk whatever the size. On a terminal, inputs
// over 64 MiB show a progress bar on standard error. Throws ToolError naming the
// file and the reason.
inline constexpr size_t kChunk = 256 * 1024;
inline constexpr uint64_t kProgressThreshold = 64ull << 20;
void stream_file(const std::string &name, const std::function<void(const uint8_t *, size_t)> &sink,
                 bool progress_allowed);

// Hands the whole input to `use` at once: a regular file is mapped (its pages
// come from the page cache, nothing is copied), anything else is read into memory.
void with_whole_file(const std::string &name, const std::function<void(const uint8_t *, size_t)> &use);

// A whole small file (key files, salt files), wiped when dropped. At most `limit`
// bytes; ToolError naming the file otherwise.
SecretBytes read_secret_file(const std::string &name, size_t limit);

// Where a password comes from: a file, standard input, or a prompt on the
// terminal with echo off. Never the command line.
enum class PasswordSource { file, stdin_, prompt };
// One trailing "\n" or "\r\n" is dropped (a password file normally ends in one).
SecretBytes read_password(PasswordSource source, const std::string &file);

}  // namespace flatcrypt::tool
