/*
 * Reads a named input in pieces and hands the bytes on through callbacks or a returned buffer.
 * stream_file() drives an Input and, for large inputs on a terminal, a ProgressBar fed from the
 * Input's byte count; for_each_line() builds on it, while read_secret_file() loops over an Input
 * of its own. The same count lets Input notice a file that shrank. Failures are thrown, and by
 * then a callback may already have had part of the data.
 */
#include "input.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace flatcrypt::tool {
namespace {

double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int terminal_columns() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// Columns a UTF-8 string takes (one per code point; wide characters are rare in names).
size_t columns_of(const std::string &s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// The first `cols` columns of s, never splitting a code point.
std::string first_columns(const std::string &s, size_t cols) {
    size_t n = 0, i = 0;
    for (; i < s.size(); i++) {
        // Stops at the first byte of the code point after the last wanted one, which so keeps its
        // continuation bytes: two columns of "aéb" are the three bytes of "aé".
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == cols) break;
    }
    return s.substr(0, i);
}

}  // namespace

InputError::InputError(const std::string &name, int code)
    : ToolError(quote_name(name) + ": " + std::strerror(code)), code_(code) {}

Input::Input(const std::string &name) : name_(name) {
    if (name == "-") {
        fd_ = STDIN_FILENO;
    } else {
        fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw InputError(name, errno);
        owned_ = true;
    }
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        size_ = uint64_t(st.st_size);
        posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

Input::~Input() {
    if (owned_) ::close(fd_);
}

size_t Input::read(uint8_t *buf, size_t cap) {
    size_t got = 0;
    while (got < cap) {
        const ssize_t n = ::read(fd_, buf + got, cap - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw InputError(name_, errno);
        }
        if (n == 0) break;
        got += size_t(n);
    }
    done_ += got;
    // With 100 bytes at opening and 60 now, an end after 60 is an error; a size that is still 4096
    // after an end at 5 is accepted.
    if (got < cap && size_ && done_ < *size_) {
        // Some files (in /sys) read shorter than their size; only a file whose
        // size dropped below the bytes it promised was cut while being read.
        struct stat st;
        if (fstat(fd_, &st) == 0 && uint64_t(st.st_size) < *size_)
            throw ToolError(quote_name(name_) + ": file shrank while being read (" + std::to_string(*size_) +
                            " bytes when opened, " + std::to_string(done_) + " read)");
    }
    return got;
}

void stream_file(const std::string &name, const std::function<void(const uint8_t *, size_t)> &sink, bool progress) {
    Input in(name);
    progress = progress && isatty(STDERR_FILENO);
    std::unique_ptr<ProgressBar> bar;
    if (progress && in.size() && *in.size() > kProgressThreshold) bar = std::make_unique<ProgressBar>(name, in.size());
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kChunk]);
    for (size_t n; (n = in.read(buf.get(), kChunk)) != 0;) {
        sink(buf.get(), n);
        if (progress && !bar && !in.size() && in.bytes_read() > kProgressThreshold)
            bar = std::make_unique<ProgressBar>(name, std::nullopt);
        if (bar) bar->update(in.bytes_read());
    }
}

void for_each_line(const std::string &name, const std::function<void(std::string_view)> &line) {
    // Holds the unfinished line between chunks: "ab\ncd" and then "e\n" give "ab" and "cde". The
    // views handed out point into this string, so they are valid only during the call.
    std::string pending;
    stream_file(
        name,
        [&](const uint8_t *p, size_t n) {
            pending.append(reinterpret_cast<const char *>(p), n);
            size_t start = 0;
            for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
                line(std::string_view(pending).substr(start, nl - start));
            pending.erase(0, start);
        },
        false);
    if (!pending.empty()) line(pending);
}

SecretBytes read_secret_file(const std::string &name, size_t limit) {
    Input in(name);
    SecretBytes out;
    uint8_t buf[4096];
    // Clears the stack buffer on every way out, exceptions included. The 4096 has to match the
    // size of buf, which the pointer does not carry.
    struct Wipe {
        uint8_t *p;
        ~Wipe() { wipe(p, 4096); }
    } wipe_buf{buf};
    for (size_t n; (n = in.read(buf, sizeof buf)) != 0;) {
        // Tested before appending, so out never exceeds the limit; exactly limit bytes are
        // accepted.
        if (out.size() + n > limit)
            throw ToolError(quote_name(name) + ": longer than " + std::to_string(limit) + " bytes");
        out.append(buf, n);
    }
    return out;
}

ProgressBar::ProgressBar(const std::string &name, std::optional<uint64_t> total)
    : name_(name), total_(total), start_(now_seconds()) {
    // A line break or escape in a name would disturb the redrawn line; the bytes of multi-byte
    // UTF-8 characters are 0x80 or more and pass.
    for (char &c : name_)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
}

ProgressBar::~ProgressBar() {
    if (drawn_) std::fputs("\r\033[K", stderr);
}

void ProgressBar::update(uint64_t done) {
    const double t = now_seconds();
    // A negative last_ marks the first draw. Reaching the total bypasses the 0.1 second wait, so
    // the full bar is shown.
    if (last_ >= 0 && t - last_ < 0.1 && (!total_ || done < *total_)) return;
    last_ = t;
    const std::string line = render(name_, total_, done, t - start_, terminal_columns());
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

std::string ProgressBar::render(const std::string &name, std::optional<uint64_t> total, uint64_t done, double seconds,
                                int columns) {
    constexpr size_t kBarMax = 30, kBarMin = 10;
    // The last column stays empty: writing it makes some terminals wrap.
    const size_t width = columns > 1 ? size_t(columns - 1) : 0;
    char figures[96];
    const double rate = seconds > 0 ? double(done) / seconds / (1 << 20) : 0.0;
    const auto mib = [](uint64_t b) { return static_cast<unsigned long long>(b >> 20); };
    double frac = 0;
    if (total) {
        // An empty input counts as complete, which avoids 0 / 0; the cap below covers a file that
        // grew, so filled cannot exceed bar.
        frac = *total == 0 ? 1.0 : double(done) / double(*total);
        if (frac > 1) frac = 1;
        std::snprintf(figures, sizeof figures, " %3d%% %llu/%llu MiB %.0f MiB/s", int(frac * 100), mib(done),
                      mib(*total), rate);
    } else {
        std::snprintf(figures, sizeof figures, " %llu MiB %.0f MiB/s", mib(done), rate);
    }
    const std::string fig = figures;
    const std::string named = " " + name;
    std::string line;
    // Keeps the subtraction below from wrapping and leaves at least the smallest bar. With width
    // 79 and 26 columns of figures, room is 51; a 9-column name leaves 42, so the bar takes its
    // maximum, 30.
    if (total && 2 + kBarMin + fig.size() <= width) {
        size_t room = width - 2 - fig.size();  // for the bar and the name
        std::string shown;
        if (room >= kBarMin + columns_of(named)) {
            shown = named;
        } else if (room >= kBarMin + 5) {
            // The cut name and its dots take room - 10, leaving exactly the smallest bar: room 20
            // shows 7 columns and "...".
            shown = first_columns(named, room - kBarMin - 3) + "...";
        }
        const size_t bar = std::min(kBarMax, room - columns_of(shown));
        const size_t filled = size_t(frac * double(bar));
        line = "[" + std::string(filled, '#') + std::string(bar - filled, ' ') + "]" + fig + shown;
    } else {
        // The name is added whole or not at all; a line still too wide is cut, down to nothing at
        // width 0.
        line = fig.substr(1) + (fig.size() - 1 + columns_of(named) <= width ? named : "");
        if (columns_of(line) > width) line = first_columns(line, width);
    }
    return line;
}

}  // namespace flatcrypt::tool
