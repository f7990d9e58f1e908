#include "checksums.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace flatcrypt::tool {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool xdigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool all_hex(std::string_view s, size_t len) {
    if (s.size() != len) return false;
    for (char c : s)
        if (!xdigit(c)) return false;
    return true;
}

// Undoes escape_name; false for a backslash followed by anything but n, r or
// another backslash, and for a final lone backslash.
bool unescape(std::string_view in, std::string &out) {
    out.clear();
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (++i == in.size()) return false;
        if (in[i] == 'n')
            out += '\n';
        else if (in[i] == 'r')
            out += '\r';
        else if (in[i] == '\\')
            out += '\\';
        else
            return false;
    }
    return true;
}

}  // namespace

bool name_needs_escape(const std::string &name) { return name.find_first_of("\\\n\r") != std::string::npos; }

std::string escape_name(const std::string &name) {
    std::string out;
    for (char c : name) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

ChecksumParser::ChecksumParser(std::string tag, size_t min_bytes, size_t default_bytes, size_t max_bytes)
    : tag_(std::move(tag)), default_bytes_(default_bytes), max_bytes_(max_bytes), variable_(min_bytes != max_bytes) {}

bool ChecksumParser::parse_bsd(std::string_view rest, bool escaped, size_t hex_len, ChecksumLine &out) const {
    if (rest.empty()) return false;
    // The name runs to the last ')' of the line, so it may hold parentheses.
    size_t i = rest.size() - 1;
    while (i > 0 && rest[i] != ')') i--;
    if (rest[i] != ')') return false;
    if (escaped) {
        if (!unescape(rest.substr(0, i), out.name)) return false;
    } else {
        out.name = std::string(rest.substr(0, i));
    }
    i++;
    while (i < rest.size() && blank(rest[i])) i++;
    if (i == rest.size() || rest[i] != '=') return false;
    i++;
    while (i < rest.size() && blank(rest[i])) i++;
    if (!all_hex(rest.substr(i), hex_len)) return false;
    out.hex = std::string(rest.substr(i));
    return true;
}

bool ChecksumParser::parse(std::string_view line, ChecksumLine &out) {
    // A NUL ends the line, as it ends the C string coreutils works on.
    const std::string_view s = line.substr(0, line.find('\0'));
    const size_t n = s.size();
    auto at = [&](size_t i) { return i < n ? s[i] : '\0'; };
    size_t i = 0;
    while (blank(at(i))) i++;
    bool escaped = false;
    if (at(i) == '\\') {
        i++;
        escaped = true;
    }

    if (s.substr(i, tag_.size()) == tag_) {
        i += tag_.size();
        size_t hex_len = 2 * default_bytes_;
        if (variable_) {
            // b2sum's reading: the character after the name is dropped unless it
            // is '('; a '-' announces the length in bits.
            if (i >= n) return false;
            const bool length_given = s[i] == '-';
            if (s[i] != '(') i++;
            if (length_given) {
                const std::string digits(s.substr(i));
                size_t k = 0;
                while (k < digits.size() && std::isspace(static_cast<unsigned char>(digits[k]))) k++;
                if (k == digits.size() || digits[k] == '-') return false;
                char *end = nullptr;
                errno = 0;
                const unsigned long long bits = std::strtoull(digits.c_str(), &end, 0);
                if (end == digits.c_str() || errno == ERANGE) return false;
                if (bits == 0 || bits > 8 * max_bytes_ || bits % 8 != 0) return false;
                i += size_t(end - digits.c_str());
                hex_len = size_t(bits / 4);
            }
        }
        if (at(i) == ' ') i++;
        if (at(i) != '(') return false;
        return parse_bsd(s.substr(i + 1), escaped, hex_len, out);
    }

    // "HEX  NAME": at least the digest, a blank and one character of name.
    const size_t min_len = variable_ ? 3 : 2 * default_bytes_ + 2;
    if (n - i < min_len + (at(i) == '\\')) return false;
    const size_t hex_start = i;
    size_t hex_len = 2 * default_bytes_;
    if (variable_) {
        hex_len = 0;
        while (xdigit(at(i + hex_len))) hex_len++;
        if (hex_len < 2 || hex_len % 2 != 0 || hex_len > 2 * max_bytes_) return false;
    }
    i += hex_len;
    if (!blank(at(i))) return false;
    if (!all_hex(s.substr(hex_start, hex_len), hex_len)) return false;
    i++;
    if (n - i == 1 || (at(i) != ' ' && at(i) != '*')) {
        // One blank: the reversed BSD form. Mixing the two forms is refused, so a
        // name cannot gain a leading blank by a change of form.
        if (reversed_ == 0) return false;
        reversed_ = 1;
    } else if (reversed_ != 1) {
        reversed_ = 0;
        i++;  // the ' ' or '*' that marks text or binary reading
    }
    out.hex = std::string(s.substr(hex_start, hex_len));
    if (escaped) return unescape(s.substr(i), out.name);
    out.name = std::string(s.substr(i));
    return true;
}

}  // namespace flatcrypt::tool
