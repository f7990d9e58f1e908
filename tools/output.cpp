#include "output.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace flatcrypt::tool {

Output::Output(const std::string &name) {
    if (name.empty() || name == "-") return;
    name_ = name;
    struct stat st {};
    const bool exists = ::stat(name.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe (/dev/null, a FIFO) is written as it is: a file
        // renamed over it would replace it.
        fd_ = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) throw ToolError(quote_name(name) + ": " + std::strerror(errno));
        direct_ = true;
        return;
    }
    // Through a symbolic link, the file it names is the one replaced.
    std::string target = name;
    if (exists) {
        if (char *real = ::realpath(name.c_str(), nullptr)) {
            target = real;
            ::free(real);
        }
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::vector<char> tmpl(dir.begin(), dir.end());
    const std::string tail = "." + base + ".XXXXXX";
    tmpl.insert(tmpl.end(), tail.begin(), tail.end());
    tmpl.push_back('\0');
    fd_ = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) throw ToolError(quote_name(name) + ": cannot create a file beside it: " + std::strerror(errno));
    temp_ = tmpl.data();
    target_ = target;
    // mkstemp makes the file 0600; give it the mode of the file it replaces, or
    // the mode a new file would get.
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd_, mode);
}

Output::~Output() {
    if (direct_ && fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) {
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
}

void Output::write(const uint8_t *p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw ToolError((is_stdout() ? std::string("standard output") : quote_name(name_)) +
                            ": write error: " + std::strerror(errno));
        }
        p += w;
        n -= size_t(w);
    }
}

void Output::commit() {
    if (direct_) {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) throw ToolError(quote_name(name_) + ": write error: " + std::strerror(errno));
        return;
    }
    if (temp_.empty()) return;
    if (::close(fd_) != 0) {
        fd_ = -1;
        throw ToolError(quote_name(name_) + ": write error: " + std::strerror(errno));
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        throw ToolError(quote_name(name_) + ": cannot rename the finished output to it: " + std::strerror(errno));
    temp_.clear();
}

InputSource::InputSource(const std::string &name) : in_(name), progress_(isatty(STDERR_FILENO)) {}

size_t InputSource::read(uint8_t *buf, size_t cap) {
    const size_t n = in_.read(buf, cap);
    // Not before the first chunk is past: a passphrase prompt may follow the
    // header, and the bar must not share its line.
    if (progress_ && !bar_ && in_.bytes_read() > kChunk) {
        if (in_.size() && *in_.size() > kProgressThreshold)
            bar_ = std::make_unique<ProgressBar>(in_.name(), in_.size());
        else if (!in_.size() && in_.bytes_read() > kProgressThreshold)
            bar_ = std::make_unique<ProgressBar>(in_.name(), std::nullopt);
    }
    if (bar_) bar_->update(in_.bytes_read());
    return n;
}

}  // namespace flatcrypt::tool
