// Checksum lists as the coreutils tools (sha256sum, md5sum, b2sum) write and
// read them: "HEX  NAME", "HEX *NAME", the BSD forms "TAG (NAME) = HEX" and
// "HEX NAME", names with a newline, carriage return or backslash escaped behind
// a leading backslash.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace flatcrypt::tool {

// A name as it is written in an escaped line: "\\", "\n" and "\r" for a
// backslash, a newline and a carriage return. Such a line begins with "\\".
std::string escape_name(const std::string &name);
// Whether a name is escaped in a list line (a '\n', '\r' or '\\' in it).
bool name_needs_escape(const std::string &name);

struct ChecksumLine {
    std::string name;
    std::string hex;  // the digest's hex digits as written (either case)
};

// Reads lines as coreutils 9 does, line by line: leading blanks, the optional
// backslash of an escaped name, the BSD tag with optional spaces ("TAG (N) = H",
// "TAG(N)= H"), one or two separators (a single one, as `md5 -r` writes, makes
// the list "reversed" BSD style, and then every line must be), "*" for binary.
// The reversed-or-not choice made by the first line holds for later lines, and
// for later lists read by the same parser.
class ChecksumParser {
public:
    // tag: the algorithm's name in BSD lines ("SHA256"). Fixed-length digests
    // have `min_bytes` == `max_bytes`; otherwise the length is read from each
    // line (from its hex digits, or a "TAG-BITS" tag), as b2sum does, and a tag
    // without bits means `default_bytes`.
    ChecksumParser(std::string tag, size_t min_bytes, size_t default_bytes, size_t max_bytes);

    // False for an improperly formatted line (the caller counts it).
    bool parse(std::string_view line, ChecksumLine &out);

private:
    bool parse_bsd(std::string_view rest, bool escaped, size_t hex_len, ChecksumLine &out) const;

    std::string tag_;
    size_t default_bytes_, max_bytes_;
    bool variable_;
    int reversed_ = -1;  // unknown, 0 (two separators), 1 (one, BSD reversed)
};

}  // namespace flatcrypt::tool
