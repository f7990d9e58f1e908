// Where the encrypt and decrypt commands write: standard output, or a file that
// appears under its name only once the whole output is written. The data goes
// to a temporary file beside it, renamed over the name on commit() and removed
// if the command fails first, so a refused decryption leaves nothing behind.
// Through a symbolic link the file it names is replaced; a device or a pipe is
// written directly.
#pragma once

#include <string>

#include "byte_streams.hpp"
#include "input.hpp"

namespace flatcrypt::tool {

class Output final : public formats::Sink {
public:
    // "-" or empty: standard output.
    explicit Output(const std::string &name);
    ~Output() override;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    bool is_stdout() const { return name_.empty(); }
    void write(const uint8_t *p, size_t n) override;
    // Flushes and renames the temporary file to the name (ToolError on failure).
    void commit();

private:
    std::string name_, temp_, target_;
    int fd_ = 1;
    bool direct_ = false;
};

// An input read in chunks, with the progress bar on large inputs.
class InputSource final : public formats::Source {
public:
    explicit InputSource(const std::string &name);
    size_t read(uint8_t *buf, size_t cap) override;

private:
    Input in_;
    std::unique_ptr<ProgressBar> bar_;
    bool progress_;
};

}  // namespace flatcrypt::tool
