// Secrets on the command line: where a password comes from (a file, standard
// input, or a prompt on the terminal with echo off, never argv), the refusal of
// an empty one unless it is asked for, and the rule that standard input feeds
// one thing at most.
#pragma once

#include <string>
#include <vector>

#include "args.hpp"
#include "secret.hpp"

namespace flatcrypt::tool {

// Collects what each option wants to read from standard input ("-"), and refuses
// a second claim: the two would split one stream between them.
class StdinClaims {
public:
    // `what` names the input in the message ("the salt", "the key").
    void claim(const std::string &file, const std::string &what);

private:
    std::vector<std::string> claims_;
};

class PasswordOptions {
public:
    // Adds --password-file F, --password-stdin and --allow-empty-password, and
    // refuses --password, --pass and -P with the reason.
    void add_to(CLI::App &app);
    // Checks the options after parsing and records a read from standard input.
    void validate(StdinClaims &stdin_claims) const;
    // Reads the password: the file's or standard input's bytes without one final
    // "\n" or "\r\n", or a line typed at the prompt. An empty password is a
    // ToolError unless --allow-empty-password was given.
    SecretBytes read() const;
    // The same for a new password (encryption): typed at the prompt, it is asked
    // twice and the two must agree.
    SecretBytes read_new() const;

private:
    SecretBytes read_checked(bool confirm) const;
    std::string file_;
    bool stdin_ = false;
    bool allow_empty_ = false;
    CLI::Option *on_command_line_ = nullptr;  // --password and its aliases, refused
    std::string ignored_;
};

}  // namespace flatcrypt::tool
