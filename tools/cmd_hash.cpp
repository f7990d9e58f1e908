// flatcrypt hash / mac: digests and tags of files in the format of sha256sum,
// and the verification of such lists (--check), with the options and messages
// of the coreutils tools.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "algorithms.hpp"
#include "args.hpp"
#include "checksums.hpp"
#include "commands.hpp"
#include "input.hpp"
#include "password.hpp"
#include "status.hpp"

namespace flatcrypt::tool {
namespace {

// Prints digests or authentication tags of files, or verifies lists of them. The run function
// drives both: the parser fills an Options, check_combinations refuses options that do not go
// together, find_row picks the algorithm and checks length and key against it, and the result
// travels as a Job to digest_files or check_lists. Both compute through digest_file, so a listed
// file is hashed just as a printed one is. Usage mistakes stop the run before any file is read,
// while a file that cannot be read is reported, remembered for the exit status, and followed by
// the next.
void hash_help(bool mac, FILE *to) {
    if (mac)
        std::fputs(
            "usage: flatcrypt mac ALG --key-file FILE [OPTIONS] [FILE...]\n"
            "\n"
            "Prints the authentication tag of each FILE (standard input when none or '-')\n"
            "as \"HEX  NAME\". The key is read from a file, never from the command line.\n"
            "Files are read in 256 KiB chunks, as by `flatcrypt hash`.\n"
            "\n"
            "options:\n"
            "  -k, --key-file F      the key (raw bytes; '-' reads it from standard input)\n"
            "  -l, --length N        tag length in bytes (BLAKE2 only)\n",
            to);
    else
        std::fputs(
            "usage: flatcrypt hash ALG [OPTIONS] [FILE...]\n"
            "\n"
            "Prints the digest of each FILE (standard input when none or '-') as\n"
            "\"HEX  NAME\", the format of sha256sum and md5sum. Files are read in 256 KiB\n"
            "chunks; inputs over 64 MiB show a progress bar when standard error is a terminal.\n"
            "\n"
            "options:\n"
            "  -l, --length N        output length in bytes: 1 to 65536 for SHAKE/TurboSHAKE,\n"
            "                        1 to 64 for blake2b, 1 to 32 for blake2s\n"
            "  -k, --key-file F      keyed BLAKE2: the key (raw bytes, up to 64/32 bytes)\n",
            to);
    // From here to the examples the text is common to both commands, so a new shared option is
    // described once.
    std::fputs(
        "  -b, --binary          mark lines with '*' (binary reading: the same bytes on Linux)\n"
        "  -t, --text            mark lines with ' ' (the default)\n"
        "      --tag             print BSD-style lines \"ALG (NAME) = HEX\"\n"
        "  -z, --zero            end each output line with NUL, not newline, and do not\n"
        "                        escape names\n"
        "  -c, --check           read \"HEX  NAME\" lines (or \"ALG (NAME) = HEX\") from the\n"
        "                        FILEs and verify them, as sha256sum --check\n"
        "with --check:\n"
        "      --ignore-missing  say nothing of listed files that do not exist\n"
        "      --quiet           print only the failures\n"
        "      --status          print nothing, report through the exit status\n"
        "      --strict          fail on improperly formatted lines\n"
        "  -w, --warn            warn about each improperly formatted line\n"
        "and:\n"
        "      --no-progress     no progress bar, even on a terminal\n"
        "      --list            list the algorithms and whether their libraries are present\n"
        "  -h, --help            this text\n"
        "      --version         the version of flatcrypt\n",
        to);
    if (!mac)
        std::fputs(
            "\n"
            "examples:\n"
            "  flatcrypt hash sha256 disk.img          same output as: sha256sum disk.img\n"
            "  flatcrypt hash sha256 -c SHA256SUMS     verify a sha256sum list\n"
            "  flatcrypt hash shake256 --length 64 f   64 bytes of SHAKE256\n",
            to);
    std::fprintf(to, "\nExit status: 0 success, 1 a %s did not match or a file could not be read, 2 usage.\n",
                 mac ? "tag" : "digest");
}

// The order matters: check_combinations uses the value as an index into its table of option names.
enum class Report { normal, quiet, status, warn };

struct Options {
    // Set by run from the command's name, not by the parser. It selects the algorithm table and
    // the help text.
    bool mac = false;
    // Empty means not given. The length stays text here; find_row checks it and digest_files
    // converts it.
    std::string length, key_file;
    bool check = false, tag = false, zero = false, ignore_missing = false, strict = false;
    bool no_progress = false, list = false;
    int binary = -1;                 // -1 not given, 0 text (-t), 1 binary (-b, --tag); the last one counts
    Report report = Report::normal;  // --quiet, --status and --warn: the last one counts
    std::string key_on_argv;         // --key, refused
};

// The parser keeps references to the fields of o, so o must stay alive and in place until parsing
// is over.
void declare(CLI::App &app, Options &o) {
    app.add_option("-l,--length", o.length);
    app.add_option("-k,--key-file", o.key_file);
    app.add_flag("-c,--check", o.check);
    app.add_flag("-z,--zero", o.zero);
    app.add_flag("--ignore-missing", o.ignore_missing);
    app.add_flag("--strict", o.strict);
    app.add_flag("--no-progress", o.no_progress);
    app.add_flag("--list", o.list);
    // Options whose order matters are applied as they are met on the command line.
    auto ordered = [&app](const char *names, std::function<void()> apply) {
        // Without trigger_on_parse CLI11 would run the callbacks after parsing, option by option,
        // and the order on the command line would be lost. With it "-b -t" leaves binary at 0 and
        // "-t -b" leaves it at 1.
        app.add_flag_callback(names, std::move(apply))->trigger_on_parse();
    };
    Options *p = &o;  // outlives this function, as the callbacks must
    ordered("-b,--binary", [p] { p->binary = 1; });
    ordered("-t,--text", [p] { p->binary = 0; });
    // Also counts as -b, so "-t --tag" is accepted, while "--tag -t" sets binary back to 0 and is
    // refused by check_combinations.
    ordered("--tag", [p] {
        p->tag = true;
        p->binary = 1;
    });
    ordered("--quiet", [p] { p->report = Report::quiet; });
    ordered("--status", [p] { p->report = Report::status; });
    ordered("-w,--warn", [p] { p->report = Report::warn; });
    // A key belongs in a file: refused with the reason rather than as unknown.
    app.add_option("--key", o.key_on_argv)->group("");
}

// The refusals of the coreutils tools, in their order and words.
void check_combinations(const Options &o, const CLI::App &app) {
    // Tests whether the option was given, not its value, so an empty key is refused as well.
    if (app.count("--key") > 0)
        throw UsageError(
            "a key on the command line shows in ps and shell history, so --key is not accepted; "
            "use --key-file");
    if (o.tag && o.binary == 0) throw UsageError("--tag does not support --text mode");
    if (o.zero && o.check) throw UsageError("the --zero option is not supported when verifying checksums");
    // Must stand before the --binary test: --tag sets binary to 1, so with --check both conditions
    // hold and the first one chooses the message.
    if (o.tag && o.check) throw UsageError("the --tag option is meaningless when verifying checksums");
    if (o.binary >= 0 && o.check)
        throw UsageError("the --binary and --text options are meaningless when verifying checksums");
    if (o.ignore_missing && !o.check)
        throw UsageError("the --ignore-missing option is meaningful only when verifying checksums");
    // Indexed by Report. The null entry belongs to Report::normal, which the condition below keeps
    // from being looked up.
    static const char *const kCheckOnly[] = {nullptr, "--quiet", "--status", "--warn"};
    if (o.report != Report::normal && !o.check)
        throw UsageError(std::string("the ") + kCheckOnly[int(o.report)] +
                         " option is meaningful only when verifying checksums");
    if (o.strict && !o.check) throw UsageError("the --strict option is meaningful only when verifying checksums");
}

// What a run works with once the command line is understood.
struct Job {
    // These are references to objects owned by run, so a Job must not be kept beyond that call.
    const Options &opts;
    const Algorithm &alg;
    LibrarySet &libs;
    const SecretBytes *key;  // null for unkeyed rows
};

void report_error(const std::string &what) {
    // Standard output is buffered and standard error is not; flushing first keeps results and
    // messages in order when both go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "flatcrypt: %s\n", what.c_str());
}

// The digest (or tag) of one file, `len` bytes; InputError naming the file on failure.
std::vector<uint8_t> digest_file(const Job &job, const std::string &name, size_t len) {
    std::vector<uint8_t> out(len);
    // A new hash object for each file, as no state may carry over and in a checked list the length
    // can differ from line to line.
    auto h = job.alg.make(job.libs, job.key, len);
    // The data passes through in chunks, so the file need not fit in memory. If reading throws,
    // the half-fed hash is dropped and no digest is returned.
    stream_file(
        name, [&](const uint8_t *p, size_t n) { h->update(p, n); }, !job.opts.no_progress);
    h->finish(out.data(), len);
    return out;
}

// Adds the length in bits when it is not the usual one: with a default of 64 bytes, a 32-byte
// digest gets "-256" and a 64-byte digest gets nothing.
std::string tag_name(const Algorithm &alg, size_t len) {
    std::string t = alg.tag;
    if (alg.variable_length() && len != alg.default_len) t += "-" + std::to_string(len * 8);
    return t;
}

void print_digest(const Job &job, const std::string &name, const std::vector<uint8_t> &d) {
    // Names are escaped only in newline-ended lines; with --zero they stand as they are.
    const bool escape = !job.opts.zero && name_needs_escape(name);
    const std::string shown = escape ? escape_name(name) : name;
    const std::string hex = to_hex(d.data(), d.size());
    // A leading backslash tells whoever reads the line that the name in it is escaped.
    std::string line = escape ? "\\" : "";
    if (job.opts.tag)
        line += tag_name(job.alg, d.size()) + " (" + shown + ") = " + hex;
    else
        line += hex + (job.opts.binary == 1 ? " *" : "  ") + shown;
    line += job.opts.zero ? '\0' : '\n';
    // Written by size, not as a C string, because with --zero the line ends in a NUL that must be
    // output too.
    std::fwrite(line.data(), 1, line.size(), stdout);
}

int digest_files(const Job &job, const std::vector<std::string> &files) {
    // The conversion relies on find_row having already accepted this same string as a length
    // within the algorithm's range.
    const size_t len = job.opts.length.empty() ? job.alg.default_len : size_t(std::stoul(job.opts.length));
    int status = kExitOk;
    for (const std::string &name : files) {
        try {
            // The digest is complete before print_digest is entered, so a file that fails halfway
            // leaves no line on standard output.
            print_digest(job, name, digest_file(job, name, len));
        } catch (const ToolError &e) {
            report_error(e.what());
            status = kExitFailed;
        }
    }
    return status;
}

// Text that is not hex, or is of another length, counts as a mismatch and not as an error.
bool equal_hex(const std::vector<uint8_t> &got, const std::string &hex) {
    std::vector<uint8_t> want;
    if (!from_hex(hex, want) || want.size() != got.size()) return false;
    uint8_t diff = 0;
    // Differences are gathered over the whole length instead of stopping at the first, so the time
    // taken does not show where a tag differs.
    for (size_t i = 0; i < got.size(); i++) diff |= uint8_t(got[i] ^ want[i]);
    return diff == 0;
}

// Counts of one list, and its verdict as coreutils gives it.
struct ListTally {
    uint64_t misformatted = 0, mismatched = 0, unreadable = 0;
    // The first flag is set by one parsable line, even if its file cannot be read; the second by
    // one file whose digest agrees.
    bool properly_formatted = false, matched = false;
};

// Verifies one checksum list; false when it fails. `parser` carries the list
// form chosen so far from one list to the next, as coreutils does.
bool check_list(const Job &job, ChecksumParser &parser, const std::string &list) {
    const Options &o = job.opts;
    const bool list_is_stdin = list == "-";
    const std::string list_name = quote_name(list_is_stdin ? "standard input" : list);
    ListTally t;
    uint64_t line_number = 0;
    auto check_line = [&](std::string_view raw) {
        // Counted before anything is skipped, so the number in a warning is the line's place in
        // the list, comments and blank lines included.
        line_number++;
        if (!raw.empty() && raw[0] == '#') return;
        // Accepts lists with CRLF line ends. A line holding only a carriage return becomes empty
        // here and is skipped below.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        if (raw.empty()) return;
        ChecksumLine line;
        // A list that itself comes from standard input cannot name "-" as a file, since both would
        // consume the same stream. Such a line counts as misformatted.
        if (!parser.parse(raw, line) || (list_is_stdin && line.name == "-")) {
            t.misformatted++;
            if (o.report == Report::warn)
                report_error(list_name + ": " + std::to_string(line_number) + ": improperly formatted " + job.alg.tag +
                             " checksum line");
            return;
        }
        // Set before the file is opened, so a list whose files are all missing is not reported as
        // having no usable lines.
        t.properly_formatted = true;
        // Only a name with a newline is escaped here, so that status lines stay one per file.
        const bool escape = o.report != Report::status && line.name.find('\n') != std::string::npos;
        // Only for display; the file is opened under the name as parsed.
        const std::string shown = (escape ? "\\" : "") + (escape ? escape_name(line.name) : line.name);
        std::vector<uint8_t> got;
        try {
            // The length comes from the list, not from --length: 64 hex digits ask for 32 bytes.
            got = digest_file(job, line.name, line.hex.size() / 2);
        } catch (const ToolError &e) {
            const auto *input = dynamic_cast<const InputError *>(&e);
            // Only a file that does not exist is passed over. One that exists but cannot be
            // opened, say for lack of permission, still counts as unreadable.
            if (o.ignore_missing && input != nullptr && input->code() == ENOENT) return;
            t.unreadable++;
            // Goes to standard error even with --status, which silences just the result line
            // below.
            report_error(e.what());
            if (o.report != Report::status) std::printf("%s: FAILED open or read\n", shown.c_str());
            return;
        }
        const bool ok = equal_hex(got, line.hex);
        if (ok)
            t.matched = true;
        else
            t.mismatched++;
        // --status prints neither outcome, --quiet drops the OK lines, and --warn prints both like
        // the normal mode.
        if (o.report != Report::status && (!ok || o.report != Report::quiet))
            std::printf("%s: %s\n", shown.c_str(), ok ? "OK" : "FAILED");
    };
    try {
        for_each_line(list, check_line);
    } catch (const ToolError &e) {
        // The list itself could not be read: reported, and the next list is checked.
        report_error(e.what());
        return false;
    }
    auto plural = [](uint64_t n, const char *one, const char *many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // An empty list, or one made only of comments, ends here too and fails.
    if (!t.properly_formatted) {
        report_error(list_name + ": no properly formatted checksum lines found");
    } else if (o.report != Report::status) {
        if (t.misformatted != 0)
            report_error("WARNING: " + plural(t.misformatted, "line is", "lines are") + " improperly formatted");
        if (t.unreadable != 0)
            report_error("WARNING: " + plural(t.unreadable, "listed file", "listed files") + " could not be read");
        if (t.mismatched != 0)
            report_error("WARNING: " + plural(t.mismatched, "computed checksum", "computed checksums") +
                         " did NOT match");
        if (o.ignore_missing && !t.matched) report_error(list_name + ": no file was verified");
    }
    // At least one file must have matched: with --ignore-missing, one OK and two absent files
    // pass, but three absent files fail. Misformatted lines beside good ones matter only with
    // --strict.
    return t.properly_formatted && t.matched && t.mismatched == 0 && t.unreadable == 0 &&
           (!o.strict || t.misformatted == 0);
}

int check_lists(const Job &job, const std::vector<std::string> &lists) {
    // Built once, outside the loop, because the parser's state has to last across all lists.
    ChecksumParser parser(job.alg.tag, job.alg.min_len, job.alg.default_len, job.alg.max_len);
    bool ok = true;
    // With &= the call on the right is made even when ok is already false, so a failed list does
    // not keep later ones from being checked.
    for (const std::string &list : lists) ok &= check_list(job, parser, list);
    return ok ? kExitOk : kExitFailed;
}

// Returns a reference into the algorithm table. The position serves only the error message.
const Algorithm &find_row(const Options &o, const std::vector<std::string> &operands, size_t alg_position) {
    const auto &table = o.mac ? mac_algorithms() : hash_algorithms();
    // Comes before the first use of operands[0], and run also depends on it when it steps past the
    // algorithm name.
    if (operands.empty()) throw UsageError("missing ALG (see --list)");
    const Algorithm *alg = find_algorithm(table, operands[0]);
    if (alg == nullptr)
        throw UsageError("unknown algorithm '" + operands[0] + "' in argument " + std::to_string(alg_position) +
                         " (see --list)");
    if (!o.length.empty()) {
        if (!alg->variable_length())
            throw UsageError(std::string(alg->name) +
                             " has a fixed length; --length applies to SHAKE, TurboSHAKE "
                             "and BLAKE2");
        // Two checks: first the general range of 1 to 65536, then the row's own. For blake2s a
        // length of 64 passes the first and is refused by the second.
        const uint64_t len = parse_count(o.length, "length", 1, 1 << 16);
        if (len < alg->min_len || len > alg->max_len)
            throw UsageError("--length " + std::to_string(len) + " is out of range for " + alg->name + " (" +
                             std::to_string(alg->min_len) + " to " + std::to_string(alg->max_len) + ")");
    }
    // A max_key of 0 marks an algorithm without a key. One whose key is optional passes both this
    // test and the next, with or without a file.
    if (!o.key_file.empty() && alg->max_key == 0) throw UsageError(std::string(alg->name) + " takes no key");
    if (o.key_file.empty() && alg->key_required()) throw UsageError(std::string(alg->name) + " needs --key-file");
    return *alg;
}

SecretBytes read_key(const Algorithm &alg, const std::string &key_file) {
    SecretBytes key = read_secret_file(key_file, 1 << 20);
    // The limit given to the read above is 1 MiB, far above real key sizes, so that a key that is
    // somewhat too long can be reported with its actual length.
    if (key.size() < alg.min_key || key.size() > alg.max_key) {
        const std::string range = alg.min_key == alg.max_key
                                      ? "exactly " + std::to_string(alg.max_key)
                                      : std::to_string(alg.min_key) + " to " + std::to_string(alg.max_key);
        throw ToolError(quote_name(key_file) + ": a " + alg.name + " key is " + range + " bytes, this one has " +
                        std::to_string(key.size()));
    }
    return key;
}

int run(bool mac, int argc, char **argv, int first) {
    Options o;
    o.mac = mac;
    CommandLine cl(mac ? "mac" : "hash", [mac](FILE *to) { hash_help(mac, to); });
    declare(cl.app(), o);
    if (!cl.parse(argc, argv, first)) return kExitOk;
    check_combinations(o, cl.app());
    LibrarySet libs;
    // Handled before the algorithm is looked up, as --list needs no operand.
    if (o.list) {
        list_algorithms(mac ? mac_algorithms() : hash_algorithms(), libs);
        return kExitOk;
    }
    const auto &operands = cl.operands();
    // The position is read only if there is an operand; without one, find_row throws before the 0
    // is used.
    const Algorithm &alg = find_row(o, operands, operands.empty() ? 0 : size_t(cl.operand_positions()[0]));
    std::vector<std::string> files(operands.begin() + 1, operands.end());
    if (files.empty()) files.push_back("-");

    StdinClaims stdin_claims;
    // The key claims standard input first, so "-k -" with no FILE meets a second claim for the
    // data below.
    stdin_claims.claim(o.key_file, "the key");
    for (const std::string &f : files) {
        if (f != "-") continue;
        stdin_claims.claim(f, o.check ? "a checksum list" : "the data");
        break;  // "-" twice reads standard input twice, as coreutils does
    }
    // Declared at this level because the Job stores a pointer to it, which must stay valid until
    // the last file is done.
    SecretBytes key;
    if (!o.key_file.empty()) key = read_key(alg, o.key_file);
    // Load the library once up front, so a missing one is reported before any file.
    libs.get(alg.deliverable);
    // A null pointer, not an empty key, says that no key was given, so the two cases stay distinct
    // for the algorithm.
    const Job job{o, alg, libs, o.key_file.empty() ? nullptr : &key};
    return o.check ? check_lists(job, files) : digest_files(job, files);
}

}  // namespace

int cmd_hash(int argc, char **argv, int first) { return run(false, argc, argv, first); }

int cmd_mac(int argc, char **argv, int first) { return run(true, argc, argv, first); }

}  // namespace flatcrypt::tool
