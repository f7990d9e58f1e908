/*
 * Turns command-line text into values and values back into text for messages. A command constructs
 * a CommandLine, declares its options on the CLI11 app, then calls parse, which checks and expands
 * the words itself before CLI11 stores the option values; operands and their positions come from
 * that first walk. The remaining functions stand alone: they read counts and sizes, format sizes,
 * quote file names and convert hex. Bad input is reported as a UsageError, except in from_hex,
 * which returns false.
 */
#include "args.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifndef FLATCRYPT_VERSION
#error "FLATCRYPT_VERSION comes from the CMake project version"
#endif

namespace flatcrypt::tool {

const char *version() { return FLATCRYPT_VERSION; }

// `app_` is named from the member `command_`, because the parameter has been moved from by then.
// This relies on `command_` being declared before `app_` in the class.
CommandLine::CommandLine(std::string command, std::function<void(FILE *)> help)
    : command_(std::move(command)), help_(std::move(help)), app_("flatcrypt " + command_) {
    // Called without arguments, this removes CLI11's built-in help option; parse() handles --help
    // and -h itself.
    app_.set_help_flag();
    // Given twice, an option's last value counts, as with getopt.
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// Lists the three built-in names, which CLI11 does not know, and then the declared options. CLI11
// stores names without dashes, so they are put back here. An option whose largest item count is 0
// is a flag.
std::vector<CommandLine::OptionName> CommandLine::option_names() const {
    std::vector<OptionName> all = {{"--help", false}, {"-h", false}, {"--version", false}};
    for (const CLI::Option *opt : app_.get_options()) {
        if (opt->get_positional()) continue;
        const bool takes_value = opt->get_items_expected_max() > 0;
        for (const std::string &l : opt->get_lnames()) all.push_back({"--" + l, takes_value});
        for (const std::string &s : opt->get_snames()) all.push_back({"-" + s, takes_value});
    }
    return all;
}

// The size test keeps long names out. The result points into `all`, so that vector must outlive
// it.
const CommandLine::OptionName *CommandLine::find_short(const std::vector<OptionName> &all, char c) const {
    for (const OptionName &s : all)
        if (s.name.size() == 2 && s.name[0] == '-' && s.name[1] == c) return &s;
    return nullptr;
}

// The words are walked once here, as getopt_long walks them, to expand unique
// prefixes of long options, to stop at --help and --version, to report errors in
// getopt's words, and to learn where each operand stands; CLI11 then stores the
// values of the expanded words.
bool CommandLine::parse(int argc, char **argv, int first) {
    // Read at each call, so options have to be declared before parse() runs.
    const std::vector<OptionName> all = option_names();
    std::vector<std::string> words;
    for (int i = first; i < argc; i++) words.emplace_back(argv[i]);
    operands_.clear();
    positions_.clear();
    std::vector<bool> is_operand(words.size(), false);
    bool ended = false;
    auto shown = [](const std::string &w) { return w.substr(0, w.find('=')); };  // never a value
    // Names the offending word, or just its position when words are hidden. With `first` 2 and `i`
    // 1 the hidden form ends in "in argument 3".
    auto unknown = [&](size_t i, const std::string &what) {
        return hide_ ? what + " in argument " + std::to_string(first + int(i)) : what + " '" + shown(words[i]) + "'";
    };
    for (size_t i = 0; i < words.size(); i++) {
        std::string &w = words[i];
        // The size test makes an operand of a lone "-" and of an empty word.
        if (ended || w.size() < 2 || w[0] != '-') {
            is_operand[i] = true;
            continue;
        }
        // The marker is not an operand, but it stays in `words`, so CLI11 also sees where the
        // options end.
        if (w == "--") {
            ended = true;
            continue;
        }
        if (w[1] == '-') {
            const auto eq = w.find('=');
            const std::string name = w.substr(0, eq);
            const OptionName *opt = nullptr;
            std::vector<const OptionName *> prefixed;
            for (const OptionName &s : all) {
                if (s.name.size() < 3 || s.name[1] != '-') continue;
                // An exact name wins at once, even if it is also a prefix of longer names;
                // candidates gathered so far are then ignored.
                if (s.name == name) {
                    opt = &s;
                    break;
                }
                if (s.name.compare(0, name.size(), name) == 0) prefixed.push_back(&s);
            }
            if (opt == nullptr && prefixed.size() == 1) opt = prefixed[0];
            if (opt == nullptr && prefixed.size() > 1) {
                std::string list;
                for (const OptionName *s : prefixed) list += " '" + s->name + "'";
                throw UsageError(unknown(i, "ambiguous option") + "; possibilities:" + list);
            }
            if (opt == nullptr) throw UsageError(unknown(i, "unrecognized option"));
            // `w` refers into `words`, so this rewrites the word that CLI11 will read: if "--len"
            // matches just "--length", "--len=32" becomes "--length=32".
            w = opt->name + (eq == std::string::npos ? "" : w.substr(eq));
            // Acts as soon as the walk gets here: errors in earlier words have already been
            // thrown, later words are not looked at, and no option value has been stored.
            if (opt->name == "--help" || opt->name == "--version") {
                if (eq != std::string::npos) throw UsageError("option '" + opt->name + "' doesn't allow an argument");
                if (opt->name == "--help")
                    help_(stdout);
                else
                    std::printf("flatcrypt %s\n", version());
                return false;
            }
            if (!opt->takes_value && eq != std::string::npos)
                throw UsageError("option '" + opt->name + "' doesn't allow an argument");
            // Without "=" the next word is the value, whatever it looks like. Skipping it keeps it
            // from being taken for an operand.
            if (opt->takes_value && eq == std::string::npos) {
                if (i + 1 == words.size()) throw UsageError("option '" + opt->name + "' requires an argument");
                i++;
            }
            continue;
        }
        // Walks a cluster letter by letter. In "-cw" both flags are checked; in "-l32", with `l`
        // taking a value, the rest of the word is that value and the loop stops; in "-cl 32"
        // nothing follows `l`, so the next word is skipped as its value.
        for (size_t j = 1; j < w.size(); j++) {
            const OptionName *opt = find_short(all, w[j]);
            if (opt == nullptr) throw UsageError(std::string("invalid option -- '") + w[j] + "'");
            if (opt->name == "-h") {
                help_(stdout);
                return false;
            }
            if (opt->takes_value) {
                if (j + 1 == w.size()) {
                    if (i + 1 == words.size())
                        throw UsageError(std::string("option requires an argument -- '") + w[j] + "'");
                    i++;
                }
                break;
            }
        }
    }
    // A catch-all positional that lets CLI11 accept the operands. Its contents are dropped, but
    // the option refers to this local vector, so it must be removed from `app_` before the
    // function is left, on failure as on success.
    std::vector<std::string> sink;
    CLI::Option *operands = app_.add_option("operands", sink);
    std::vector<std::string> reversed;
    // CLI11 expects a vector of arguments in reverse order, so the words are walked from the back,
    // and inserting at the front restores operand order. With `first` 2, the words "a", "-c", "b",
    // where -c is a flag, give operands "a" and "b" at positions 2 and 4.
    for (size_t i = words.size(); i-- > 0;) {
        if (is_operand[i]) {
            operands_.insert(operands_.begin(), words[i]);
            positions_.insert(positions_.begin(), first + int(i));
        }
        reversed.push_back(words[i]);
    }
    try {
        app_.parse(reversed);
    } catch (const CLI::ParseError &e) {
        app_.remove_option(operands);
        // Only option names reach here (the walk above refused the rest); the
        // message of CLI11 is kept, cut before any value it quotes.
        throw UsageError(shown(e.what()));
    }
    app_.remove_option(operands);
    return true;
}

uint64_t parse_count(const std::string &text, const char *what, uint64_t lo, uint64_t hi) {
    const std::string range = " (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
    // strtoull would accept leading spaces and a sign, and turn "-1" into a huge number, so
    // anything but digits is refused first. 20 digits is the length of the largest 64-bit value.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(std::string("invalid ") + what + " '" + text + "': expected a number" + range);
    // strtoull does not reset errno on success, so a stale ERANGE would look like an overflow. 20
    // digits can still overflow, as 99999999999999999999 does.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < lo || v > hi)
        throw UsageError(std::string(what) + " " + text + " is out of range" + range);
    return v;
}

uint64_t parse_size(const std::string &text, const char *what, uint64_t lo) {
    // Splits at the first non-digit: "16MiB" gives "16" and "MiB", a shift of 20 and 16777216
    // bytes. "1.5G" leaves the suffix ".5G", which matches no form and is refused.
    const size_t digits = text.find_first_not_of("0123456789");
    const std::string number = text.substr(0, digits), suffix = digits == std::string::npos ? "" : text.substr(digits);
    static const std::pair<const char *, int> kSuffixes[] = {
        {"", 0},     {"B", 0},  {"K", 10}, {"k", 10},   {"KiB", 10}, {"M", 20}, {"m", 20},
        {"MiB", 20}, {"G", 30}, {"g", 30}, {"GiB", 30}, {"T", 40},   {"t", 40}, {"TiB", 40}};
    int shift = -1;
    for (const auto &[form, bits] : kSuffixes)
        if (suffix == form) shift = bits;
    const std::string expected = std::string("invalid ") + what + " '" + text +
                                 "': expected a number of bytes, with K, M, G or T for powers of 1024";
    if (number.empty() || number.size() > 20 || shift < 0) throw UsageError(expected);
    errno = 0;
    const unsigned long long v = std::strtoull(number.c_str(), nullptr, 10);
    // Tests before shifting, since the shift would drop high bits silently. For T the limit is
    // UINT64_MAX >> 40 = 16777215, so "16777216T" is too large.
    if (errno == ERANGE || (shift > 0 && v > (UINT64_MAX >> shift)))
        throw UsageError(std::string(what) + " " + text + " is too large");
    const uint64_t bytes = uint64_t(v) << shift;
    if (bytes < lo) throw UsageError(std::string(what) + " " + text + " is below " + format_size(lo));
    return bytes;
}

std::string format_size(uint64_t bytes) {
    static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double v = double(bytes);
    // Starts below the first unit because the loop runs at least once for 1024 and up: 1536 is
    // divided once to 1.5 and gives "1.5 KiB".
    int unit = -1;
    while (v >= 1024 && unit < 5) {
        v /= 1024;
        unit++;
    }
    char buf[32];
    // Whole values print without a decimal. Others are rounded to one place, so 1025 shows as "1.0
    // KiB".
    if (v == double(uint64_t(v)))
        std::snprintf(buf, sizeof buf, "%.0f %s", v, kUnits[unit]);
    else
        std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
    return buf;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8_sequence(const std::string &s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the string counts as invalid, which also keeps the loop
    // below within bounds.
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; k++)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

// gnulib's shell-escape quoting with colons quoted too (coreutils' quotef).
std::string quote_name(const std::string &name) {
    // The first pass decides whether quotes are needed and which kind. '#' and '~' matter to a
    // shell at the start of a word, hence the test on the first character alone; an empty name
    // needs quotes to be visible.
    bool needs = name.empty() || name[0] == '#' || name[0] == '~';
    bool single_quote = false, only_single_quotes_special = true, unprintable = false;
    for (size_t i = 0; i < name.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            const size_t n = utf8_sequence(name, i);
            if (n == 0)
                unprintable = needs = true;
            else
                i += n - 1;
            continue;
        }
        // Control characters are caught before the strchr tests, which would otherwise match a
        // null byte against the end of their list.
        if (c < 0x20 || c == 0x7F) {
            unprintable = needs = true;
        } else if (c == '\'') {
            single_quote = needs = true;
        } else if (std::strchr(" !\"$&()*;<=>?[\\^`|:", c) != nullptr) {
            needs = true;
            // These four keep a meaning inside double quotes, so a name holding one of them cannot
            // take the shorter double-quoted form.
            if (std::strchr("\"$\\`!", c) != nullptr) only_single_quotes_special = false;
        }
    }
    if (!needs) return name;
    if (single_quote && only_single_quotes_special && !unprintable) return "\"" + name + "\"";
    std::string out = "'";
    for (size_t i = 0; i < name.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool bad = (c < 0x20 || c == 0x7F) || (c >= 0x80 && utf8_sequence(name, i) == 0);
        if (c >= 0x80 && !bad) {
            const size_t n = utf8_sequence(name, i);
            out.append(name, i, n);
            i += n - 1;
        } else if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, a backslashed
            // one added and a new one opened.
            out += "'\\''";
        } else if (bad) {
            static const char kEscapes[] = "\a\b\t\n\v\f\r";
            static const char kLetters[] = "abtnvfr";
            // The two arrays run in parallel: a tab is at index 2, which gives 't'. A null byte is
            // kept out because strchr would find the terminator; it is written as \000 below.
            const char *e = c != 0 ? std::strchr(kEscapes, c) : nullptr;
            char buf[8];
            if (e != nullptr)
                std::snprintf(buf, sizeof buf, "\\%c", kLetters[e - kEscapes]);
            else
                std::snprintf(buf, sizeof buf, "\\%03o", c);
            // Closes the plain quotes, writes the escape in $'...' and opens plain quotes again:
            // "a", newline, "b" becomes 'a'$'\n''b'.
            out += std::string("'$'") + buf + "''";
        } else {
            out += char(c);
        }
    }
    out += "'";
    // A name ending in an escape leaves an empty pair of quotes behind: drop it.
    if (out.size() >= 4 && out.compare(out.size() - 3, 3, "'''") == 0) out.erase(out.size() - 2);
    return out;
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

// Use `out` only after a true result: an odd length leaves it unchanged, while a bad digit leaves
// the bytes decoded so far, so "12zz" returns false with 0x12 in it. An empty string succeeds with
// no bytes.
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

}  // namespace flatcrypt::tool
