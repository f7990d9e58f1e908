// What the file formats read from and write to: a source of bytes and a sink,
// base64 as the formats need it, and the operating system's randomness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace flatcrypt::formats {

class Source {
public:
    virtual ~Source() = default;
    // Up to cap bytes; 0 only at the end. May return fewer before the end.
    virtual size_t read(uint8_t *buf, size_t cap) = 0;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const uint8_t *p, size_t n) = 0;
};

// Reads until cap bytes or the end; returns the count.
size_t read_full(Source &src, uint8_t *buf, size_t cap);

// A source with one byte of look-ahead and line reads, over another source.
class Reader {
public:
    explicit Reader(Source &src) : src_(src) {}
    ~Reader();  // wipes what it holds (plaintext when encrypting)
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    // The next byte, or -1 at the end; peek() leaves it in place.
    int peek();
    int get();
    // Whether the bytes ahead begin with `prefix` (at most 4096 bytes); consumes nothing.
    bool starts_with(std::string_view prefix);
    // Bytes up to and including the next "\n", at most `limit` (false if longer);
    // the line without its "\n" in `line`, `ended` telling whether it had one.
    bool line(std::string &line, size_t limit, bool &ended);
    // Reads until cap bytes or the end.
    size_t read(uint8_t *buf, size_t cap);

private:
    bool fill();
    Source &src_;
    uint8_t buf_[4096];
    size_t at_ = 0, end_ = 0;
    bool eof_ = false;
};

// Where random salts, nonces and keys come from: getrandom(2) by default.
using RandomFn = std::function<void(uint8_t *, size_t)>;
void os_random(uint8_t *p, size_t n);

bool is_base64_char(char c);
// The 6-bit value of a base64 character, or -1.
int base64_value(char c);
// RFC 4648 base64, with or without "=" padding.
std::string base64_encode(const uint8_t *p, size_t n, bool pad);
// Decodes canonical base64 only (the unused bits of the last character zero):
// unpadded when `padded` is false, else with exactly the padding RFC 4648 asks.
bool base64_decode(std::string_view text, std::vector<uint8_t> &out, bool padded);

// Padded base64 in lines of 64 columns, each ending in "\n" (as openssl and
// PEM write them); close() writes the last, shorter line.
class Base64LineSink final : public Sink {
public:
    explicit Base64LineSink(Sink &out) : out_(out) {}
    void write(const uint8_t *p, size_t n) override;
    void close();

private:
    void flush();
    Sink &out_;
    uint8_t block_[48];  // 64 characters
    size_t used_ = 0;
};

}  // namespace flatcrypt::formats
