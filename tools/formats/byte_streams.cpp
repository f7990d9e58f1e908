/*
 * Supplies the buffered input, random bytes and base64 that the format code builds on. Reader
 * keeps a fixed buffer over a Source, with at_ and end_ around the unread bytes: peeking and line
 * reading go through it, while bulk reads drain it and then go to the source directly.
 * Base64LineSink works the other way round, collecting bytes until a block can be encoded as one
 * line. Bad base64 and overlong lines are reported through return values, a failing random source
 * by an exception.
 */
#include "byte_streams.hpp"

#include <errno.h>
#include <sys/random.h>

#include <algorithm>
#include <cstring>

#include "secret.hpp"

namespace flatcrypt::formats {

// Repeats short reads, so a result below `cap` means the source has ended. Reader::read relies on
// that.
size_t read_full(Source &src, uint8_t *buf, size_t cap) {
    size_t got = 0;
    while (got < cap) {
        const size_t n = src.read(buf + got, cap - got);
        if (n == 0) break;
        got += n;
    }
    return got;
}

// The buffer can still hold plaintext, as encrypt reads its input through a Reader.
Reader::~Reader() { wipe(buf_, sizeof buf_); }

// Reads only when the buffer is used up, so unread bytes are not overwritten. Once the source has
// returned 0 it is not asked again.
bool Reader::fill() {
    if (at_ < end_) return true;
    if (eof_) return false;
    at_ = 0;
    end_ = src_.read(buf_, sizeof buf_);
    if (end_ == 0) eof_ = true;
    return end_ != 0;
}

int Reader::peek() { return fill() ? buf_[at_] : -1; }

// Consumes nothing. Unread bytes are moved to the front of the buffer to make room for the whole
// prefix in one piece. A prefix larger than the buffer gives false.
bool Reader::starts_with(std::string_view prefix) {
    if (prefix.size() > sizeof buf_) return false;
    if (end_ - at_ < prefix.size()) {
        memmove(buf_, buf_ + at_, end_ - at_);
        end_ -= at_;
        at_ = 0;
        while (!eof_ && end_ < prefix.size()) {
            const size_t n = src_.read(buf_ + end_, sizeof buf_ - end_);
            if (n == 0) eof_ = true;
            end_ += n;
        }
    }
    return end_ - at_ >= prefix.size() && memcmp(buf_ + at_, prefix.data(), prefix.size()) == 0;
}

int Reader::get() { return fill() ? buf_[at_++] : -1; }

// Has three outcomes: false when the text exceeds `limit`, not counting the newline; true with
// `ended` set for a complete line; true without it when the input ran out. For "ab\ncd" the calls
// give "ab" ended, then "cd" not ended, then an empty line not ended. A CR is left in the text.
bool Reader::line(std::string &line, size_t limit, bool &ended) {
    line.clear();
    ended = false;
    while (fill()) {
        const uint8_t *start = buf_ + at_;
        const void *nl = memchr(start, '\n', end_ - at_);
        const size_t take = nl ? size_t(static_cast<const uint8_t *>(nl) - start) : end_ - at_;
        if (line.size() + take > limit) return false;
        line.append(reinterpret_cast<const char *>(start), take);
        at_ += take;
        if (nl) {
            at_++;
            ended = true;
            return true;
        }
    }
    return true;
}

// Buffered bytes go first to keep the order. The rest bypasses the buffer, and a shortfall marks
// the end of input.
size_t Reader::read(uint8_t *buf, size_t cap) {
    size_t got = 0;
    if (at_ < end_) {
        got = std::min(cap, end_ - at_);
        memcpy(buf, buf_ + at_, got);
        at_ += got;
    }
    if (got < cap && !eof_) {
        const size_t more = read_full(src_, buf + got, cap - got);
        if (more < cap - got) eof_ = true;
        got += more;
    }
    return got;
}

void os_random(uint8_t *p, size_t n) {
    while (n > 0) {
        // getrandom may be interrupted or return fewer bytes than asked, hence the loop.
        const ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
        }
        p += got;
        n -= size_t(got);
    }
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool is_base64_char(char c) { return base64_value(c) >= 0; }

void Base64LineSink::write(const uint8_t *p, size_t n) {
    while (n > 0) {
        const size_t take = std::min(n, sizeof block_ - used_);
        memcpy(block_ + used_, p, take);
        used_ += take;
        p += take;
        n -= take;
        // Flushing as soon as the block is full means that close() finds nothing, and writes no
        // empty line, when the data ends on a block boundary.
        if (used_ == sizeof block_) flush();
    }
}

void Base64LineSink::close() {
    if (used_ > 0) flush();
}

void Base64LineSink::flush() {
    const std::string line = base64_encode(block_, used_, true) + "\n";
    out_.write(reinterpret_cast<const uint8_t *>(line.data()), line.size());
    used_ = 0;
}

// One leftover byte gives 2 characters and two give 3; padding fills the group up to 4. So 16
// bytes become 22 characters, or 24 with padding.
std::string base64_encode(const uint8_t *p, size_t n, bool pad) {
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    if (n - i == 1) {
        const uint32_t v = uint32_t(p[i]) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        if (pad) out += "==";
    } else if (n - i == 2) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        if (pad) out += '=';
    }
    return out;
}

// Accepts only the one spelling an encoder would produce. On false, `out` may hold the bytes
// decoded so far.
bool base64_decode(std::string_view text, std::vector<uint8_t> &out, bool padded) {
    out.clear();
    size_t len = text.size();
    if (padded) {
        if (len % 4 != 0) return false;
        size_t pads = 0;
        while (pads < 2 && len > 0 && text[len - 1] == '=') {
            len--;
            pads++;
        }
    }
    // A single leftover character carries 6 bits, too few for a byte.
    if (len % 4 == 1) return false;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < len; i++) {
        const int v = base64_value(text[i]);
        if (v < 0) return false;
        // "QQ" gives 16 << 6 | 16 = 1040: the top 8 bits are 65 and the 4 left over are zero. "QR"
        // gives 1041, the same byte with a leftover of 1, so it is refused.
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // Canonical: the bits left over in the last character are zero.
    return acc == 0;
}

}  // namespace flatcrypt::formats
