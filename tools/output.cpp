#include "output.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace flatcrypt::tool {

Output::Output(const std::string &name) {
    if (name.empty() || name == "-") return;
    name_ = name;
    const size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    std::vector<char> tmpl(dir.begin(), dir.end());
    const std::string tail = "." + base + ".XXXXXX";
    tmpl.insert(tmpl.end(), tail.begin(), tail.end());
    tmpl.push_back('\0');
    fd_ = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) throw ToolError(quote_name(name) + ": cannot create a file beside it: " + std::strerror(errno));
    temp_ = tmpl.data();
    // mkstemp makes the file 0600; give it the mode a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

Output::~Output() {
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
    if (temp_.empty()) return;
    if (::close(fd_) != 0) {
        fd_ = -1;
        throw ToolError(quote_name(name_) + ": write error: " + std::strerror(errno));
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), name_.c_str()) != 0)
        throw ToolError(quote_name(name_) + ": cannot rename the finished output to it: " + std::strerror(errno));
    temp_.clear();
}

InputSource::InputSource(const std::string &name) : in_(name), progress_(isatty(STDERR_FILENO)) {
    if (progress_ && in_.size() && *in_.size() > kProgressThreshold)
        bar_ = std::make_unique<ProgressBar>(name, in_.size());
}

size_t InputSource::read(uint8_t *buf, size_t cap) {
    const size_t n = in_.read(buf, cap);
    if (progress_ && !bar_ && !in_.size() && in_.bytes_read() > kProgressThreshold)
        bar_ = std::make_unique<ProgressBar>(in_.name(), std::nullopt);
    if (bar_) bar_->update(in_.bytes_read());
    return n;
}

}  // namespace flatcrypt::tool
