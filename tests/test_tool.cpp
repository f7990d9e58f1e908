// The flatcrypt program against the programs people compare it with: its hash
// output and --check against sha256sum, md5sum, b2sum and openssl dgst run on
// the same files; MACs and KDFs against OpenSSL and libsodium; the password
// prompt and the progress bar on a real pseudo-terminal; exit codes and messages.
#include <fcntl.h>
#include <nettle/md2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common.hpp"

namespace {

using fctest::Bytes;

// Directory of the running test binary, taken from /proc/self/exe. readlink() adds no terminating
// NUL, so the string is built from the returned length, and a failed call gives an empty string.
// The path is absolute, which tool() depends on: run() changes directory before it starts the
// program, so a relative path would no longer lead there. For /b/tests/test_tool the result is
// /b/tests.
std::string exe_dir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string exe(buf, n > 0 ? size_t(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}

// build/tests/test_tool -> build/bin/flatcrypt
std::string tool() { return exe_dir() + "/../bin/flatcrypt"; }

// What a finished child left behind. rc stays -1 when run() could not make its pipes, and is 128
// plus the signal number when the child was killed. The terminal runners fill only rc and out:
// both output streams arrive mixed in out, err stays empty and maxrss_kb stays 0.
struct Result {
    int rc = -1;
    std::string out, err;
    long maxrss_kb = 0;
};

// Runs argv[0] (searched in PATH) in `cwd` with `in` on standard input and
// `env` added to the environment; collects both outputs and the exit status.
Result run(const std::vector<std::string> &argv, const std::string &cwd, const std::string &in = "",
           const std::map<std::string, std::string> &env = {}) {
    int pin[2], pout[2], perr[2];
    if (pipe(pin) != 0 || pipe(pout) != 0 || pipe(perr) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pin[0], 0);
        dup2(pout[1], 1);
        dup2(perr[1], 2);
        // The child must drop the original pipe ends once they are duplicated. If it kept its copy
        // of pin[1], its own standard input would still have a writer and never reach end of file.
        for (int fd : {pin[0], pin[1], pout[0], pout[1], perr[0], perr[1]}) close(fd);
        // _exit() ends the forked copy without running the test process's exit handlers or
        // flushing its buffered output a second time. 126 and 127 follow the shell's convention
        // for a command that cannot be run and one that is not found.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto &[k, v] : env) {
            // An empty value removes the variable from the child's environment, so this map cannot
            // be used to set a variable to the empty string.
            if (v.empty())
                unsetenv(k.c_str());
            else
                setenv(k.c_str(), v.c_str(), 1);
        }
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent gives up the child's ends. While it held pout[1] or perr[1] open, the reads below
    // would never return 0 and the loop would not finish.
    close(pin[0]);
    close(pout[1]);
    close(perr[1]);
    // A child that exits before reading all its input would otherwise kill the test process with
    // SIGPIPE; with the signal ignored, write() returns -1 and feeding stops. The setting remains
    // for the rest of the test process.
    signal(SIGPIPE, SIG_IGN);
    Result r;
    size_t written = 0;
    int wfd = pin[1];
    // With nothing to send, the input is closed at once so that the child sees end of file. From
    // here on, wfd == -1 means the input is already closed.
    if (in.empty()) {
        close(wfd);
        wfd = -1;
    }
    bool out_open = true, err_open = true;
    // Serves the three pipes in turn until both outputs have ended. Sending the whole input before
    // reading anything could hang: the child may block on a full output pipe and stop reading its
    // input.
    while (out_open || err_open) {
        pollfd fds[3] = {{pout[0], POLLIN, 0}, {perr[0], POLLIN, 0}, {wfd, POLLOUT, 0}};
        // The input pipe is the last entry on purpose: once it is closed, a count of 2 leaves it
        // out of the poll.
        poll(fds, wfd >= 0 ? 3 : 2, -1);
        char buf[65536];
        for (int i = 0; i < 2; i++) {
            bool &open = i == 0 ? out_open : err_open;
            // Any event leads to a read, not just POLLIN, because a pipe whose writer has gone may
            // report POLLHUP alone. The read then returns 0, which marks that stream as ended.
            if (!open || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0)
                open = false;
            else
                (i == 0 ? r.out : r.err).append(buf, size_t(n));
        }
        if (wfd >= 0 && fds[2].revents != 0) {
            // `written` is the offset of the next byte to send, since a write may take less than
            // it is offered. An input of 150000 bytes goes out as 65536, 65536 and 18928 when each
            // write is complete.
            const ssize_t n = write(wfd, in.data() + written, std::min<size_t>(in.size() - written, 65536));
            if (n > 0) written += size_t(n);
            // Closing after the last byte is what gives the child its end of file. A failed write,
            // as when the child has already exited, ends the feeding too and is not treated as an
            // error: the exit status and outputs tell the caller what happened.
            if (n <= 0 || written == in.size()) {
                close(wfd);
                wfd = -1;
            }
        }
    }
    // Still open when the child closed both outputs without reading all its input.
    if (wfd >= 0) close(wfd);
    close(pout[0]);
    close(perr[0]);
    int st = 0;
    rusage ru{};
    // wait4() is used instead of waitpid() because it also returns the resource usage of this one
    // child and of the descendants it waited for. On Linux ru_maxrss is in KiB, the unit that the
    // memory limits in the tests are written in.
    wait4(pid, &st, 0, &ru);
    // A child killed by a signal is kept apart from an ordinary failure: SIGSEGV, number 11, gives
    // 139, which matches none of the 0, 1 or 2 that the tests expect.
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.maxrss_kb = ru.ru_maxrss;
    return r;
}

// Runs the tool on a pseudo-terminal (its controlling terminal and its standard
// streams), answering each prompt in turn: steps[i].second is typed once the
// text steps[i].first appears after the previous answer.
Result run_on_pty_steps(const std::vector<std::string> &argv, const std::string &cwd,
                        const std::vector<std::pair<std::string, std::string>> &steps, unsigned short columns = 80) {
    int master = -1;
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = columns;
    // forkpty() makes the new terminal the child's controlling terminal and its standard input,
    // output and error, so no pipes or dup2() calls are needed. The window size is set before the
    // child starts, so the first width it asks for is already `columns`.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // execv() does not search PATH, unlike the execvp() in run(), so argv[0] must be a path to
        // the program.
        execv(args[0], args.data());
        _exit(127);
    }
    Result r;
    // `step` is the next prompt to wait for, and `seen` is the offset in r.out from which it is
    // searched. Without `seen`, a prompt text that occurs in two steps would match its first
    // appearance again and the second answer would be typed too early.
    size_t step = 0, seen = 0;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // Twenty seconds without output ends the wait, so a child stuck at an unexpected prompt
        // cannot hang the test. Closing the master afterwards hangs up the terminal; SIGHUP by
        // default ends the child, and rc becomes 129.
        if (poll(&p, 1, 20000) <= 0) break;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child has exited
        r.out.append(buf, size_t(n));
        size_t at;
        // The search covers the collected output and not just the latest read, so a prompt split
        // over two reads is still found. It is a loop because one read can bring the text for
        // several steps.
        while (step < steps.size() && (at = r.out.find(steps[step].first, seen)) != std::string::npos) {
            const std::string &typed = steps[step].second;
            EXPECT_EQ(write(master, typed.data(), typed.size()), ssize_t(typed.size()));
            // The next search starts right after the matched prompt, not at the end of what has
            // arrived, so a following prompt that came in the same read is not skipped.
            seen = at + steps[step].first.size();
            step++;
        }
    }
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// The same with one prompt to answer, or none.
Result run_on_pty(const std::vector<std::string> &argv, const std::string &cwd, const std::string &wait_for = "",
                  const std::string &typed = "", unsigned short columns = 80) {
    std::vector<std::pair<std::string, std::string>> steps;
    // An empty wait_for means that there is nothing to answer; `typed` is then ignored and the
    // child is just watched until it ends.
    if (!wait_for.empty()) steps.emplace_back(wait_for, typed);
    return run_on_pty_steps(argv, cwd, steps, columns);
}

// Gives each test a fresh directory under /tmp and deletes it afterwards. write_file() and fc()
// both work relative to dir_, as do the peer programs when run() is given dir_, so a bare name
// such as "msg" means the same file to both sides and appears identically in their output.
class ToolTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(tool().c_str(), X_OK), 0) << tool() << " is not built";
        char tmpl[] = "/tmp/flatcrypt-tool-XXXXXX";
        // mkdtemp() replaces the X characters in place, so the template has to be a writable
        // array. dir_ is assigned after the call has succeeded, which lets TearDown() know whether
        // there is a directory to delete.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // dir_ is empty when SetUp() stopped early. rm is started in "/" so that its working
        // directory is not the one being deleted.
        if (!dir_.empty()) run({"rm", "-rf", dir_}, "/");
    }
    void write_file(const std::string &name, const Bytes &data) {
        std::ofstream f(dir_ + "/" + name, std::ios::binary);
        f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    }
    // `args` is taken by value because the program's path is put in front of it. Callers therefore
    // pass just what follows "flatcrypt" on the command line.
    Result fc(std::vector<std::string> args, const std::string &in = "",
              const std::map<std::string, std::string> &env = {}) {
        args.insert(args.begin(), tool());
        return run(args, dir_, in, env);
    }
    // Files whose lengths cross the block sizes and the tool's 256 KiB chunk, and
    // names that sha256sum escapes.
    std::vector<std::string> make_files() {
        // Writing the files again restores any that a test has overwritten;
        // CheckAgreesWithCoreutils calls this a second time for that reason.
        fctest::Rng rng(81);
        const std::vector<std::pair<std::string, size_t>> files = {
            {"empty", 0},       {"one", 1},        {"block", 64},           {"b2block", 128},
            {"odd", 1001},      {"chunk", 262144}, {"chunk+1", 262145},     {"big", 700001},
            {"back\\slash", 5}, {"new\nline", 7},  {"carriage\rreturn", 9}, {"space name", 3},
        };
        std::vector<std::string> names;
        for (const auto &[name, len] : files) {
            write_file(name, rng.bytes(len));
            names.push_back(name);
        }
        return names;
    }
    std::string dir_;
};

// Output of `flatcrypt hash` against coreutils, byte for byte, names escaped alike.
TEST_F(ToolTest, HashOutputEqualsCoreutils) {
    struct Case {
        std::vector<std::string> ours, theirs;
    };
    // The two sides count digest lengths differently: our --length and -l take bytes, while b2sum
    // -l takes bits, hence 32 beside 256 and 48 beside 384.
    const std::vector<Case> cases = {
        {{"hash", "sha256"}, {"sha256sum"}},
        {{"hash", "md5"}, {"md5sum"}},
        {{"hash", "blake2b"}, {"b2sum"}},
        {{"hash", "blake2b", "--length", "32"}, {"b2sum", "-l", "256"}},
        {{"hash", "sha256", "--tag"}, {"sha256sum", "--tag"}},
        {{"hash", "sha256", "-b"}, {"sha256sum", "-b"}},
        {{"hash", "md5", "--binary", "-t"}, {"md5sum", "--binary", "-t"}},
        {{"hash", "sha256", "-z"}, {"sha256sum", "-z"}},
        {{"hash", "blake2b", "-z", "--tag", "-l", "48"}, {"b2sum", "-z", "--tag", "-l", "384"}},
        {{"hash", "sha256", "-bz"}, {"sha256sum", "-bz"}},
    };
    const auto files = make_files();
    const std::string stdin_data = "standard input\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ours[1] + " vs " + c.theirs[0]);
        std::vector<std::string> ours = c.ours, theirs = c.theirs;
        // All the files go into one command, so the comparison also covers their order, the line
        // endings and any state carried from one file to the next. The added "-" puts standard
        // input last, and both programs are fed the same bytes.
        ours.insert(ours.end(), files.begin(), files.end());
        theirs.insert(theirs.end(), files.begin(), files.end());
        ours.push_back("-");
        theirs.push_back("-");
        const Result a = fc(ours, stdin_data), b = run(theirs, dir_, stdin_data);
        // The peer is checked first and stops the test: if it refused an option, its output would
        // say nothing about ours.
        ASSERT_EQ(b.rc, 0) << b.err;
        EXPECT_EQ(a.rc, 0) << a.err;
        EXPECT_EQ(a.out, b.out);
        // No file: standard input.
        std::vector<std::string> ours_stdin = c.ours, theirs_stdin = c.theirs;
        EXPECT_EQ(fc(ours_stdin, stdin_data).out, run(theirs_stdin, dir_, stdin_data).out);
    }
}

// The digests of every hash openssl dgst knows, over the same files.
TEST_F(ToolTest, HashDigestsEqualOpensslDgst) {
    struct Case {
        std::vector<std::string> ours, theirs;
    };
    // In OpenSSL 3, MD4 is in the legacy provider. Naming a provider on the command line turns off
    // the automatic loading of the default one, so both are named. -xoflen counts bytes, as our
    // --length does, and so the numbers are equal here.
    const std::vector<Case> cases = {
        {{"sha256"}, {"-sha256"}},
        {{"md5"}, {"-md5"}},
        {{"md4"}, {"-provider", "legacy", "-provider", "default", "-md4"}},
        {{"ripemd160"}, {"-ripemd160"}},
        {{"sha3-224"}, {"-sha3-224"}},
        {{"sha3-256"}, {"-sha3-256"}},
        {{"sha3-384"}, {"-sha3-384"}},
        {{"sha3-512"}, {"-sha3-512"}},
        {{"shake128"}, {"-shake128"}},
        {{"shake256"}, {"-shake256"}},
        {{"shake256", "--length", "200"}, {"-shake256", "-xoflen", "200"}},
        {{"shake128", "--length", "1"}, {"-shake128", "-xoflen", "1"}},
        {{"blake2b"}, {"-blake2b512"}},
        {{"blake2s"}, {"-blake2s256"}},
    };
    make_files();
    // Plain names only, with no space, backslash or control character, so nothing but the digest
    // and the separator can differ. HashOutputEqualsCoreutils covers the names that need escaping.
    const std::vector<std::string> files = {"empty", "one", "b2block", "odd", "chunk+1", "big"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ours[0]);
        std::vector<std::string> ours = {"hash"}, theirs = {"openssl", "dgst", "-r"};
        ours.insert(ours.end(), c.ours.begin(), c.ours.end());
        ours.insert(ours.end(), files.begin(), files.end());
        theirs.insert(theirs.end(), c.theirs.begin(), c.theirs.end());
        theirs.insert(theirs.end(), files.begin(), files.end());
        const Result a = fc(ours), b = run(theirs, dir_);
        ASSERT_EQ(b.rc, 0) << b.err;
        ASSERT_EQ(a.rc, 0) << a.err;
        // openssl -r writes "HEX *NAME"; ours "HEX  NAME".
        std::string expected = b.out;
        // Each pass removes one " *", so the loop ends when no line has one left: "ab12 *one"
        // becomes "ab12  one".
        for (size_t p; (p = expected.find(" *")) != std::string::npos;) expected.replace(p, 2, "  ");
        EXPECT_EQ(a.out, expected);
    }
}

// The rows no command-line program knows: MD2 against Nettle, TurboSHAKE against
// the RFC 9861 vectors for the empty message (domain byte 0x1F).
TEST_F(ToolTest, HashRowsWithoutACommandLinePeer) {
    fctest::Rng rng(85);
    // 300001 bytes is more than one 262144-byte chunk, which leaves 37857 bytes for a second one.
    // The digest state must therefore survive the step between chunks.
    const Bytes msg = rng.bytes(300001);
    write_file("msg", msg);
    md2_ctx ctx;
    nettle_md2_init(&ctx);
    nettle_md2_update(&ctx, msg.size(), msg.data());
    uint8_t md2[16];
    nettle_md2_digest(&ctx, sizeof md2, md2);
    EXPECT_EQ(fc({"hash", "md2", "msg"}).out, fctest::hex(md2, 16) + "  msg\n");

    write_file("empty", {});
    EXPECT_EQ(
        fc({"hash", "turboshake128", "--length", "64", "empty"}).out,
        "1e415f1c5983aff2169217277d17bb538cd945a397ddec541f1ce41af2c1b74c3e8ccae2a4dae56c84a04c2385c03c15e8193bdf5873"
        "7363321691c05462c8df  empty\n");
    // No --length is given here, so the 128 hex digits also fix the default output of
    // turboshake256 at 64 bytes.
    EXPECT_EQ(
        fc({"hash", "turboshake256", "empty"}).out,
        "367a329dafea871c7802ec67f905ae13c57695dc2c6663c61035f59a18f8e7db11edc0e12e91ea60eb6b32df06dd7f002fbafabb6e13ec"
        "1cc20d995547600db0  empty\n");
}

// --check against sha256sum/md5sum/b2sum --check on good, tampered, missing and malformed lists.
TEST_F(ToolTest, CheckAgreesWithCoreutils) {
    const auto files = make_files();
    struct Prog {
        std::string alg, program;
    };
    for (const Prog &p : std::vector<Prog>{{"sha256", "sha256sum"}, {"md5", "md5sum"}, {"blake2b", "b2sum"}}) {
        SCOPED_TRACE(p.program);
        std::vector<std::string> make = {p.program};
        make.insert(make.end(), files.begin(), files.end());
        const Result list = run(make, dir_);
        ASSERT_EQ(list.rc, 0);
        std::string tampered_digest = list.out;
        // "  one" is first found on the line of the file `one`, and the character before it is the
        // digest's last digit. The flip turns 4 into 5, but it turns a into a backquote and f into
        // g, which are not hex digits; the line is then malformed instead of mismatched. Either
        // way both programs read the same text.
        tampered_digest[tampered_digest.find("  one") - 1] ^= 1;  // flip the last hex digit of one line
        // The zeros have the digest's width in hex digits: 32 for MD5, 64 for SHA-256 and 128 for
        // BLAKE2b. The line is thus well formed, and the one thing wrong with it is the file that
        // does not exist.
        std::string missing = list.out +
                              std::string(p.alg == "md5"      ? 32
                                          : p.alg == "sha256" ? 64
                                                              : 128,
                                          '0') +
                              "  no-such-file\n";
        std::string malformed = list.out + "this is not a checksum line\n";
        std::map<std::string, std::string> lists = {
            {"good", list.out}, {"digest", tampered_digest}, {"missing", missing}, {"malformed", malformed}};
        std::string tagged = run({p.program, "--tag", "odd", "big"}, dir_).out;
        lists["tagged"] = tagged;
        for (const auto &[what, text] : lists) {
            write_file("list-" + what, Bytes(text.begin(), text.end()));
            // Five lists with four option sets make 20 comparisons for each program. The empty set
            // stands for the plain --check.
            for (const std::vector<std::string> &opts :
                 std::vector<std::vector<std::string>>{{}, {"--quiet"}, {"--status"}, {"--strict"}}) {
                SCOPED_TRACE(what + (opts.empty() ? "" : " " + opts[0]));
                std::vector<std::string> ours = {"hash", p.alg, "--check"}, theirs = {p.program, "--check"};
                ours.insert(ours.end(), opts.begin(), opts.end());
                theirs.insert(theirs.end(), opts.begin(), opts.end());
                ours.push_back("list-" + what);
                theirs.push_back("list-" + what);
                const Result a = fc(ours), b = run(theirs, dir_);
                EXPECT_EQ(a.rc, b.rc) << a.err;
                EXPECT_EQ(a.out, b.out);
                // Just the presence of messages is compared here, since each program puts its own
                // name in front. CheckLineFormsAndOptionsAgreeWithCoreutils compares the wording.
                EXPECT_EQ(a.err.empty(), b.err.empty()) << a.err << " / " << b.err;
            }
        }
        // A list that cannot be read is reported and the next list still checked.
        const Result absent = fc({"hash", p.alg, "-c", "no-such-list", "list-good"});
        EXPECT_EQ(absent.rc, 1);
        EXPECT_EQ(absent.out, run({p.program, "-c", "list-good"}, dir_).out);
        EXPECT_NE(absent.err.find("no-such-list: No such file or directory"), std::string::npos) << absent.err;
        // A changed file fails its line.
        write_file("odd", Bytes(1001, 7));
        write_file("list-good", Bytes(list.out.begin(), list.out.end()));
        const Result changed = fc({"hash", p.alg, "-c", "list-good"});
        EXPECT_EQ(changed.rc, 1);
        EXPECT_NE(changed.out.find("odd: FAILED\n"), std::string::npos);
        EXPECT_NE(changed.err.find("1 computed checksum did NOT match"), std::string::npos) << changed.err;
        // Puts `odd` back before the next program. If it still held the 1001 sevens, the next list
        // would be made from them, overwriting the file would change nothing, and the expected
        // "odd: FAILED" would not appear.
        make_files();
    }
}

// Fixes the meaning of the exit codes: 2 for a wrong command line, 1 for a request that was
// understood but failed, 0 for success. Each failing case must also leave standard output empty,
// so a script that reads it cannot take an error for a digest.
TEST_F(ToolTest, ExitCodesAndMessages) {
    write_file("f", Bytes(10, 1));
    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string err;  // expected in standard error
        std::map<std::string, std::string> env = {};
    };
    // Each text is looked for as a part of standard error, so the words around it may change. The
    // file f has 10 bytes, which is the 10 in the poly1305 message. The two rows with
    // FLATCRYPT_LIB_DIR run the same command, once for the missing function's name and once for
    // the directory searched.
    const std::vector<Case> cases = {
        {{"nonsense"}, 2, "unknown command 'nonsense'"},
        {{}, 2, "usage: flatcrypt"},
        {{"hash", "sha1024", "f"}, 2, "unknown algorithm 'sha1024'"},
        {{"hash", "sha256", "--length", "16", "f"}, 2, "fixed length"},
        {{"hash", "blake2b", "--length", "65", "f"}, 2, "out of range"},
        {{"hash", "shake128", "--length", "x", "f"}, 2, "invalid length 'x'"},
        {{"hash", "sha256", "--bogus"}, 2, "unrecognized option '--bogus'"},
        {{"hash", "sha256", "-x"}, 2, "invalid option -- 'x'"},
        {{"hash", "sha256", "--s", "f"}, 2, "ambiguous option '--s'; possibilities: '--strict' '--status'"},
        {{"hash", "sha256", "--check=yes", "f"}, 2, "option '--check' doesn't allow an argument"},
        {{"hash", "sha256", "f", "--length"}, 2, "option '--length' requires an argument"},
        {{"hash", "sha256", "-cl"}, 2, "option requires an argument -- 'l'"},
        {{"hash", "sha256", "--key-file", "f", "f"}, 2, "sha256 takes no key"},
        {{"hash", "sha256", "nowhere"}, 1, "nowhere: No such file or directory"},
        {{"hash", "sha256", "."}, 1, ".: Is a directory"},
        {{"hash", "sha256", "f"}, 1, "'sha256_hash'", {{"FLATCRYPT_LIB_DIR", "/nonexistent-dir"}}},
        {{"hash", "sha256", "f"}, 1, "searched /nonexistent-dir", {{"FLATCRYPT_LIB_DIR", "/nonexistent-dir"}}},
        {{"mac", "hmac-sha256", "f"}, 2, "needs --key-file"},
        {{"mac", "hmac-sha256", "--key", "secret", "f"}, 2, "not accepted"},
        {{"mac", "poly1305", "--key-file", "f", "f"}, 1, "exactly 32 bytes, this one has 10"},
        {{"kdf", "pbkdf2", "--salt", "s", "--password", "pw", "--iterations", "1"}, 2, "not accepted"},
        {{"kdf", "pbkdf2", "--salt", "s", "--password-file", "f"}, 2, "needs --iterations"},
        {{"kdf", "scrypt", "--salt", "s", "-N", "1000", "--password-file", "f"}, 2, "power of two"},
        {{"kdf", "scrypt", "--password-file", "f"}, 2, "missing the salt"},
        {{"kdf", "argon2", "--salt", "s"}, 2, "unknown function in argument 2: pbkdf2 or scrypt"},
        {{"bench", "--bench", "/nonexistent/flatcrypt-bench"}, 1, "/nonexistent/flatcrypt-bench"},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const auto &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Result r = fc(c.args, "", c.env);
        EXPECT_EQ(r.rc, c.rc) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Output that cannot be written is a failure, as in coreutils.
    const Result full = run({"sh", "-c", "'" + tool() + "' hash sha256 f > /dev/full"}, dir_);
    EXPECT_EQ(full.rc, 1);
    EXPECT_NE(full.err.find("write error"), std::string::npos) << full.err;
    for (const std::string cmd : {"hash", "mac", "kdf", "bench", "selftest"}) {
        const Result r = fc({cmd, "--help"});
        EXPECT_EQ(r.rc, 0) << cmd;
        // rfind() with position 0 can match only at the start of the string, so this tests a
        // prefix: the help must go to standard output and begin with the usage line of that very
        // command.
        EXPECT_EQ(r.out.rfind("usage: flatcrypt " + cmd, 0), 0u) << r.out;
    }
}

std::string hex_of(const uint8_t *p, size_t n) { return fctest::hex(p, n); }

// Each round draws a new message and new keys, computes the tag in this process with OpenSSL or
// libsodium, and expects the tool to print the same tag in the "HEX  NAME" form that the hash
// command uses.
TEST_F(ToolTest, MacsEqualPeers) {
    fctest::Rng rng(82);
    // sodium_init() returns 1 when the library is already set up and -1 on failure, so both 0 and
    // 1 are accepted.
    ASSERT_EQ(sodium_init() >= 0, true);
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        const Bytes msg = rng.bytes(rng.below(300000));
        write_file("msg", msg);
        // HMAC: any key length, including longer than the 64-byte block.
        const Bytes hkey = rng.bytes(rng.range(1, 100));
        write_file("hkey", hkey);
        for (const auto &[alg, md] : std::vector<std::pair<std::string, const EVP_MD *>>{{"hmac-sha256", EVP_sha256()},
                                                                                         {"hmac-md5", EVP_md5()}}) {
            // 32 bytes hold the longer of the two tags. HMAC() sets len to 32 for SHA-256 and 16
            // for MD5, and only that many bytes are turned into hex.
            uint8_t tag[32];
            unsigned len = 0;
            HMAC(md, hkey.data(), int(hkey.size()), msg.data(), msg.size(), tag, &len);
            EXPECT_EQ(fc({"mac", alg, "--key-file", "hkey", "msg"}).out, hex_of(tag, len) + "  msg\n") << alg;
        }
        // Poly1305: a 32-byte one-time key, given on standard input.
        const Bytes pkey = rng.bytes(32);
        uint8_t ptag[16];
        // crypto_onetimeauth() is libsodium's Poly1305. The key takes up the tool's standard input
        // in this case, so the message has to come from a named file.
        crypto_onetimeauth(ptag, msg.data(), msg.size(), pkey.data());
        EXPECT_EQ(fc({"mac", "poly1305", "--key-file", "-", "msg"}, std::string(pkey.begin(), pkey.end())).out,
                  hex_of(ptag, 16) + "  msg\n");
        // Keyed BLAKE2b with lengths libsodium accepts.
        const Bytes bkey = rng.bytes(rng.range(16, 64));
        const size_t blen = rng.range(16, 64);
        write_file("bkey", bkey);
        uint8_t btag[64];
        crypto_generichash(btag, blen, msg.data(), msg.size(), bkey.data(), bkey.size());
        const std::string want = hex_of(btag, blen) + "  msg\n";
        EXPECT_EQ(fc({"mac", "blake2b", "--key-file", "bkey", "--length", std::to_string(blen), "msg"}).out, want);
        EXPECT_EQ(fc({"hash", "blake2b", "--key-file", "bkey", "--length", std::to_string(blen), "msg"}).out, want);
    }
}

TEST_F(ToolTest, KdfsEqualOpenssl) {
    fctest::Rng rng(83);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        // The password is random bytes, not text, and may contain zero bytes. Lengths are
        // therefore passed along explicitly, and the salt reaches the tool as hex because a
        // command-line argument cannot contain a zero byte.
        const Bytes pw = rng.bytes(rng.range(0, 80)), salt = rng.bytes(rng.range(1, 40));
        const size_t len = rng.range(1, 80);
        write_file("pw", pw);
        std::string pw_line(pw.begin(), pw.end());
        pw_line += "\n";  // a final newline is not part of the password
        const std::string salt_hex = fctest::hex(salt);
        for (const auto &[hash, md] :
             std::vector<std::pair<std::string, const EVP_MD *>>{{"sha256", EVP_sha256()}, {"md5", EVP_md5()}}) {
            const int iterations = int(rng.range(1, 3000));
            Bytes dk(len);
            PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(pw.data()), int(pw.size()), salt.data(), int(salt.size()),
                              iterations, md, int(len), dk.data());
            const std::vector<std::string> args = {"kdf",          "pbkdf2",
                                                   "--hash",       hash,
                                                   "--iterations", std::to_string(iterations),
                                                   "--salt-hex",   salt_hex,
                                                   "--length",     std::to_string(len)};
            // Appends a password source to the common arguments, so the file and the standard
            // input forms differ in nothing else and must both give the key that OpenSSL derived.
            auto with = [&](std::vector<std::string> extra) {
                std::vector<std::string> a = args;
                a.insert(a.end(), extra.begin(), extra.end());
                return a;
            };
            EXPECT_EQ(fc(with({"--password-file", "pw"})).out, fctest::hex(dk) + "\n") << hash;
            EXPECT_EQ(fc(with({"--password-stdin"}), pw_line).out, fctest::hex(dk) + "\n") << hash;
        }
        // scrypt requires N to be a power of two, so the random number is used as a shift count: a
        // count of 3 gives N = 8.
        const uint64_t n = uint64_t(1) << rng.range(1, 8);
        const uint64_t r = rng.range(1, 4), p = rng.range(1, 3);
        Bytes dk(len);
        // The 0 before the output buffer leaves OpenSSL's own memory limit in force. The
        // parameters here stay far below it: N = 256 with r = 4 needs 128 * 4 * 256 bytes, or 128
        // KiB, for its table.
        ASSERT_EQ(EVP_PBE_scrypt(reinterpret_cast<const char *>(pw.data()), pw.size(), salt.data(), salt.size(), n, r,
                                 p, 0, dk.data(), len),
                  1);
        EXPECT_EQ(
            fc({"kdf", "scrypt", "-N", std::to_string(n), "-r", std::to_string(r), "-p", std::to_string(p),
                "--salt-file", "pw", "--salt-hex", salt_hex, "--length", std::to_string(len), "--password-file", "pw"})
                .rc,
            2);  // two salts
        EXPECT_EQ(fc({"kdf", "scrypt", "-N", std::to_string(n), "-r", std::to_string(r), "-p", std::to_string(p),
                      "--salt-hex", salt_hex, "--length", std::to_string(len), "--password-file", "pw"})
                      .out,
                  fctest::hex(dk) + "\n");
    }
}

// With no password source the tool asks on the terminal with echo off.
TEST_F(ToolTest, PasswordPromptDoesNotEcho) {
    const std::string secret = "correct horse battery";
    // The answer is typed only after the prompt has appeared. Sent earlier, it could reach the
    // terminal before the tool turns echo off, and the terminal itself would show it.
    const Result r = run_on_pty({tool(), "kdf", "pbkdf2", "--iterations", "5", "--salt", "NaCl", "--length", "20"},
                                dir_, "Password: ", secret + "\n");
    EXPECT_EQ(r.rc, 0) << r.out;
    uint8_t dk[20];
    PKCS5_PBKDF2_HMAC(secret.data(), int(secret.size()), reinterpret_cast<const uint8_t *>("NaCl"), 4, 5, EVP_sha256(),
                      20, dk);
    // The terminal merges the prompt, the echo and the result into one stream, so the key is
    // searched for within it. The check after it uses a word from the middle of the password,
    // which also catches an echo that starts late.
    EXPECT_NE(r.out.find(fctest::hex(dk, 20)), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("horse"), std::string::npos) << "the password was echoed: " << r.out;
}

// Above 64 MiB on a terminal a progress bar is drawn on standard error and erased;
// a pipe or a small file never gets one. Memory stays flat whatever the size.
TEST_F(ToolTest, ProgressBarAndFlatMemory) {
    const std::string big = dir_ + "/sparse";
    {
        const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate() extends the empty file with a hole, so 65 MiB take almost no disk space and
        // read back as zeros. The size is above the 64 MiB threshold, and the 3 extra bytes make
        // the file end inside a chunk; the bar still shows 65 MiB.
        ASSERT_EQ(ftruncate(fd, (65 << 20) + 3), 0);
        close(fd);
    }
    write_file("small", Bytes(1000, 1));
    const std::string want = run({"sha256sum", "sparse"}, dir_).out;

    const Result tty = run_on_pty({tool(), "hash", "sha256", "sparse"}, dir_);
    EXPECT_EQ(tty.rc, 0);
    EXPECT_NE(tty.out.find("] 100% 65/65 MiB"), std::string::npos) << tty.out;
    // "\r\033[K" returns to the first column and clears the line. The digest must follow it
    // directly, or remains of the bar would stay beside it. The last character of `want`, its
    // newline, is left out because the terminal turns it into "\r\n".
    EXPECT_NE(tty.out.find("\r\033[K" + want.substr(0, want.size() - 1)), std::string::npos) << "bar not erased";

    const Result quiet = run_on_pty({tool(), "hash", "sha256", "--no-progress", "sparse"}, dir_);
    // The percent sign serves as the mark of the bar: neither a digest line nor these file names
    // contain one.
    EXPECT_EQ(quiet.out.find('%'), std::string::npos) << quiet.out;
    const Result small = run_on_pty({tool(), "hash", "sha256", "small"}, dir_);
    EXPECT_EQ(small.out.find('%'), std::string::npos) << small.out;

    const Result piped = fc({"hash", "sha256", "sparse"});
    EXPECT_EQ(piped.out, want);
    EXPECT_TRUE(piped.err.empty()) << piped.err;
#ifndef FLATCRYPT_SANITIZE
    // 16 MiB for a 65 MiB file rules out holding the file in memory. Sanitizer builds are excluded
    // because their bookkeeping alone raises the peak.
    EXPECT_LT(piped.maxrss_kb, 16 * 1024) << "peak resident memory hashing 65 MiB";
#endif
}

// The table and chart come from the benchmark program's JSON; a stand-in program
// writes known figures, then the real one runs one row when it is built.
TEST_F(ToolTest, BenchTableAndSvg) {
    const std::string fake = dir_ + "/fake-bench";
    {
        std::ofstream f(fake);
        f << "#!/bin/sh\n"
             "for a in \"$@\"; do case \"$a\" in --benchmark_out=*) out=\"${a#--benchmark_out=}\";; esac; done\n"
             "cat > \"$out\" <<'JSON'\n"
             "{\"context\": {}, \"benchmarks\": [\n"
             " {\"name\": \"sha256_16k/flatcrypt\", \"run_type\": \"iteration\", \"bytes_per_second\": 4.0e8},\n"
             " {\"name\": \"sha256_16k/openssl\", \"run_type\": \"iteration\", \"bytes_per_second\": 1.6e9},\n"
             " {\"name\": \"sha256_16k/libsodium\", \"run_type\": \"iteration\", \"bytes_per_second\": 2.0e8},\n"
             " {\"name\": \"aes_ctr/flatcrypt/manual_time\", \"run_type\": \"iteration\", \"bytes_per_second\": "
             "3.0e9},\n"
             " {\"name\": \"aes_ctr/openssl/manual_time\", \"run_type\": \"iteration\", \"bytes_per_second\": 2.0e9},\n"
             " {\"name\": \"broken/flatcrypt\", \"run_type\": \"iteration\", \"error_occurred\": true},\n"
             " {\"name\": \"lonely/openssl\", \"run_type\": \"iteration\", \"bytes_per_second\": 1.0}\n"
             "]}\n"
             "JSON\n";
    }
    // The script must be executable, and the block above has already closed it: Linux refuses to
    // execute a file that is still open for writing.
    chmod(fake.c_str(), 0755);
    const Result r = fc({"bench", "--quick", "--bench", fake, "--svg", "chart.svg"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("sha256_16k"), std::string::npos);
    EXPECT_NE(r.out.find("openssl"), std::string::npos);
    // A ratio is flatcrypt's speed divided by the peer's, so above 1 means that flatcrypt is
    // faster: 4.0e8 / 1.6e9 = 0.25, 4.0e8 / 2.0e8 = 2.00 and 3.0e9 / 2.0e9 = 1.50.
    const std::map<std::string, std::string> ratios = {
        {"sha256_16k openssl", "0.25"}, {"sha256_16k libsodium", "2.00"}, {"aes_ctr openssl", "1.50"}};
    std::ifstream f(dir_ + "/chart.svg");
    // The extra parentheses around the first iterator are needed: without them C++ would read this
    // line as the declaration of a function.
    const std::string svg((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    for (const auto &[row, ratio] : ratios) {
        const std::string group = row.substr(0, row.find(' ')), peer = row.substr(row.find(' ') + 1);
        // One table line per group and peer, ending in the ratio.
        bool found = false;
        // Walks the table line by line. A line counts when it starts with the group and has the
        // peer as a word of its own, and the ratio must be its very last text. If several lines
        // counted, the last of them would decide.
        for (size_t s = 0, e; (e = r.out.find('\n', s)) != std::string::npos; s = e + 1) {
            const std::string line = r.out.substr(s, e - s);
            if (line.rfind(group + " ", 0) == 0 && line.find(" " + peer + " ") != std::string::npos)
                found =
                    line.size() >= ratio.size() && line.compare(line.size() - ratio.size(), ratio.size(), ratio) == 0;
        }
        EXPECT_TRUE(found) << row << " " << ratio << " in\n" << r.out;
        EXPECT_NE(svg.find(group + " vs " + peer + "</text>"), std::string::npos) << row;
        EXPECT_NE(svg.find("data-ratio=\"" + ratio + "\""), std::string::npos) << row;
    }
    const Result md = fc({"bench", "--bench", fake, "--markdown"});
    // MB here means 10^6 bytes: 4.0e8 bytes per second is shown as 400.0 MB/s, not as 381.5.
    EXPECT_NE(md.out.find("\n| sha256_16k | 400.0 MB/s | openssl | 1600.0 MB/s | 0.25 |\n"), std::string::npos)
        << md.out;
    // A group whose flatcrypt row failed and a group that has only a peer's row offer no ratio, so
    // neither may appear in the chart.
    EXPECT_EQ(svg.find("broken"), std::string::npos);
    EXPECT_EQ(svg.find("lonely"), std::string::npos);

    const std::string real = exe_dir() + "/../bin/flatcrypt-bench";
    if (access(real.c_str(), X_OK) != 0) GTEST_SKIP() << real << " is not built (sanitizer builds have no bench)";
    const Result live = fc({"bench", "--quick", "--filter", "^md5_64/"});
    EXPECT_EQ(live.rc, 0) << live.err;
    EXPECT_NE(live.out.find("md5_64"), std::string::npos) << live.out;
}

// The coreutils programs' stderr with our program name: "sha256sum: X" and
// "flatcrypt: X" (or "flatcrypt hash: X" for usage errors) compare after it.
std::string as_peer(std::string err, const std::string &ours, const std::string &peer) {
    // The search goes on after the inserted name, so the replacement is not examined again and the
    // loop ends even if `peer` contained `ours`.
    for (size_t p = 0; (p = err.find(ours, p)) != std::string::npos; p += peer.size())
        err.replace(p, ours.size(), peer);
    return err;
}

// Lines of a checksum list in every form the coreutils tools read (and some they
// refuse), mixed at random, checked by both programs with random options: the
// same stdout, the same stderr after the program name, the same exit status.
TEST_F(ToolTest, CheckLineFormsAndOptionsAgreeWithCoreutils) {
    struct Prog {
        std::string alg, program, tag;
        std::vector<std::string> lengths;  // extra digest lengths (b2sum -l), bits
    };
    // The lengths for b2sum are in bits and appear in the tag, as in BLAKE2b-256. The entry 8
    // gives a digest of one byte, two hex digits, the shortest that b2sum makes.
    const std::vector<Prog> progs = {{"sha256", "sha256sum", "SHA256", {}},
                                     {"md5", "md5sum", "MD5", {}},
                                     {"blake2b", "b2sum", "BLAKE2b", {"256", "8"}}};
    fctest::Rng rng(17);
    // `missing` is never written to disk, and "-" names standard input. The others need escaping,
    // contain a space, or contain parentheses, which also delimit the name in the tagged form.
    const std::vector<std::string> names = {"f1",        "f2",          "with space", "par(en)s",
                                            "new\nline", "back\\slash", "missing",    "-"};
    for (const std::string &n : names)
        if (n != "missing" && n != "-") write_file(n, rng.bytes(rng.range(0, 3000)));
    for (const Prog &p : progs) {
        SCOPED_TRACE(p.program);
        // Digests from the peer itself: name -> (bits -> hex); "-" is the empty input.
        std::map<std::string, std::map<std::string, std::string>> digests;
        std::vector<std::string> all_lengths = {""};
        all_lengths.insert(all_lengths.end(), p.lengths.begin(), p.lengths.end());
        for (const std::string &bits : all_lengths) {
            for (const std::string &n : names) {
                std::vector<std::string> cmd = {p.program};
                if (!bits.empty()) cmd.insert(cmd.end(), {"-l", bits});
                // `missing` borrows the digest of f1, so a line that names it is well formed and
                // fails only because the file cannot be opened.
                cmd.push_back(n == "missing" ? "f1" : n);
                const Result r = run(cmd, dir_);
                ASSERT_EQ(r.rc, 0) << r.err;
                // coreutils puts a backslash in front of the digest when it has escaped the name.
                // It is skipped here, so that the map holds bare hex and the line builder can add
                // the backslash itself.
                const size_t start = r.out[0] == '\\' ? 1 : 0;
                digests[n][bits] = r.out.substr(start, r.out.find(' ') - start);
            }
        }
        for (int round = 0; round < 80; round++) {
            SCOPED_TRACE(round);
            // Builds one random line: picks a name and a digest length, may damage or capitalise
            // the digest, may escape the name, and then sets the parts out in one of the forms
            // below. Expected results are not computed here; the peer's reaction to the same text
            // is the expectation.
            auto line = [&]() -> std::string {
                const std::string name = names[rng.below(names.size())];
                const std::string bits = all_lengths[rng.below(all_lengths.size())];
                std::string hex = digests[name][bits];
                if (rng.below(5) == 0) hex[rng.below(hex.size())] ^= 1;  // 0<->1, a<->`, ...: a mismatch or a misformat
                if (rng.below(6) == 0)
                    for (char &c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
                // Names with a newline or a backslash must be escaped to fit on one line. Now and
                // then a name that needs no escape gets the leading backslash too, a form that the
                // programs also have to read alike.
                const bool esc = name.find_first_of("\n\\") != std::string::npos || rng.below(8) == 0;
                std::string shown;
                for (char c : name)
                    shown += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
                if (!esc) shown = name;
                const std::string bs = esc ? "\\" : "";
                const std::string tag = p.tag + (bits.empty() ? "" : "-" + bits);
                std::string l;
                // Cases 0 to 6 vary the blanks around digest and name, 7 to 11 are tagged lines
                // with varied spacing around the parentheses and the equals sign, 12 and 13 are a
                // comment and an empty line, and the rest are damaged. Case 15 cuts one byte off
                // the digest, so a BLAKE2b-8 line keeps no digest at all.
                switch (rng.below(17)) {
                    case 0: l = bs + hex + "  " + shown; break;
                    case 1: l = bs + hex + " *" + shown; break;
                    case 2: l = bs + hex + " " + shown; break;  // BSD `md5 -r`
                    case 3: l = "  " + bs + hex + "  " + shown; break;
                    case 4: l = "\t" + bs + hex + "  " + shown; break;
                    case 5: l = bs + hex + "\t" + shown; break;
                    case 6: l = bs + hex + "\t " + shown; break;
                    case 7: l = bs + tag + " (" + shown + ") = " + hex; break;
                    case 8: l = bs + tag + "(" + shown + ")= " + hex; break;
                    case 9: l = bs + tag + " (" + shown + ") =" + hex; break;
                    case 10: l = bs + tag + "(" + shown + ")=" + hex; break;
                    case 11: l = " " + bs + tag + " (" + shown + ")\t=\t" + hex; break;
                    case 12: l = "# a comment"; break;
                    case 13: l = ""; break;
                    case 14: l = bs + hex + "  " + shown + " "; break;  // the trailing blank is part of the name
                    case 15: l = bs + hex.substr(0, hex.size() - 2) + "  " + shown; break;
                    default: l = "not a checksum line"; break;
                }
                // A carriage return before the newline, as in lists written on Windows.
                if (rng.below(10) == 0) l += "\r";
                return l;
            };
            auto list = [&] {
                std::string text;
                for (size_t i = 0, n = rng.range(1, 6); i < n; i++) text += line() + "\n";
                if (rng.below(5) == 0) text.pop_back();  // no final newline
                return text;
            };
            // Options land at random positions because their order matters: in coreutils --quiet,
            // --status and --warn cancel one another, so the last one given counts. An index of
            // opts.size() puts the option at the end.
            std::vector<std::string> opts;
            for (const char *o : {"--quiet", "--status", "--strict", "-w", "--warn", "--ignore-missing"})
                if (rng.below(4) == 0) opts.insert(opts.begin() + long(rng.below(opts.size() + 1)), o);
            std::vector<std::string> lists = {"list1"};
            {
                const std::string t = list();
                write_file("list1", Bytes(t.begin(), t.end()));
            }
            std::string in;
            // list1 is checked in every round, list2 and a list on standard input only in some.
            // The "-" may land before, between or after the files, so the state kept from one list
            // to the next and the final exit status are compared as well.
            if (rng.below(3) == 0) {
                const std::string t = list();
                write_file("list2", Bytes(t.begin(), t.end()));
                lists.push_back("list2");
            }
            if (rng.below(4) == 0) {
                in = list();  // a list on standard input, where a "-" line is refused
                lists.insert(lists.begin() + long(rng.below(lists.size() + 1)), "-");
            }
            std::vector<std::string> ours = {"hash", p.alg, "-c"}, theirs = {p.program, "-c"};
            ours.insert(ours.end(), opts.begin(), opts.end());
            theirs.insert(theirs.end(), opts.begin(), opts.end());
            ours.insert(ours.end(), lists.begin(), lists.end());
            theirs.insert(theirs.end(), lists.begin(), lists.end());
            const Result a = fc(ours, in), b = run(theirs, dir_, in);
            std::string shown_lists;
            for (const std::string &l : lists) {
                std::ifstream f(dir_ + "/" + l);
                // The generated lists become part of any failure message. Without them a mismatch
                // could not be understood, since the inputs are random. The text for "-" comes
                // from `in`, as there is no such file.
                shown_lists += "--- " + l + "\n" + (l == "-" ? in : std::string(std::istreambuf_iterator<char>(f), {}));
            }
            SCOPED_TRACE(shown_lists);
            EXPECT_EQ(a.rc, b.rc);
            EXPECT_EQ(a.out, b.out);
            EXPECT_EQ(as_peer(a.err, "flatcrypt: ", p.program + ": "), b.err);
            // Stops at the first round that differs, so one set of lists is reported instead of a
            // long run of failures with the same cause.
            if (HasFailure()) return;
        }
    }
}

// The hashing-mode options and the refusals of the coreutils tools: the same
// words after the program name. A usage error exits 2 here, where coreutils
// uses 1 (our exit statuses keep 2 for a wrong command line).
TEST_F(ToolTest, OptionRefusalsAsCoreutils) {
    write_file("f", Bytes(100, 3));
    // f holds 100 equal bytes and is not a checksum list, but that must not matter: the refusal
    // has to come from the combination of options, before the file is judged.
    const std::vector<std::vector<std::string>> refused = {
        {"--tag", "-c", "f"}, {"-z", "-c", "f"},         {"-b", "-c", "f"},         {"-t", "--check", "f"},
        {"--tag", "-t", "f"}, {"--quiet", "f"},          {"--status", "f"},         {"-w", "f"},
        {"--strict", "f"},    {"--ignore-missing", "f"}, {"--warn", "--quiet", "f"}};
    for (const auto &args : refused) {
        std::string line;
        for (const auto &a : args) line += a + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> ours = {"hash", "sha256"}, theirs = {"sha256sum"};
        ours.insert(ours.end(), args.begin(), args.end());
        theirs.insert(theirs.end(), args.begin(), args.end());
        const Result a = fc(ours), b = run(theirs, dir_);
        EXPECT_EQ(b.rc, 1);
        EXPECT_EQ(a.rc, 2);
        EXPECT_EQ(a.out, b.out);
        // coreutils prints its whole --help after some of these; the first line is the message.
        EXPECT_EQ(as_peer(a.err.substr(0, a.err.find('\n')), "flatcrypt hash: ", "sha256sum: "),
                  b.err.substr(0, b.err.find('\n')));
    }
}

// Reads the expected version out of CMakeLists.txt, so a new release needs no change here; the
// test fails if the program was built with another number.
TEST_F(ToolTest, VersionIsTheProjectVersion) {
    std::ifstream cmake(std::string(FLATCRYPT_SOURCE_DIR) + "/CMakeLists.txt");
    const std::string text((std::istreambuf_iterator<char>(cmake)), std::istreambuf_iterator<char>());
    const auto at = text.find("project(flatcrypt VERSION ");
    ASSERT_NE(at, std::string::npos);
    const size_t from = at + std::strlen("project(flatcrypt VERSION ");
    // The version ends at the next space, so a line "project(flatcrypt VERSION 1.2.3 LANGUAGES
    // CXX)" gives 1.2.3. Something separated by a space must keep following the number in that
    // line.
    const std::string version = text.substr(from, text.find(' ', from) - from);
    ASSERT_FALSE(version.empty());
    // The option has to work without a command, after a command, after a command's operand, and in
    // a shortened spelling.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--version"}, {"hash", "--version"}, {"kdf", "scrypt", "--version"}, {"mac", "--vers"}}) {
        const Result r = fc(args);
        EXPECT_EQ(r.rc, 0) << args[0];
        EXPECT_EQ(r.out, "flatcrypt " + version + "\n") << args[0];
    }
}

// 256 MiB through HMAC-SHA256 from a pipe, in flat memory, with the tag that
// `openssl mac` gives the same bytes.
TEST_F(ToolTest, MacStreamsLargeInputInFlatMemory) {
    // Written a chunk at a time: the test process stays small, since a child's peak
    // memory counts what it shared with its parent when it was forked.
    {
        std::ofstream f(dir_ + "/big", std::ios::binary);
        // 2^17 words of 8 bytes are 1 MiB, written 256 times. The same buffer is refilled for each
        // pass.
        std::vector<uint64_t> chunk(1 << 17);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < 256; i++) {
            // A xorshift generator, fast and the same on every run. Its state must not start at
            // zero, because shifts and exclusive-ors of zero stay zero.
            for (uint64_t &w : chunk) w = (x ^= x << 13, x ^= x >> 7, x ^= x << 17);
            f.write(reinterpret_cast<const char *>(chunk.data()), std::streamsize(chunk.size() * 8));
        }
        ASSERT_TRUE(f.good());
    }
    fctest::Rng rng(256);
    const Bytes key = rng.bytes(37);
    write_file("key", key);
    const Result peer = run(
        {"openssl", "mac", "-digest", "SHA256", "-macopt", "hexkey:" + fctest::hex(key), "-in", dir_ + "/big", "HMAC"},
        dir_);
    ASSERT_EQ(peer.rc, 0) << peer.err;
    // Keeps the first line and lowers its case, since `openssl mac` prints its tag in capital hex
    // digits. The size check below catches an output in some other layout before it is compared.
    std::string want = peer.out.substr(0, peer.out.find_first_of("\r\n"));
    for (char &c : want) c = char(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(want.size(), 64u) << peer.out;
    // Through a pipe, as `cat big | flatcrypt mac ...`; the shell reports the
    // largest peak of the processes it waited for.
    const Result r = run({"sh", "-c", "cat big | '" + tool() + "' mac hmac-sha256 --key-file key"}, dir_);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, want + "  -\n");
#ifndef FLATCRYPT_SANITIZE
    EXPECT_LT(r.maxrss_kb, 16 * 1024) << "peak resident memory of a 256 MiB HMAC";
#endif
    const Result file = fc({"mac", "hmac-sha256", "-k", "key", "big"});
    EXPECT_EQ(file.out, want + "  big\n");
#ifndef FLATCRYPT_SANITIZE
    EXPECT_LT(file.maxrss_kb, 16 * 1024) << "peak resident memory of a 256 MiB HMAC";
#endif
}

// A file cut shorter while it is read: a message and exit 1, never a signal.
TEST_F(ToolTest, FileShrinkingWhileReadIsAnError) {
    const std::string path = dir_ + "/shrinks";
    {
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // 4 GiB, the 4294967296 in the message expected at the end. The off_t cast comes before
        // the shift because 4 << 30 does not fit in an int.
        ASSERT_EQ(ftruncate(fd, off_t(4) << 30), 0);  // sparse: reads of zeros, seconds to digest
        close(fd);
    }
    write_file("key", Bytes(32, 9));
    const std::string err_path = dir_ + "/err";
    // Forks by itself instead of using run(), which returns only when the child has ended; this
    // test has to act while the tool is still reading. Standard error goes to a file, so the
    // parent has no pipe to drain meanwhile.
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(err_path.c_str(), O_CREAT | O_WRONLY, 0600);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        // There is no change of directory here, so all paths are given in full. The input's path
        // must also equal the name that /proc reports for the open file, which is compared below.
        execl(tool().c_str(), tool().c_str(), "mac", "hmac-sha256", "--key-file", (dir_ + "/key").c_str(), path.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // Wait until the tool has read past the first chunk of the file, then cut it.
    bool cut = false;
    // Looks up to 2000 times, 5 ms apart, so it gives up after roughly ten seconds if the tool is
    // never seen reading.
    for (int i = 0; i < 2000 && !cut; i++) {
        usleep(5000);
        const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
        // Descriptors 0 to 2 were redirected above, so the input has to be at 3 or higher. Each
        // /proc/PID/fd entry is a link to the open file, and the one that points to `path` is the
        // one to watch.
        for (int fd = 3; fd < 16 && !cut; fd++) {
            char target[4096];
            const ssize_t n = readlink((fd_dir + "/" + std::to_string(fd)).c_str(), target, sizeof target);
            if (n <= 0 || std::string(target, size_t(n)) != path) continue;
            std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
            std::string key;
            long long pos = 0;
            info >> key >> pos;
            // fdinfo begins with "pos:" and the descriptor's offset. More than 1 MiB shows that
            // reading is well under way. Cutting the file to 4096 bytes, below that offset, makes
            // the next read find the end of the file although gigabytes were announced at opening.
            if (key == "pos:" && pos > (1 << 20)) cut = truncate(path.c_str(), 4096) == 0;
        }
    }
    int st = 0;
    // The child is waited for before any ASSERT can leave the test, so it is reaped in the failing
    // cases too.
    waitpid(pid, &st, 0);
    ASSERT_TRUE(cut) << "the tool was not seen reading the file";
    ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 1);
    std::ifstream f(err_path);
    const std::string err((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(err.find(path + ": file shrank while being read (4294967296 bytes when opened"), std::string::npos)
        << err;
}

// kdf refuses what would derive a key the user did not mean, and never repeats
// a stray word (it may be the password).
TEST_F(ToolTest, KdfRefusals) {
    write_file("empty", {});
    write_file("pw", Bytes{'p', 'w'});
    struct Case {
        std::vector<std::string> args;
        std::string in;
        int rc;
        std::string err;
    };
    // Arguments are counted from the command itself: kdf is 1, pbkdf2 is 2, -i 1000 are 3 and 4,
    // --salt s are 5 and 6, which makes the stray word argument 7. The messages give this number
    // in place of the word. --pa is ambiguous because several options begin with --password.
    const std::vector<Case> cases = {
        // The salt would take "salt\n" and the password nothing: refused, not an empty password.
        {{"pbkdf2", "-i", "1000", "--salt-file", "-", "--password-stdin"},
         "salt\nhunter2\n",
         2,
         "the salt and the password cannot both come from standard input"},
        {{"scrypt", "--salt-file", "-", "--password-file", "-"}, "x", 2, "cannot both come from standard input"},
        {{"pbkdf2", "-i", "1000", "--salt", "s", "--password-stdin"},
         "\n",
         1,
         "the password from standard input is empty; give --allow-empty-password"},
        {{"pbkdf2", "-i", "1000", "--salt", "s", "--password-file", "empty"},
         "",
         1,
         "the password from empty is empty"},
        {{"pbkdf2", "-i", "1000", "--salt", "s", "--password-file", "pw", "--password-stdin"}, "", 2, "not both"},
        {{"pbkdf2", "-i", "1000", "--salt", "s", "hunter2", "--password-file", "pw"},
         "",
         2,
         "unexpected operand in argument 7 after the function"},
        {{"pbkdf2", "-i", "1000", "--salt", "s", "--password=hunter2"}, "", 2, "--password is not accepted"},
        {{"pbkdf2", "-i", "1000", "--salt", "s", "-Phunter2"}, "", 2, "--password is not accepted"},
        {{"pbkdf2", "-i", "1000", "--salt", "s", "--hunter2=x"}, "", 2, "unrecognized option in argument 7"},
        {{"pbkdf2", "-i", "1000", "--salt", "s", "--pa=hunter2"}, "", 2, "ambiguous option in argument 7"},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const auto &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> args = {"kdf"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = fc(args, c.in);
        EXPECT_EQ(r.rc, c.rc) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Looks behind the first colon, that is, after the program's name, for the word that
        // stands in for a password in these cases.
        EXPECT_EQ(r.err.find("hunter2", r.err.find(':')), std::string::npos) << "a stray word was repeated: " << r.err;
    }
    // Asked for explicitly, the empty password derives OpenSSL's key for it.
    uint8_t dk[32];
    PKCS5_PBKDF2_HMAC("", 0, reinterpret_cast<const uint8_t *>("s"), 1, 1000, EVP_sha256(), 32, dk);
    const Result ok =
        fc({"kdf", "pbkdf2", "-i", "1000", "--salt", "s", "--password-stdin", "--allow-empty-password"}, "\n");
    EXPECT_EQ(ok.rc, 0) << ok.err;
    EXPECT_EQ(ok.out, fctest::hex(dk, 32) + "\n");
}

// --maxmem counts every lane that mixes at once, refuses before anything is
// allocated or read, and --threads lowers the count.
TEST_F(ToolTest, ScryptMaxmem) {
    write_file("pw", Bytes{'p', 'w'});
    // N = 1024, r = 8: 128 * 8 * 1025 bytes per lane, and the p blocks twice.
    const uint64_t lane = 128 * 8 * 1025, blocks = 2 * 128 * 8;
    uint8_t want[32];
    ASSERT_EQ(EVP_PBE_scrypt("pw", 2, reinterpret_cast<const uint8_t *>("NaCl"), 4, 1024, 8, 2, 0, want, 32), 1);
    struct Case {
        uint64_t maxmem;
        std::string threads;
        bool accepted;
    };
    // Each limit is tried exactly and one byte below, so an error of one in the sum shows up. The
    // value that is too small for two threads is enough for one. With 64 threads it is refused as
    // with two, because p = 2 leaves no more than two lanes to run.
    const std::vector<Case> cases = {
        {2 * lane + 2 * blocks, "2", true},     {2 * lane + 2 * blocks - 1, "2", false},
        {2 * lane + 2 * blocks - 1, "1", true}, {lane + 2 * blocks, "1", true},
        {lane + 2 * blocks - 1, "1", false},    {2 * lane + 2 * blocks - 1, "64", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.maxmem) + " bytes, " + c.threads + " threads");
        const Result r = fc({"kdf", "scrypt", "-N", "1024", "-p", "2", "--threads", c.threads, "--maxmem",
                             std::to_string(c.maxmem), "--salt", "NaCl", "--password-file", "pw"});
        EXPECT_EQ(r.rc, c.accepted ? 0 : 2) << r.err;
        // The same key is expected for every accepted case, so the number of threads must not
        // change the result. A refusal must print nothing.
        EXPECT_EQ(r.out, c.accepted ? fctest::hex(want, 32) + "\n" : "");
        if (!c.accepted) {
            EXPECT_NE(r.err.find("more than --maxmem"), std::string::npos) << r.err;
        }
    }
    // A terabyte refused at once: no password asked (there is no terminal here, so a
    // prompt would fail differently), nothing allocated.
    const Result huge = fc({"kdf", "scrypt", "-N", "1073741824", "-r", "8", "--salt", "s"});
    EXPECT_EQ(huge.rc, 2);
    EXPECT_NE(huge.err.find("needs 1.0 TiB, more than --maxmem 1.0 GiB"), std::string::npos) << huge.err;
#ifndef FLATCRYPT_SANITIZE
    EXPECT_LT(huge.maxrss_kb, 16 * 1024);
#endif
    // The default leaves room for N = 2^20 with r = 8 on one lane, not on two.
    const Result two = fc({"kdf", "scrypt", "-N", "1048576", "-p", "2", "--threads", "2", "--salt", "s"});
    EXPECT_EQ(two.rc, 2);
    EXPECT_NE(two.err.find("2 lanes at once needs 2.0 GiB, more than --maxmem 1.0 GiB: raise --maxmem, or lower N, "
                           "r or --threads"),
              std::string::npos)
        << two.err;
    // An unknown suffix, a suffix without a number, a negative number, and a number that is too
    // large for 64 bits even before the suffix multiplies it.
    for (const char *bad : {"1X", "G", "-5", "99999999999999999999T"}) {
        const Result r = fc({"kdf", "scrypt", "--maxmem", bad, "--salt", "s", "--password-file", "pw"});
        EXPECT_EQ(r.rc, 2) << bad;
        EXPECT_NE(r.err.find("--maxmem"), std::string::npos) << r.err;
    }
}

// In a terminal of 50 columns every redraw of the bar fits in 49, so nothing wraps.
TEST_F(ToolTest, ProgressBarFitsTheTerminal) {
    // The name is 50 characters long, so by itself it would fill the whole 50-column line and has
    // to be shortened or dropped from the bar.
    const std::string name = "a-file-with-a-rather-long-name-that-would-wrap.iso";
    {
        const int fd = open((dir_ + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 70 << 20), 0);
        close(fd);
    }
    write_file("key", Bytes(32, 1));
    for (unsigned short cols : {50, 12, 200}) {
        for (const std::vector<std::string> &cmd : std::vector<std::vector<std::string>>{
                 {tool(), "hash", "sha256", name}, {tool(), "mac", "poly1305", "-k", "key", name}}) {
            SCOPED_TRACE(cmd[1] + " in " + std::to_string(cols) + " columns");
            const Result r = run_on_pty(cmd, dir_, "", "", cols);
            EXPECT_EQ(r.rc, 0);
            const std::string erase = "\r\033[K";
            size_t draws = 0;
            // Cuts the output into redraws: each begins after an erase sequence and runs to the
            // next carriage return, or to the end of the output if none follows. `at` is advanced
            // in the body, so `continue` still moves on to the next sequence.
            for (size_t at = 0; (at = r.out.find(erase, at)) != std::string::npos;) {
                at += erase.size();
                const size_t end = std::min(r.out.find('\r', at), r.out.size());
                const std::string drawn = r.out.substr(at, end - at);
                // What is followed by a line end is the output itself, not a redraw.
                if (drawn.empty() || r.out.compare(end, 2, "\r\n") == 0) continue;
                draws++;
                // The last column stays free because some terminals wrap as soon as it is written.
                // Once wrapped, a carriage return reaches only the second line, and the first
                // would remain on the screen.
                EXPECT_LE(drawn.size(), size_t(cols - 1)) << drawn;
                EXPECT_EQ(drawn.find('\n'), std::string::npos) << drawn;
            }
            EXPECT_GT(draws, 0u) << r.out;
            // "100% 70/70 MiB" has 14 characters and cannot fit in 12 columns. There just the
            // width is checked.
            if (cols >= 50) {
                EXPECT_NE(r.out.find("100% 70/70 MiB"), std::string::npos) << r.out;
            }
        }
    }
    // From a pipe the size is unknown: past 64 MiB the bar shows what was read, no percentage.
    const Result piped =
        run_on_pty({"/bin/sh", "-c", "cat '" + name + "' | '" + tool() + "' mac poly1305 -k key"}, dir_, "", "", 50);
    EXPECT_EQ(piped.rc, 0);
    const size_t drawn = piped.out.find("\r\033[K");
    ASSERT_NE(drawn, std::string::npos) << piped.out;
    // The erase sequence is 4 bytes long, so this is the first character drawn. It must be a
    // digit, the amount read so far, and not the bracket or name of a bar.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(piped.out[drawn + 4]))) << piped.out;
    EXPECT_NE(piped.out.find(" MiB ", drawn), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out.find('%'), std::string::npos) << piped.out;
}

// ---- flatcrypt enc and age ----------------------------------------------------

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Sizes around openssl's and our buffers, every cipher, -a on every other case,
// through the real openssl program in both directions (its -iter default left
// alone on most cases), each side reading the password from a file.
TEST_F(ToolTest, EncInteroperatesWithOpenssl) {
    // The password contains a space and ends with a newline. Both programs must leave the newline
    // out, or the keys would differ and every decryption below would fail.
    write_file("pw", Bytes{'p', 'a', 's', 's', ' ', 'w', 'o', 'r', 'd', '\n'});
    fctest::Rng rng(18);
    const char *ciphers[] = {"aes-128-cbc", "aes-192-cbc", "aes-256-cbc", "aes-128-ctr", "aes-192-ctr", "aes-256-ctr"};
    // Empty, a single byte, exactly 64 KiB, one byte more, and 3 MiB plus 5 bytes. None but the
    // empty and the 64 KiB input are whole numbers of cipher blocks.
    const size_t sizes[] = {0, 1, 65536, 65537, (3 << 20) + 5};
    int i = 0;
    for (size_t size : sizes) {
        write_file("pt", rng.bytes(size));
        for (const char *cipher : ciphers) {
            // i also counts the skipped cases. The four smaller sizes use up 0 to 23, so the large
            // file runs at i = 24 and 27, that is, aes-128-cbc without -a and aes-128-ctr with it.
            if (size > 65537 && i % 3 != 0) {  // the large file on a few ciphers only
                i++;
                continue;
            }
            // Six ciphers make an even step, so -a falls on the same three for each size:
            // aes-192-cbc, aes-128-ctr and aes-256-ctr. The lower iteration count, at i = 2, 6, 10
            // and so on, moves from cipher to cipher.
            const bool b64 = i % 2 == 1;
            const std::string iter = i % 4 == 2 ? "1000" : "10000";
            i++;
            SCOPED_TRACE(std::string(cipher) + " " + std::to_string(size) + (b64 ? " -a" : "") + " iter " + iter);
            std::vector<std::string> ours = {"enc", "-c", cipher, "--iter", iter, "--password-file", "pw"};
            std::vector<std::string> theirs = {"openssl", "enc",    std::string("-") + cipher, "-pbkdf2", "-iter", iter,
                                               "-pass",   "file:pw"};
            if (b64) {
                ours.push_back("-a");
                theirs.push_back("-a");
            }
            auto with = [](std::vector<std::string> v, std::vector<std::string> more) {
                v.insert(v.end(), more.begin(), more.end());
                return v;
            };
            // flatcrypt encrypts, openssl decrypts
            ASSERT_EQ(fc(with(ours, {"-o", "ct1", "pt"})).rc, 0);
            const Result d1 = run(with(theirs, {"-d", "-in", "ct1", "-out", "back1"}), dir_);
            EXPECT_EQ(d1.rc, 0) << d1.err;
            EXPECT_TRUE(slurp(dir_ + "/back1") == slurp(dir_ + "/pt"));
            // openssl encrypts, flatcrypt decrypts
            const Result e2 = run(with(theirs, {"-in", "pt", "-out", "ct2"}), dir_);
            ASSERT_EQ(e2.rc, 0) << e2.err;
            const Result d2 = fc(with(ours, {"-d", "-o", "back2", "ct2"}));
            EXPECT_EQ(d2.rc, 0) << d2.err;
            EXPECT_TRUE(slurp(dir_ + "/back2") == slurp(dir_ + "/pt"));
            // same salt layout: both files have the same length
            EXPECT_EQ(slurp(dir_ + "/ct1").size(), slurp(dir_ + "/ct2").size());
        }
    }
}

// What openssl refuses, flatcrypt refuses (exit 1), leaving nothing under the
// output name; what openssl lets through (a wrong password in CTR, which has
// no check), flatcrypt lets through with the same bytes.
TEST_F(ToolTest, EncRefusesAsOpenssl) {
    write_file("pw", Bytes{'r', 'i', 'g', 'h', 't'});
    write_file("bad", Bytes{'w', 'r', 'o', 'n', 'g'});
    write_file("pt", fctest::Rng(5).bytes(100000));
    ASSERT_EQ(
        run({"openssl", "enc", "-aes-256-cbc", "-pbkdf2", "-pass", "file:pw", "-in", "pt", "-out", "cbc"}, dir_).rc, 0);
    ASSERT_EQ(
        run({"openssl", "enc", "-aes-128-ctr", "-pbkdf2", "-pass", "file:pw", "-in", "pt", "-out", "ctr"}, dir_).rc, 0);
    const std::string cbc = slurp(dir_ + "/cbc");
    // 100000 bytes are 6250 whole blocks, to which CBC adds a full block of padding and the format
    // a 16-byte header, 100032 in all. Without its last byte the file ends in a block of 15.
    // Dropping the first byte instead damages the "Salted__" mark at the front.
    write_file("cut", Bytes(cbc.begin(), cbc.end() - 1));
    write_file("nomagic", Bytes(cbc.begin() + 1, cbc.end()));
    const struct {
        const char *what, *file, *cipher, *pw;
    } refused[] = {
        {"wrong password", "cbc", "aes-256-cbc", "bad"},
        {"not whole blocks", "cut", "aes-256-cbc", "pw"},
        {"no magic", "nomagic", "aes-256-cbc", "pw"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        const Result theirs = run({"openssl", "enc", "-d", std::string("-") + c.cipher, "-pbkdf2", "-pass",
                                   std::string("file:") + c.pw, "-in", c.file, "-out", "o1"},
                                  dir_);
        EXPECT_EQ(theirs.rc, 1);
        // Our output goes to o2 while openssl writes to o1, so a file that openssl leaves behind
        // cannot be mistaken for ours.
        const Result ours = fc({"enc", "-d", "-c", c.cipher, "--password-file", c.pw, "-o", "o2", c.file});
        EXPECT_EQ(ours.rc, 1);
        EXPECT_NE(ours.err.find("flatcrypt: enc: "), std::string::npos) << ours.err;
        EXPECT_FALSE(exists(dir_ + "/o2"));
    }
    const Result theirs =
        run({"openssl", "enc", "-d", "-aes-128-ctr", "-pbkdf2", "-pass", "file:bad", "-in", "ctr"}, dir_);
    const Result ours = fc({"enc", "-d", "-c", "aes-128-ctr", "--password-file", "bad", "ctr"});
    EXPECT_EQ(theirs.rc, 0);
    EXPECT_EQ(ours.rc, 0);
    EXPECT_EQ(ours.out.size(), 100000u);
    // Both outputs are the wrong plaintext. That they are equal shows the same key, counter and
    // handling of the data, even for a password that does not fit.
    EXPECT_TRUE(ours.out == theirs.out);
    // No file is left beside the output either (the temporary one is removed).
    const Result ls = run({"ls", "-A"}, dir_);
    EXPECT_EQ(ls.out, "bad\ncbc\nctr\ncut\nnomagic\no1\npt\npw\n");
}

// age round trips through files and pipes, binary and armored; a refused
// decryption leaves nothing under the output name, and on standard output has
// given out only the chunks before the damage; the work-factor limits.
TEST_F(ToolTest, AgeRoundTripsAndRefusals) {
    write_file("pw", Bytes{'p', 'w', '\n'});
    fctest::Rng rng(6);
    // age encrypts in chunks of 65536 bytes: 65536 is exactly one full chunk, and 65537 needs a
    // second one for a single byte.
    for (size_t size : {size_t(0), size_t(1), size_t(65536), size_t(65537)}) {
        for (bool armor : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (armor ? " -a" : ""));
            write_file("pt", rng.bytes(size));
            std::vector<std::string> enc = {"age", "-e", "-p", "--work-factor", "10", "--password-file", "pw",
                                            "-o",  "ct", "pt"};
            if (armor) enc.push_back("-a");
            ASSERT_EQ(fc(enc).rc, 0);
            EXPECT_EQ(slurp(dir_ + "/ct").rfind(armor ? "-----BEGIN AGE" : "age-encryption.org/v1\n-> scrypt ", 0), 0u);
            // The decrypting command is the same for binary and armored input, so the tool has to
            // recognise the armor by itself. Standard input and output are pipes here, while the
            // encryption above used files.
            const Result back = fc({"age", "-d", "--password-file", "pw"}, slurp(dir_ + "/ct"));
            EXPECT_EQ(back.rc, 0) << back.err;
            EXPECT_TRUE(back.out == slurp(dir_ + "/pt"));
        }
    }
    write_file("pt", rng.bytes(3 * 65536));
    ASSERT_EQ(fc({"age", "-p", "--work-factor", "10", "--password-file", "pw", "-o", "ct", "pt"}).rc, 0);
    std::string ct = slurp(dir_ + "/ct");
    // Three full chunks, each stored with a 16-byte tag, so 200 bytes from the end is well inside
    // the third. The message below counts chunks from 1.
    ct[ct.size() - 200] ^= 1;  // inside the last chunk
    write_file("bad.age", Bytes(ct.begin(), ct.end()));
    const Result to_file = fc({"age", "-d", "--password-file", "pw", "-o", "out", "bad.age"});
    EXPECT_EQ(to_file.rc, 1);
    EXPECT_NE(to_file.err.find("flatcrypt: age: chunk 3 fails authentication"), std::string::npos) << to_file.err;
    EXPECT_FALSE(exists(dir_ + "/out"));
    EXPECT_EQ(run({"ls", "-A"}, dir_).out, "bad.age\nct\npt\npw\n");
    // Through a symbolic link the file it names is replaced, the link kept; a pipe
    // is written as it is, not replaced by a file.
    ASSERT_EQ(run({"bash", "-c", "touch real && ln -s real link && mkfifo fifo"}, dir_).rc, 0);
    EXPECT_EQ(fc({"age", "-d", "--password-file", "pw", "-o", "link", "ct"}).rc, 0);
    EXPECT_TRUE(slurp(dir_ + "/real") == slurp(dir_ + "/pt"));
    // Opening a fifo for writing waits for a reader, so cat is started first in the background,
    // with a time limit in case the tool never writes there. `wait` lets cat finish from-fifo
    // before it is compared. The tool's status is kept in r and returned only if the fifo and the
    // link are still what they were.
    const Result via_fifo = run({"bash", "-c",
                                 "timeout 60 cat fifo > from-fifo & " + tool() +
                                     " age -d --password-file pw -o fifo ct; r=$?; wait; "
                                     "test -p fifo -a -L link && exit $r"},
                                dir_);
    EXPECT_EQ(via_fifo.rc, 0) << via_fifo.err;
    EXPECT_TRUE(slurp(dir_ + "/from-fifo") == slurp(dir_ + "/pt"));
    // Clears these names again before the next cases, which check that no output x appears.
    ASSERT_EQ(run({"rm", "real", "link", "fifo", "from-fifo"}, dir_).rc, 0);
    const Result to_stdout = fc({"age", "-d", "--password-file", "pw", "bad.age"});
    EXPECT_EQ(to_stdout.rc, 1);
    // The two chunks before the damage were authenticated and may be given out, 131072 bytes;
    // nothing of the third may follow them.
    EXPECT_TRUE(to_stdout.out == slurp(dir_ + "/pt").substr(0, 2 * 65536));

    // Work factor 10 means N = 2^10, which with r = 8 needs a little more than 1 MiB: 128 * 8 *
    // 1025 = 1049600 bytes against 1048576. With 1M allowed the highest possible factor is
    // therefore 9. Factor 21 needs 2 GiB and fails without any --maxmem on the command line.
    const struct {
        std::vector<std::string> args;
        int rc;
        const char *message;
    } cases[] = {
        {{"age", "-d", "--password-file", "pw", "--max-work-factor", "9", "ct"},
         1,
         "work factor 10 is above the limit of 9 (--max-work-factor)"},
        {{"age", "-d", "--password-file", "pw", "--maxmem", "1M", "ct"},
         1,
         "work factor 10 is above the limit of 9 that --maxmem 1 MiB allows: raise --maxmem"},
        {{"age", "-e", "-p", "--password-file", "pw", "--work-factor", "21", "-o", "x", "pt"}, 2, "more than --maxmem"},
        {{"age", "-e", "--password-file", "pw", "-o", "x", "pt"}, 2, "encryption needs -p"},
        {{"age", "-d", "-a", "--password-file", "pw", "ct"}, 2, "-a is for encryption"},
        {{"age", "-d", "--password-stdin", "-"}, 2, "the input and the password cannot both come from standard input"},
        {{"age", "-d", "--password-file", "pw", "ct", "hunter2"}, 2, "unexpected operand in argument 6"},
        {{"age", "-d", "--password", "hunter2", "ct"}, 2, "not accepted"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const Result r = fc(c.args);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(dir_ + "/x"));
    }
}

// The passphrase typed at a real terminal: asked twice to encrypt (a mismatch
// refused), once to decrypt, never echoed; enc likewise.
TEST_F(ToolTest, EncryptionPromptsOnATerminal) {
    write_file("pt", fctest::Rng(7).bytes(70000));
    const std::string pw = "tr0ub4dor&3";
    // The two prompts differ in the case of the P, so "Password: " cannot match inside "Confirm
    // password: " and each answer goes to its own prompt.
    const Result e = run_on_pty_steps({tool(), "age", "-p", "--work-factor", "10", "-o", "ct", "pt"}, dir_,
                                      {{"Password: ", pw + "\n"}, {"Confirm password: ", pw + "\n"}});
    EXPECT_EQ(e.rc, 0) << e.out;
    EXPECT_EQ(e.out.find("ub4"), std::string::npos) << e.out;
    const Result d = run_on_pty_steps({tool(), "age", "-d", "-o", "back", "ct"}, dir_, {{"Password: ", pw + "\n"}});
    EXPECT_EQ(d.rc, 0) << d.out;
    EXPECT_TRUE(slurp(dir_ + "/back") == slurp(dir_ + "/pt"));
    // The refused run must not leave ct2 behind: the next run writes to that same name.
    const Result mismatch = run_on_pty_steps({tool(), "enc", "-o", "ct2", "pt"}, dir_,
                                             {{"Password: ", pw + "\n"}, {"Confirm password: ", "other\n"}});
    EXPECT_EQ(mismatch.rc, 1);
    EXPECT_NE(mismatch.out.find("do not match"), std::string::npos) << mismatch.out;
    EXPECT_FALSE(exists(dir_ + "/ct2"));
    const Result e2 = run_on_pty_steps({tool(), "enc", "-o", "ct2", "pt"}, dir_,
                                       {{"Password: ", pw + "\n"}, {"Confirm password: ", pw + "\n"}});
    EXPECT_EQ(e2.rc, 0) << e2.out;
    write_file("pwfile", Bytes(pw.begin(), pw.end()));
    const Result o =
        run({"openssl", "enc", "-d", "-aes-256-cbc", "-pbkdf2", "-pass", "file:pwfile", "-in", "ct2"}, dir_);
    EXPECT_EQ(o.rc, 0) << o.err;
    EXPECT_TRUE(o.out == slurp(dir_ + "/pt"));
}

// On a terminal a large input shows the progress bar, and the passphrase prompt,
// which follows the header, comes before the bar, on a line of its own.
TEST_F(ToolTest, EncryptionProgressBar) {
    const std::string big = dir_ + "/sparse";
    {
        const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, (65 << 20) + 3), 0);
        close(fd);
    }
    write_file("pw", Bytes{'p', 'w'});
    const Result e =
        run_on_pty({tool(), "age", "-p", "--work-factor", "10", "--password-file", "pw", "-o", "ct", "sparse"}, dir_);
    EXPECT_EQ(e.rc, 0) << e.out;
    EXPECT_NE(e.out.find("] 100% 65/65 MiB"), std::string::npos) << e.out;
    const Result d = run_on_pty_steps({tool(), "age", "-d", "-o", "back", "ct"}, dir_, {{"Password: ", "pw\n"}});
    EXPECT_EQ(d.rc, 0) << d.out;
    // The output must begin with the prompt and a line end, with nothing between them: the typed
    // "pw" is not shown, and the bar starts on the next line.
    EXPECT_EQ(d.out.rfind("Password: \r\n", 0), 0u) << d.out;
    EXPECT_NE(d.out.find("] 100% 65/65 MiB"), std::string::npos) << d.out;
    EXPECT_EQ(run({"cmp", "sparse", "back"}, dir_).rc, 0);
}

// 96 MiB through age and enc in both directions in flat memory (the scrypt
// table of work factor 10 is 1 MiB). The input is written to a file first, so
// the tool's peak does not count pages of this process.
TEST_F(ToolTest, EncryptionInFlatMemory) {
    write_file("pw", Bytes{'p', 'w'});
    {
        fctest::Rng rng(8);
        std::ofstream f(dir_ + "/big", std::ios::binary);
        // One MiB at a time, so this process never holds the 96 MiB itself.
        for (int i = 0; i < 96; i++) {
            const Bytes mib = rng.bytes(1 << 20);
            f.write(reinterpret_cast<const char *>(mib.data()), std::streamsize(mib.size()));
        }
    }
    // Each pair writes ct and back over those of the pair before, so the comparison has to follow
    // within the same round. The pairs cover age, a counter mode with base64, and enc with its
    // default cipher.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> runs = {
        {{"age", "-p", "--work-factor", "10", "--password-file", "pw", "-o", "ct", "big"},
         {"age", "-d", "--password-file", "pw", "-o", "back", "ct"}},
        {{"enc", "-a", "-c", "aes-128-ctr", "--password-file", "pw", "-o", "ct", "big"},
         {"enc", "-d", "-a", "-c", "aes-128-ctr", "--password-file", "pw", "-o", "back", "ct"}},
        {{"enc", "--password-file", "pw", "-o", "ct", "big"},
         {"enc", "-d", "--password-file", "pw", "-o", "back", "ct"}},
    };
    for (const auto &[encrypt, decrypt] : runs) {
        SCOPED_TRACE(encrypt[0] + " " + encrypt[1]);
        const Result e = fc(encrypt);
        ASSERT_EQ(e.rc, 0) << e.err;
        const Result d = fc(decrypt);
        ASSERT_EQ(d.rc, 0) << d.err;
        EXPECT_EQ(run({"cmp", "big", "back"}, dir_).rc, 0);
#ifndef FLATCRYPT_SANITIZE
        // The limit is a sixth of the input, and it applies to both directions: decryption must
        // not collect the data before it writes it out.
        EXPECT_LT(e.maxrss_kb, 16 * 1024);
        EXPECT_LT(d.maxrss_kb, 16 * 1024);
#endif
    }
}

}  // namespace
