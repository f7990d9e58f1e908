// flatcrypt bench: runs flatcrypt-bench (every deliverable beside its best peer),
// then prints each group's throughput and the ratio ours / peer, and can draw the
// ratios as an SVG bar chart.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "args.hpp"
#include "commands.hpp"

namespace flatcrypt::tool {
namespace {

void bench_help(FILE *to) {
    std::fputs(
        "usage: flatcrypt bench [--quick] [--svg FILE] [--filter REGEX] [--markdown] [--json FILE]\n"
        "\n"
        "Runs flatcrypt-bench, which measures every deliverable through its exports beside\n"
        "its best peer (OpenSSL, libsodium, Nettle, LibTomCrypt) on the same work, and\n"
        "prints MB/s of both and the ratio flatcrypt / peer (above 1: we are faster).\n"
        "\n"
        "options:\n"
        "  --quick          a short measurement per row (noisier, about ten times faster)\n"
        "  --svg FILE       also draw the ratios as a bar chart\n"
        "  --filter REGEX   only the rows whose name matches (e.g. 'sha256|md5')\n"
        "  --json FILE      keep the raw Google Benchmark JSON\n"
        "  --markdown       print the table in Markdown (as in the README)\n"
        "  --verbose        show the benchmark program's own output\n"
        "  --bench PATH     the benchmark program (default: flatcrypt-bench beside this\n"
        "                   program, or $FLATCRYPT_BENCH)\n"
        "  -h, --help       this text\n"
        "  --version        the version of flatcrypt\n"
        "\n"
        "Ratios, not absolute figures, are what compare across machines.\n",
        to);
}

// Directory of the running program, where the default benchmark program is looked for:
// "/opt/bin/flatcrypt" gives "/opt/bin". readlink adds no terminating NUL, so the string is built
// from the returned length. If the link cannot be read, the current directory stands in.
std::string self_dir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string exe(buf, size_t(n));
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

// One group measured against one peer. Both rates must be in the same unit, which read_rows
// ensures, or the ratio means nothing. A peer rate of zero gives ratio 0 instead of a division by
// zero.
struct Row {
    std::string group, peer;
    double ours = 0, theirs = 0;  // bytes per second, or operations per second for rows without bytes
    bool bytes = true;
    double ratio() const { return theirs > 0 ? ours / theirs : 0; }
};

// "sha256_16k/flatcrypt/manual_time" -> group "sha256_16k", implementation "flatcrypt".
bool split_name(std::string name, std::string &group, std::string &impl) {
    // Strips trailing qualifiers until a real implementation name is last.
    // "aes/4096/openssl/iterations:1/real_time" loses "real_time", then "iterations:1" for its
    // colon, leaving implementation "openssl" and group "aes/4096". "foo/real_time" shrinks to
    // "foo", has no slash left and returns false.
    for (;;) {
        const auto slash = name.rfind('/');
        if (slash == std::string::npos) return false;
        const std::string last = name.substr(slash + 1);
        if (last == "manual_time" || last == "real_time" || last.find(':') != std::string::npos) {
            name.erase(slash);
            continue;
        }
        group = name.substr(0, slash);
        impl = last;
        return true;
    }
}

// Works in two passes: first collects each rate under its group and implementation, then pairs
// flatcrypt's rate with each peer of the group. The maps are sorted, so rows come out by group and
// then peer name, not in the order they ran.
std::vector<Row> read_rows(const std::string &json_path) {
    std::ifstream in(json_path);
    if (!in) throw ToolError(json_path + ": the benchmark wrote no results");
    nlohmann::json doc;
    try {
        in >> doc;
    } catch (const nlohmann::json::exception &e) {
        throw ToolError(json_path + ": unreadable benchmark results: " + e.what());
    }
    std::map<std::string, std::map<std::string, std::pair<double, bool>>> groups;
    // A document without "benchmarks" counts as an empty list; the caller then reports that there
    // are no rows.
    for (const auto &b : doc.value("benchmarks", nlohmann::json::array())) {
        if (b.value("error_occurred", false)) continue;
        // Repeated runs also produce aggregate entries such as mean and median; those are not
        // measurements of their own and are skipped. An entry without a run type counts as an
        // iteration.
        if (b.value("run_type", std::string("iteration")) != "iteration") continue;
        // Bytes take precedence when an entry carries both rates; one with neither is skipped.
        const bool bytes = b.contains("bytes_per_second");
        if (!bytes && !b.contains("items_per_second")) continue;
        std::string group, impl;
        if (!split_name(b.value("name", std::string()), group, impl)) continue;
        // A later entry with the same group and implementation replaces the earlier one.
        groups[group][impl] = {b[bytes ? "bytes_per_second" : "items_per_second"].get<double>(), bytes};
    }
    std::vector<Row> rows;
    for (const auto &[group, impls] : groups) {
        const auto ours = impls.find("flatcrypt");
        if (ours == impls.end()) continue;
        // A group without a peer yields no row, and a peer measured in the other unit is left out,
        // since bytes per second over operations per second is no ratio.
        for (const auto &[impl, rate] : impls)
            if (impl != "flatcrypt" && rate.second == ours->second.second)
                rows.push_back({group, impl, ours->second.first, rate.first, rate.second});
    }
    return rows;
}

// Uses decimal steps: 1234567890 bytes per second prints as "1234.6 MB/s", 52300 operations as
// "52.3 kop/s", and 999 bytes as "999.0 B/s".
std::string rate_text(double rate, bool bytes) {
    char buf[48];
    const char *unit = bytes ? "B/s" : "op/s";
    if (rate >= 1e6)
        std::snprintf(buf, sizeof buf, "%.1f M%s", rate / 1e6, unit);
    else if (rate >= 1e3)
        std::snprintf(buf, sizeof buf, "%.1f k%s", rate / 1e3, unit);
    else
        std::snprintf(buf, sizeof buf, "%.1f %s", rate, unit);
    return buf;
}

// The same table as Markdown, as the README carries it.
void print_markdown(const std::vector<Row> &rows) {
    std::printf("| group | flatcrypt | peer | peer | ratio |\n|---|---:|---|---:|---:|\n");
    for (const Row &r : rows)
        std::printf("| %s | %s | %s | %s | %.2f |\n", r.group.c_str(), rate_text(r.ours, r.bytes).c_str(),
                    r.peer.c_str(), rate_text(r.theirs, r.bytes).c_str(), r.ratio());
}

void print_table(const std::vector<Row> &rows) {
    // The widths must match those of the row format below. They are minimums: a longer group name
    // shifts its row instead of being cut.
    std::printf("%-36s %16s  %-14s %16s %7s\n", "group", "flatcrypt", "peer", "peer", "ratio");
    for (const Row &r : rows)
        std::printf("%-36s %16s  %-14s %16s %7.2f\n", r.group.c_str(), rate_text(r.ours, r.bytes).c_str(),
                    r.peer.c_str(), rate_text(r.theirs, r.bytes).c_str(), r.ratio());
}

// Goes over the input once, so the '&' of an inserted entity is not escaped again. Single quotes
// stay as they are, so the result suits element text and double-quoted attributes.
std::string xml_escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// One horizontal bar per group and peer, length proportional to the ratio, with
// the parity line at 1; green at or above parity, orange below.
std::string render_svg(const std::vector<Row> &rows) {
    constexpr int kLabel = 300, kBars = 460, kRowH = 22, kTop = 40, kRight = 70;
    // The scale reaches at least 1.5, which keeps the parity line inside the chart, and is rounded
    // up to the next half: a best ratio of 3.2 gives ceil(6.4) / 2 = 3.5.
    double top = 1.5;
    for (const Row &r : rows) top = std::max(top, r.ratio());
    top = std::ceil(top * 2) / 2;
    // Ten rows give 40 + 220 + 30 = 290 pixels; the last 30 leave room for the axis label.
    const int height = kTop + kRowH * int(rows.size()) + 30;
    const int width = kLabel + kBars + kRight;
    // Maps a ratio to a horizontal pixel: with top = 2, ratio 1 lands at 300 + 230 = 530. `top`
    // must be final before the first call.
    auto x_of = [&](double ratio) { return kLabel + int(std::lround(ratio / top * kBars)); };
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<title>flatcrypt throughput / peer throughput</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << kLabel << "\" y=\"20\" font-size=\"14\">flatcrypt throughput / best peer "
        << "(above 1: flatcrypt is faster)</text>\n";
    for (size_t i = 0; i < rows.size(); i++) {
        const Row &r = rows[i];
        const int y = kTop + kRowH * int(i);
        // At least one pixel, so that a ratio of 0 still shows a bar.
        const int w = std::max(1, x_of(r.ratio()) - kLabel);
        char ratio_text[32];
        // The label is rounded but the colour below uses the exact ratio, so 0.996 reads "1.00"
        // and is still orange.
        std::snprintf(ratio_text, sizeof ratio_text, "%.2f", r.ratio());
        svg << "<text x=\"" << kLabel - 6 << "\" y=\"" << y + 15 << "\" text-anchor=\"end\">"
            << xml_escape(r.group + " vs " + r.peer) << "</text>\n"
            << "<rect class=\"bar\" x=\"" << kLabel << "\" y=\"" << y + 3 << "\" width=\"" << w << "\" height=\""
            << kRowH - 6 << "\" fill=\"" << (r.ratio() >= 1.0 ? "#4c9a2a" : "#e08a1e") << "\" data-ratio=\""
            << ratio_text << "\"/>\n"
            << "<text x=\"" << kLabel + w + 4 << "\" y=\"" << y + 15 << "\">" << ratio_text << "</text>\n";
    }
    const int axis_y = kTop + kRowH * int(rows.size());
    // Drawn after the bars because later SVG elements lie on top; otherwise long bars would hide
    // the parity line.
    svg << "<line x1=\"" << x_of(1.0) << "\" y1=\"" << kTop - 4 << "\" x2=\"" << x_of(1.0) << "\" y2=\"" << axis_y
        << "\" stroke=\"black\" stroke-dasharray=\"4 3\"/>\n"
        << "<text x=\"" << x_of(1.0) << "\" y=\"" << axis_y + 16 << "\" text-anchor=\"middle\">1.0</text>\n"
        << "</svg>\n";
    return svg.str();
}

// Runs the benchmark program with its output to /dev/null and the results to `json`.
int run_bench(const std::string &bench, const std::vector<std::string> &extra, bool verbose) {
    // Built before the fork, leaving the child little to do before execv. The pointers borrow from
    // `bench` and `extra`, and execv needs the closing null pointer.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(bench.c_str()));
    for (const std::string &a : extra) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw ToolError(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0 && !verbose) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execv(bench.c_str(), argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise be flushed twice; 127 is the shell's status for a
        // command that cannot be run.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal is reported as shells do: signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int cmd_bench(int argc, char **argv, int first) {
    bool quick = false, verbose = false, markdown = false;
    std::string svg_path, filter, json_keep, bench;
    CommandLine cl("bench", bench_help);
    CLI::App &app = cl.app();
    app.add_flag("--quick", quick);
    app.add_flag("--markdown", markdown);
    app.add_flag("--verbose", verbose);
    app.add_option("--svg", svg_path);
    app.add_option("--filter", filter);
    app.add_option("--json", json_keep);
    app.add_option("--bench", bench);
    if (!cl.parse(argc, argv, first)) return kExitOk;
    if (!cl.operands().empty())
        throw UsageError("unexpected operand in argument " + std::to_string(cl.operand_positions()[0]) +
                         ": bench takes options only");
    // The option wins, then a non-empty environment variable, then the program beside this one.
    if (bench.empty()) {
        const char *env = std::getenv("FLATCRYPT_BENCH");
        bench = env != nullptr && *env != '\0' ? env : self_dir() + "/flatcrypt-bench";
    }
    // Checked before a temporary file or a child exists, so a wrong path is reported with its
    // reason and not as a bare status 127.
    if (access(bench.c_str(), X_OK) != 0)
        throw ToolError("cannot run the benchmark program " + bench + ": " + std::strerror(errno) +
                        " (it is built by `make` with libbenchmark-dev; --bench PATH names another)");

    std::string json = json_keep;
    bool temporary = false;
    if (json.empty()) {
        char tmpl[] = "/tmp/flatcrypt-bench-XXXXXX";
        // mkstemp creates the file and writes the final name into `tmpl`, so the name is copied
        // only afterwards. The descriptor is closed at once because the benchmark opens the file
        // by name.
        const int fd = mkstemp(tmpl);
        if (fd < 0) throw ToolError(std::string("mkstemp: ") + std::strerror(errno));
        ::close(fd);
        json = tmpl;
        temporary = true;
    }
    // Set up before the run so that the temporary file also goes when the run or the parsing
    // throws. A file named with --json is kept.
    struct Cleanup {
        std::string path;
        bool active;
        ~Cleanup() {
            if (active) ::unlink(path.c_str());
        }
    } cleanup{json, temporary};

    std::vector<std::string> extra = {"--benchmark_out=" + json, "--benchmark_out_format=json"};
    if (quick) extra.push_back("--benchmark_min_time=0.05");
    if (!filter.empty()) extra.push_back("--benchmark_filter=" + filter);
    // Notes go to standard error, which leaves standard output holding just the table.
    std::fprintf(stderr, "flatcrypt: running %s%s ...\n", bench.c_str(), quick ? " (quick)" : "");
    const int rc = run_bench(bench, extra, verbose);
    if (rc != 0) throw ToolError(bench + " failed with exit status " + std::to_string(rc));

    const std::vector<Row> rows = read_rows(json);
    // A filter can cause this by matching one side only: 'openssl' may select the peer's rows and
    // drop flatcrypt's, so nothing pairs up.
    if (rows.empty())
        throw ToolError("no row of the benchmark has both flatcrypt and a peer" +
                        (filter.empty() ? std::string() : " (filter '" + filter + "')"));
    if (markdown)
        print_markdown(rows);
    else
        print_table(rows);
    if (!svg_path.empty()) {
        std::ofstream out(svg_path);
        out << render_svg(rows);
        // Flushing inside the test brings out errors still held in the buffer; a failed open shows
        // here too, as the stream stays in its failed state. The table has been printed by then.
        if (!out.flush()) throw ToolError(svg_path + ": " + std::strerror(errno));
        std::fprintf(stderr, "flatcrypt: chart written to %s\n", svg_path.c_str());
    }
    return kExitOk;
}

}  // namespace flatcrypt::tool
