/*
 * Turns argument words, decimal counts and hex into values, and brings in bytes from files,
 * standard input or the terminal. The readers share Fd and open_input, where "-" stands for
 * standard input, which is borrowed and left open. stream_file pushes chunks to a callback,
 * with_whole_file maps a regular file and otherwise falls back on stream_file, and
 * read_secret_file gathers bytes into SecretBytes. read_password chooses between that last reader
 * and a terminal prompt, whose saved modes live in globals so that a signal handler can restore
 * them. Bad arguments throw UsageError, failed input ToolError.
 */
#include "cli.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace flatcrypt::tool {

ArgReader::ArgReader(int argc, char **argv, int first) {
    for (int i = first; i < argc; i++) args_.emplace_back(argv[i]);
}

// Only peeks: the index moves when the caller goes on to flag(), value() or operand(). "--out=x"
// is reported as "--out", but "-o=x" comes back whole, since only long options are split at '='.
std::string ArgReader::option() const {
    if (done() || options_ended_) return "";
    const std::string &a = args_[i_];
    if (a.size() < 2 || a[0] != '-') return "";
    if (a == "--") return "--";
    const auto eq = a.find('=');
    return a.rfind("--", 0) == 0 && eq != std::string::npos ? a.substr(0, eq) : a;
}

// Call only while done() is false; the index is not checked here.
std::string ArgReader::operand() { return args_[i_++]; }

// Passing "--" through here is what ends the options: from then on option() returns "" even for
// "-x", which so becomes an operand.
void ArgReader::flag() {
    const std::string &a = args_[i_];
    if (a == "--") options_ended_ = true;
    if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos)
        throw UsageError("option " + a.substr(0, a.find('=')) + " takes no value");
    i_++;
}

// Splits at the first '=', so "--out=a=b" gives "a=b" and "--out=" gives an empty value without
// touching the next word. A detached value is taken as it stands, even if it begins with '-'.
std::string ArgReader::value() {
    const std::string a = args_[i_++];
    const auto eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) return a.substr(eq + 1);
    if (done()) throw UsageError("option " + a + " needs a value");
    return args_[i_++];
}

uint64_t parse_count(const std::string &text, const char *what, uint64_t lo, uint64_t hi) {
    const std::string range = " (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
    // The digit test refuses signs and blanks, which strtoull would accept ("-1" would wrap to a
    // huge number). Twenty digits are enough for 18446744073709551615, the largest 64-bit value;
    // larger numbers of that length are caught by ERANGE below.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(std::string("invalid ") + what + " '" + text + "': expected a number" + range);
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < lo || v > hi)
        throw UsageError(std::string(what) + " " + text + " is out of range" + range);
    return v;
}

std::string to_hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s(2 * n, '0');
    for (size_t i = 0; i < n; i++) {
        s[2 * i] = digits[p[i] >> 4];
        s[2 * i + 1] = digits[p[i] & 15];
    }
    return s;
}

// Odd length returns before `out` is touched, but a bad digit leaves the bytes decoded so far in
// it. "3c" gives 3 << 4 | 12 = 60.
bool from_hex(const std::string &hex, std::vector<uint8_t> &out) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

namespace {

// Closes its descriptor on scope exit, also when an exception passes, but only if `owned` is set.
// Hand it on by reference: a copy would close the same descriptor again.
struct Fd {
    int fd = -1;
    bool owned = false;
    ~Fd() {
        if (owned && fd >= 0) ::close(fd);
    }
};

void open_input(const std::string &name, Fd &in) {
    if (name == "-") {
        in.fd = STDIN_FILENO;
        return;
    }
    in.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) throw ToolError(name + ": " + std::strerror(errno));
    in.owned = true;
}

// Monotonic, so setting the system clock does not disturb the rate or the redraw interval.
double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A one-line bar redrawn in place on standard error (a terminal), at most ten
// times a second, erased when the input ends.
class ProgressBar {
public:
    ProgressBar(const std::string &name, uint64_t total) : name_(name), total_(total), start_(now_seconds()) {}
    ~ProgressBar() { std::fputs("\r\033[K", stderr); }
    void update(uint64_t done) {
        const double t = now_seconds();
        // An update that reaches the total is drawn even within the tenth of a second, so the bar
        // can finish full.
        if (t - last_ < 0.1 && done < total_) return;
        last_ = t;
        constexpr int kWidth = 30;
        const double frac = total_ == 0 ? 1.0 : double(done) / double(total_);
        // 50 of 200 MiB gives 0.25 * 30 = 7.5, cut to 7 marks; the format pads them to 30 columns
        // so the closing bracket stays put.
        const int filled = int(frac * kWidth);
        const double rate = t > start_ ? double(done) / (t - start_) / (1 << 20) : 0.0;
        std::fprintf(stderr, "\r\033[K[%-*s] %3d%% %llu/%llu MiB %.0f MiB/s %s", kWidth,
                     std::string(size_t(filled), '#').c_str(), int(frac * 100),
                     static_cast<unsigned long long>(done >> 20), static_cast<unsigned long long>(total_ >> 20),
                     rate, name_.c_str());
        std::fflush(stderr);
    }

private:
    std::string name_;
    uint64_t total_;
    double start_, last_ = 0;
};

}  // namespace

// `sink` must take any length from 1 to kChunk, since a pipe may deliver short reads, and must not
// keep the pointer: the next read overwrites the buffer.
void stream_file(const std::string &name, const std::function<void(const uint8_t *, size_t)> &sink,
                 bool progress_allowed) {
    Fd in;
    open_input(name, in);
    struct stat st;
    std::unique_ptr<ProgressBar> bar;
    if (fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode)) {
        posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        if (progress_allowed && uint64_t(st.st_size) > kProgressThreshold && isatty(STDERR_FILENO))
            bar = std::make_unique<ProgressBar>(name, uint64_t(st.st_size));
    }
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kChunk]);
    uint64_t done = 0;
    for (;;) {
        const ssize_t n = ::read(in.fd, buf.get(), kChunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError(name + ": " + std::strerror(errno));
        }
        if (n == 0) break;
        sink(buf.get(), size_t(n));
        done += uint64_t(n);
        if (bar) bar->update(done);
    }
}

void with_whole_file(const std::string &name, const std::function<void(const uint8_t *, size_t)> &use) {
    Fd in;
    open_input(name, in);
    struct stat st;
    // mmap refuses a zero length, so an empty file, or one that reports size 0, takes the reading
    // path below.
    if (fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void *map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, in.fd, 0);
        if (map != MAP_FAILED) {
            madvise(map, size_t(st.st_size), MADV_SEQUENTIAL);
            // A destructor unmaps even if `use` throws. The pointer given to `use` is dead once
            // this function returns.
            struct Unmap {
                void *p;
                size_t n;
                ~Unmap() { munmap(p, n); }
            } unmap{map, size_t(st.st_size)};
            use(static_cast<const uint8_t *>(map), size_t(st.st_size));
            return;
        }
    }
    std::vector<uint8_t> all;
    stream_file(name, [&](const uint8_t *p, size_t n) { all.insert(all.end(), p, p + n); }, false);
    use(all.data(), all.size());
}

SecretBytes read_secret_file(const std::string &name, size_t limit) {
    Fd in;
    open_input(name, in);
    SecretBytes out;
    uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            wipe(buf, sizeof buf);
            throw ToolError(name + ": " + std::strerror(errno));
        }
        if (n == 0) break;
        // Tested before appending, so `out` never exceeds the limit; exactly `limit` bytes are
        // still accepted.
        if (out.size() + size_t(n) > limit) {
            wipe(buf, sizeof buf);
            throw ToolError(name + ": longer than " + std::to_string(limit) + " bytes");
        }
        out.append(buf, size_t(n));
    }
    wipe(buf, sizeof buf);
    return out;
}

namespace {

// Removes one line end only: "pw\r\n" becomes "pw", "pw\n\n" keeps one newline, and a final '\r'
// without '\n' stays.
void drop_line_end(SecretBytes &pw) {
    if (!pw.empty() && pw[pw.size() - 1] == '\n') {
        pw.shrink(1);
        if (!pw.empty() && pw[pw.size() - 1] == '\r') pw.shrink(1);
    }
}

// While echo is off, a signal that ends the program must not leave the
// terminal silent: the handler restores it and re-raises.
int g_tty = -1;
termios g_saved_tty;
volatile sig_atomic_t g_echo_off = 0;

void restore_tty_and_reraise(int sig) {
    if (g_echo_off) tcsetattr(g_tty, TCSAFLUSH, &g_saved_tty);
    // With the default action back in place, the raised signal ends the program as that signal
    // would, so the parent sees the true cause.
    signal(sig, SIG_DFL);
    raise(sig);
}

SecretBytes prompt_password() {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        throw ToolError("no terminal to ask for the password on (" + std::string(std::strerror(errno)) +
                        "): use --password-file FILE or --password-stdin");
    termios saved;
    const bool is_term = tcgetattr(tty, &saved) == 0;
    struct sigaction on_signal {}, previous[3];
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    if (is_term) {
        // The handler reads both globals, so they are filled before it is installed.
        g_tty = tty;
        g_saved_tty = saved;
        on_signal.sa_handler = restore_tty_and_reraise;
        sigemptyset(&on_signal.sa_mask);
        for (int i = 0; i < 3; i++) sigaction(signals[i], &on_signal, &previous[i]);
        termios quiet = saved;
        // ECHONL would show the newline even with ECHO off, so both are cleared and a newline is
        // written by hand afterwards. ICANON keeps line editing such as backspace working.
        quiet.c_lflag &= tcflag_t(~(ECHO | ECHONL));
        quiet.c_lflag |= ICANON;
        tcsetattr(tty, TCSAFLUSH, &quiet);
        g_echo_off = 1;
    }
    static const char prompt[] = "Password: ";
    (void)!::write(tty, prompt, sizeof prompt - 1);
    SecretBytes pw;
    uint8_t c;
    for (;;) {
        const ssize_t n = ::read(tty, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        pw.append(&c, 1);
    }
    wipe(&c, 1);
    if (is_term) {
        // The terminal is restored before the old handlers return, so a signal in between still
        // meets the restoring handler.
        tcsetattr(tty, TCSAFLUSH, &saved);
        g_echo_off = 0;
        for (int i = 0; i < 3; i++) sigaction(signals[i], &previous[i], nullptr);
    }
    (void)!::write(tty, "\n", 1);
    ::close(tty);
    if (!pw.empty() && pw[pw.size() - 1] == '\r') pw.shrink(1);
    return pw;
}

}  // namespace

SecretBytes read_password(PasswordSource source, const std::string &file) {
    constexpr size_t kLimit = 1 << 20;
    SecretBytes pw;
    switch (source) {
        case PasswordSource::file: pw = read_secret_file(file, kLimit); break;
        case PasswordSource::stdin_: pw = read_secret_file("-", kLimit); break;
        // Returns directly because prompt_password has already dropped the line end.
        case PasswordSource::prompt: return prompt_password();
    }
    drop_line_end(pw);
    return pw;
}

}  // namespace flatcrypt::tool
