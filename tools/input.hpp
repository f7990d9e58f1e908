// Reading what the commands work on: files or standard input read in fixed
// chunks (memory stays at one chunk whatever the size), with a progress bar on a
// terminal; small secret files; lines of a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "args.hpp"
#include "secret.hpp"

namespace flatcrypt::tool {

inline constexpr size_t kChunk = 256 * 1024;
// Inputs above this size show a progress bar when standard error is a terminal.
inline constexpr uint64_t kProgressThreshold = 64ull << 20;

// A file that could not be opened or read: the message as coreutils writes it
// ("NAME: No such file or directory"), and the errno value.
class InputError : public ToolError {
public:
    InputError(const std::string &name, int code);
    int code() const { return code_; }

private:
    int code_;
};

// A file opened for reading, or standard input for "-". Errors are ToolError
// "NAME: reason", the name quoted as coreutils quotes it.
class Input {
public:
    explicit Input(const std::string &name);
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    const std::string &name() const { return name_; }
    // The size of a regular file when it was opened; none for pipes and terminals.
    std::optional<uint64_t> size() const { return size_; }
    uint64_t bytes_read() const { return done_; }

    // Fills buf with up to cap bytes, fewer only at the end of the input; 0 at
    // the end. A regular file that shrank while it was read is an error, not a
    // short message.
    size_t read(uint8_t *buf, size_t cap);

private:
    std::string name_;
    int fd_ = -1;
    bool owned_ = false;
    std::optional<uint64_t> size_;
    uint64_t done_ = 0;
};

// Reads a whole input in chunks of kChunk bytes and hands each to `sink`. With
// `progress`, a bar is drawn on standard error when it is a terminal and the
// input is over kProgressThreshold (for a pipe, once that much has been read).
void stream_file(const std::string &name, const std::function<void(const uint8_t *, size_t)> &sink, bool progress);

// Hands each line of an input to `line`, without its "\n"; a last line without
// one is handed over too.
void for_each_line(const std::string &name, const std::function<void(std::string_view)> &line);

// A whole small file (key files, salt files), wiped when dropped. At most `limit`
// bytes; ToolError naming the file otherwise.
SecretBytes read_secret_file(const std::string &name, size_t limit);

// A one-line bar redrawn in place on standard error, at most ten times a
// second, cut to the terminal's width (read again at each redraw, so a resized
// window is followed), and erased when it is destroyed.
class ProgressBar {
public:
    // total: the input's size, or none when unknown (a pipe): then no percentage.
    ProgressBar(const std::string &name, std::optional<uint64_t> total);
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;
    void update(uint64_t done);

    // The line drawn for `done` bytes after `seconds`, at most `columns - 1` wide.
    static std::string render(const std::string &name, std::optional<uint64_t> total, uint64_t done, double seconds,
                              int columns);

private:
    std::string name_;
    std::optional<uint64_t> total_;
    double start_, last_ = -1;
    bool drawn_ = false;
};

}  // namespace flatcrypt::tool
