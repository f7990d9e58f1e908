// flatcrypt hash / mac: digests of files in the format of sha256sum, and the
// verification of such lists (--check).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "algorithms.hpp"
#include "cli.hpp"
#include "commands.hpp"
#include "status.hpp"

namespace flatcrypt::tool {
namespace {

struct Options {
    bool mac = false;
    const Algorithm *alg = nullptr;
    size_t length = 0;
    bool length_given = false;
    std::string key_file;
    bool check = false, quiet = false, status_only = false, strict = false, tag = false;
    bool progress = true;
    std::vector<std::string> files;
};

void hash_help(bool mac, FILE *to) {
    if (mac) {
        std::fputs(
            "usage: flatcrypt mac ALG --key-file FILE [OPTIONS] [FILE...]\n"
            "\n"
            "Prints the authentication tag of each FILE (standard input when none or '-')\n"
            "as \"HEX  NAME\". The key is read from a file, never from the command line.\n"
            "\n"
            "options:\n"
            "  -k, --key-file F   the key (raw bytes; '-' reads it from standard input)\n"
            "  -l, --length N     tag length in bytes (BLAKE2 only)\n"
            "  -c, --check        read \"HEX  NAME\" lines from the FILEs and verify them\n"
            "      --quiet        with --check: print only the failures\n"
            "      --status       with --check: print nothing, report through the exit status\n"
            "      --strict       with --check: fail on improperly formatted lines\n"
            "      --tag          print BSD-style lines \"ALG (NAME) = HEX\"\n"
            "      --no-progress  no progress bar, even on a terminal\n"
            "      --list         list the algorithms and whether their libraries are present\n"
            "\n"
            "Exit status: 0 success, 1 a tag did not match or a file could not be read, 2 usage.\n",
            to);
        return;
    }
    std::fputs(
        "usage: flatcrypt hash ALG [OPTIONS] [FILE...]\n"
        "\n"
        "Prints the digest of each FILE (standard input when none or '-') as\n"
        "\"HEX  NAME\", the format of sha256sum and md5sum. Files are read in 256 KiB\n"
        "chunks; inputs over 64 MiB show a progress bar when standard error is a terminal.\n"
        "\n"
        "options:\n"
        "  -c, --check        read \"HEX  NAME\" lines (or \"ALG (NAME) = HEX\") from the\n"
        "                     FILEs and verify them, as sha256sum --check\n"
        "  -l, --length N     output length in bytes: 1 to 65536 for SHAKE/TurboSHAKE,\n"
        "                     1 to 64 for blake2b, 1 to 32 for blake2s\n"
        "  -k, --key-file F   keyed BLAKE2: the key (raw bytes, up to 64/32 bytes)\n"
        "      --quiet        with --check: print only the failures\n"
        "      --status       with --check: print nothing, report through the exit status\n"
        "      --strict       with --check: fail on improperly formatted lines\n"
        "      --tag          print BSD-style lines \"ALG (NAME) = HEX\"\n"
        "      --no-progress  no progress bar, even on a terminal\n"
        "      --list         list the algorithms and whether their libraries are present\n"
        "\n"
        "examples:\n"
        "  flatcrypt hash sha256 disk.img          same output as: sha256sum disk.img\n"
        "  flatcrypt hash sha256 -c SHA256SUMS     verify a sha256sum list\n"
        "  flatcrypt hash shake256 --length 64 f   64 bytes of SHAKE256\n"
        "\n"
        "Exit status: 0 success, 1 a digest did not match or a file could not be read, 2 usage.\n",
        to);
}

// sha256sum writes names with a backslash, newline or carriage return escaped
// and marks such a line with a leading backslash.
std::string escape_name(const std::string &name, bool &escaped, bool cr_too) {
    escaped = name.find('\n') != std::string::npos || (cr_too && (name.find('\\') != std::string::npos ||
                                                                  name.find('\r') != std::string::npos));
    if (!escaped) return name;
    std::string out;
    for (char c : name) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r' && cr_too) out += "\\r";
        else out += c;
    }
    return out;
}

std::string tag_name(const Options &o, size_t len) {
    std::string t = o.alg->tag;
    if (o.alg->variable_length() && len != o.alg->default_len) t += "-" + std::to_string(len * 8);
    return t;
}

// The digest of one file; ToolError (naming the file) or StatusError on failure.
std::vector<uint8_t> digest_file(const Options &o, LibrarySet &libs, const SecretBytes *key,
                                 const std::string &name, size_t len) {
    std::vector<uint8_t> out(len);
    if (o.alg->whole != nullptr) {
        with_whole_file(name, [&](const uint8_t *p, size_t n) { out = o.alg->whole(libs, key, p, n); });
        return out;
    }
    auto h = o.alg->make(libs, key, len);
    stream_file(name, [&](const uint8_t *p, size_t n) { h->update(p, n); }, o.progress);
    h->finish(out.data(), len);
    return out;
}

void print_digest(const Options &o, const std::string &name, const std::vector<uint8_t> &d) {
    bool escaped = false;
    const std::string shown = escape_name(name, escaped, true);
    const std::string hex = to_hex(d.data(), d.size());
    if (o.tag)
        std::printf("%s%s (%s) = %s\n", escaped ? "\\" : "", tag_name(o, d.size()).c_str(), shown.c_str(), hex.c_str());
    else
        std::printf("%s%s  %s\n", escaped ? "\\" : "", hex.c_str(), shown.c_str());
}

std::string unescape_name(const std::string &s, bool &ok) {
    std::string out;
    ok = true;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size()) {
            ok = false;
            break;
        }
        if (s[i] == '\\') out += '\\';
        else if (s[i] == 'n') out += '\n';
        else if (s[i] == 'r') out += '\r';
        else ok = false;
    }
    return out;
}

// One line of a checksum list: "HEX  NAME", "HEX *NAME" or "TAG (NAME) = HEX",
// optionally preceded by a backslash when NAME is escaped.
bool parse_line(const Options &o, std::string line, std::string &name, std::vector<uint8_t> &expected) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool escaped = false;
    if (!line.empty() && line[0] == '\\') {
        escaped = true;
        line.erase(0, 1);
    }
    std::string hex, raw;
    const auto paren = line.find(" (");
    const auto eq = line.rfind(") = ");
    if (paren != std::string::npos && eq != std::string::npos && eq > paren) {
        std::string tag = line.substr(0, paren);
        std::string want = o.alg->tag;
        // Accept "BLAKE2b-256" style tags for variable lengths.
        if (strncasecmp(tag.c_str(), want.c_str(), want.size()) != 0 ||
            (tag.size() > want.size() && tag[want.size()] != '-'))
            return false;
        raw = line.substr(paren + 2, eq - paren - 2);
        hex = line.substr(eq + 4);
    } else {
        const auto sp = line.find(' ');
        if (sp == std::string::npos || sp + 2 > line.size() || (line[sp + 1] != ' ' && line[sp + 1] != '*'))
            return false;
        hex = line.substr(0, sp);
        raw = line.substr(sp + 2);
    }
    if (raw.empty() || !from_hex(hex, expected) || expected.empty()) return false;
    if (expected.size() < o.alg->min_len || expected.size() > o.alg->max_len) return false;
    if (!o.alg->variable_length() && expected.size() != o.alg->default_len) return false;
    if (o.length_given && expected.size() != o.length) return false;
    bool ok = true;
    name = escaped ? unescape_name(raw, ok) : raw;
    return ok;
}

bool equal_ct(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    if (a.size() != b.size()) return false;
    uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); i++) diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

const char *plural(size_t n, const char *one, const char *many) { return n == 1 ? one : many; }

int check_lists(const Options &o, LibrarySet &libs, const SecretBytes *key) {
    bool failed = false;
    for (const std::string &list : o.files) {
        size_t bad_lines = 0, mismatched = 0, unreadable = 0, good_lines = 0;
        std::string pending;
        std::vector<std::string> lines;
        try {
            stream_file(list, [&](const uint8_t *p, size_t n) { pending.append(reinterpret_cast<const char *>(p), n); },
                        false);
        } catch (const ToolError &e) {
            std::fflush(stdout);
            std::fprintf(stderr, "flatcrypt: %s\n", e.what());
            failed = true;
            continue;
        }
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(pending.substr(start, nl - start));
        if (start < pending.size()) lines.push_back(pending.substr(start));
        for (const std::string &line : lines) {
            if (line.empty() || line[0] == '#') continue;
            std::string name;
            std::vector<uint8_t> expected;
            if (!parse_line(o, line, name, expected)) {
                bad_lines++;
                continue;
            }
            good_lines++;
            bool escaped = false;
            const std::string shown = escape_name(name, escaped, false);
            const char *mark = escaped ? "\\" : "";
            std::vector<uint8_t> got;
            try {
                got = digest_file(o, libs, key, name, expected.size());
            } catch (const ToolError &e) {
                unreadable++;
                std::fflush(stdout);
                std::fprintf(stderr, "flatcrypt: %s\n", e.what());
                if (!o.status_only) std::printf("%s%s: FAILED open or read\n", mark, shown.c_str());
                continue;
            }
            const bool match = equal_ct(got, expected);
            if (!match) mismatched++;
            if (!o.status_only && (!match || !o.quiet)) std::printf("%s%s: %s\n", mark, shown.c_str(), match ? "OK" : "FAILED");
        }
        std::fflush(stdout);
        if (good_lines == 0) {
            std::fprintf(stderr, "flatcrypt: %s: no properly formatted %s checksum lines found\n", list.c_str(), o.alg->name);
            failed = true;
            continue;
        }
        if (!o.status_only) {
            if (bad_lines > 0)
                std::fprintf(stderr, "flatcrypt: WARNING: %zu %s improperly formatted\n", bad_lines,
                             plural(bad_lines, "line is", "lines are"));
            if (unreadable > 0)
                std::fprintf(stderr, "flatcrypt: WARNING: %zu listed %s could not be read\n", unreadable,
                             plural(unreadable, "file", "files"));
            if (mismatched > 0)
                std::fprintf(stderr, "flatcrypt: WARNING: %zu computed %s did NOT match\n", mismatched,
                             plural(mismatched, "checksum", "checksums"));
        }
        if (mismatched > 0 || unreadable > 0 || (o.strict && bad_lines > 0)) failed = true;
    }
    return failed ? kExitFailed : kExitOk;
}

int run(Options &o, char **argv, int argc, int first) {
    ArgReader args(argc, argv, first);
    std::string alg_name;
    bool list = false;
    while (!args.done()) {
        const std::string opt = args.option();
        if (opt.empty()) {
            if (alg_name.empty()) alg_name = args.operand();
            else o.files.push_back(args.operand());
        } else if (opt == "--") {
            args.flag();
        } else if (opt == "-h" || opt == "--help") {
            hash_help(o.mac, stdout);
            return kExitOk;
        } else if (opt == "-c" || opt == "--check") {
            args.flag();
            o.check = true;
        } else if (opt == "-l" || opt == "--length") {
            const std::string v = args.value();
            o.length = size_t(parse_count(v, "length", 1, 1 << 16));
            o.length_given = true;
        } else if (opt == "-k" || opt == "--key-file") {
            o.key_file = args.value();
        } else if (opt == "--quiet") {
            args.flag();
            o.quiet = true;
        } else if (opt == "--status") {
            args.flag();
            o.status_only = true;
        } else if (opt == "--strict") {
            args.flag();
            o.strict = true;
        } else if (opt == "--tag") {
            args.flag();
            o.tag = true;
        } else if (opt == "--no-progress") {
            args.flag();
            o.progress = false;
        } else if (opt == "--list") {
            args.flag();
            list = true;
        } else if (opt == "--key" || opt == "--password") {
            throw UsageError(opt + " is not accepted: secrets on the command line show in ps and shell history; use --key-file");
        } else {
            throw UsageError("unknown option " + opt);
        }
    }
    const auto &table = o.mac ? mac_algorithms() : hash_algorithms();
    LibrarySet libs;
    if (list) {
        list_algorithms(table, libs);
        return kExitOk;
    }
    if (alg_name.empty()) throw UsageError("missing ALG (see --list)");
    o.alg = find_algorithm(table, alg_name);
    if (o.alg == nullptr) throw UsageError("unknown algorithm '" + alg_name + "' (see --list)");
    if (o.length_given && !o.alg->variable_length())
        throw UsageError(std::string(o.alg->name) + " has a fixed length; --length applies to " +
                         "SHAKE, TurboSHAKE and BLAKE2");
    if (o.length_given && (o.length < o.alg->min_len || o.length > o.alg->max_len))
        throw UsageError("--length " + std::to_string(o.length) + " is out of range for " + o.alg->name + " (" +
                         std::to_string(o.alg->min_len) + " to " + std::to_string(o.alg->max_len) + ")");
    if (!o.key_file.empty() && o.alg->max_key == 0) throw UsageError(std::string(o.alg->name) + " takes no key");
    if (o.key_file.empty() && o.alg->key_required()) throw UsageError(std::string(o.alg->name) + " needs --key-file");
    if (o.files.empty()) o.files.push_back("-");
    if (o.key_file == "-" && std::find(o.files.begin(), o.files.end(), "-") != o.files.end())
        throw UsageError("the key and the data cannot both come from standard input");

    SecretBytes key;
    if (!o.key_file.empty()) {
        key = read_secret_file(o.key_file, 1 << 20);
        if (key.size() < o.alg->min_key || key.size() > o.alg->max_key) {
            const std::string range = o.alg->min_key == o.alg->max_key
                                          ? "exactly " + std::to_string(o.alg->max_key)
                                          : std::to_string(o.alg->min_key) + " to " + std::to_string(o.alg->max_key);
            throw ToolError(o.key_file + ": a " + o.alg->name + " key is " + range + " bytes, this one has " +
                            std::to_string(key.size()));
        }
    }
    const SecretBytes *k = o.key_file.empty() ? nullptr : &key;
    // Load the library once up front, so a missing one is reported before any file.
    libs.get(o.alg->deliverable);

    if (o.check) return check_lists(o, libs, k);
    if (o.quiet || o.status_only || o.strict) throw UsageError("--quiet, --status and --strict apply to --check");
    const size_t len = o.length_given ? o.length : o.alg->default_len;
    int status = kExitOk;
    for (const std::string &name : o.files) {
        try {
            print_digest(o, name, digest_file(o, libs, k, name, len));
        } catch (const ToolError &e) {
            std::fflush(stdout);
            std::fprintf(stderr, "flatcrypt: %s\n", e.what());
            status = kExitFailed;
        }
    }
    return status;
}

}  // namespace

int cmd_hash(int argc, char **argv, int first) {
    Options o;
    return run(o, argv, argc, first);
}

int cmd_mac(int argc, char **argv, int first) {
    Options o;
    o.mac = true;
    return run(o, argv, argc, first);
}

}  // namespace flatcrypt::tool
