// The flatcrypt program against the programs people compare it with: its hash
// output and --check against sha256sum, md5sum, b2sum and openssl dgst run on
// the same files; MACs and KDFs against OpenSSL and libsodium; the password
// prompt and the progress bar on a real pseudo-terminal; exit codes and messages.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <nettle/md2.h>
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

std::string exe_dir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string exe(buf, n > 0 ? size_t(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}

// build/tests/test_tool -> build/bin/flatcrypt
std::string tool() { return exe_dir() + "/../bin/flatcrypt"; }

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
        for (int fd : {pin[0], pin[1], pout[0], pout[1], perr[0], perr[1]}) close(fd);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto &[k, v] : env) {
            if (v.empty()) unsetenv(k.c_str());
            else setenv(k.c_str(), v.c_str(), 1);
        }
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pin[0]);
    close(pout[1]);
    close(perr[1]);
    signal(SIGPIPE, SIG_IGN);
    Result r;
    size_t written = 0;
    int wfd = pin[1];
    if (in.empty()) {
        close(wfd);
        wfd = -1;
    }
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd fds[3] = {{pout[0], POLLIN, 0}, {perr[0], POLLIN, 0}, {wfd, POLLOUT, 0}};
        poll(fds, wfd >= 0 ? 3 : 2, -1);
        char buf[65536];
        for (int i = 0; i < 2; i++) {
            bool &open = i == 0 ? out_open : err_open;
            if (!open || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) open = false;
            else (i == 0 ? r.out : r.err).append(buf, size_t(n));
        }
        if (wfd >= 0 && fds[2].revents != 0) {
            const ssize_t n = write(wfd, in.data() + written, std::min<size_t>(in.size() - written, 65536));
            if (n > 0) written += size_t(n);
            if (n <= 0 || written == in.size()) {
                close(wfd);
                wfd = -1;
            }
        }
    }
    if (wfd >= 0) close(wfd);
    close(pout[0]);
    close(perr[0]);
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.maxrss_kb = ru.ru_maxrss;
    return r;
}

// Runs the tool on a pseudo-terminal (its controlling terminal and its standard
// streams), typing `typed` once the prompt text `wait_for` appears.
Result run_on_pty(const std::vector<std::string> &argv, const std::string &cwd, const std::string &wait_for = "",
                  const std::string &typed = "") {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    Result r;
    bool typed_yet = wait_for.empty();
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child has exited
        r.out.append(buf, size_t(n));
        if (!typed_yet && r.out.find(wait_for) != std::string::npos) {
            typed_yet = true;
            EXPECT_EQ(write(master, typed.data(), typed.size()), ssize_t(typed.size()));
        }
    }
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

class ToolTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(tool().c_str(), X_OK), 0) << tool() << " is not built";
        char tmpl[] = "/tmp/flatcrypt-tool-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        if (!dir_.empty()) run({"rm", "-rf", dir_}, "/");
    }
    void write_file(const std::string &name, const Bytes &data) {
        std::ofstream f(dir_ + "/" + name, std::ios::binary);
        f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    }
    Result fc(std::vector<std::string> args, const std::string &in = "",
              const std::map<std::string, std::string> &env = {}) {
        args.insert(args.begin(), tool());
        return run(args, dir_, in, env);
    }
    // Files whose lengths cross the block sizes and the tool's 256 KiB chunk, and
    // names that sha256sum escapes.
    std::vector<std::string> make_files() {
        fctest::Rng rng(81);
        const std::vector<std::pair<std::string, size_t>> files = {
            {"empty", 0},           {"one", 1},        {"block", 64},         {"b2block", 128},
            {"odd", 1001},          {"chunk", 262144}, {"chunk+1", 262145},   {"big", 700001},
            {"back\\slash", 5},     {"new\nline", 7},  {"carriage\rreturn", 9}, {"space name", 3},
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
    const std::vector<Case> cases = {
        {{"hash", "sha256"}, {"sha256sum"}},
        {{"hash", "md5"}, {"md5sum"}},
        {{"hash", "blake2b"}, {"b2sum"}},
        {{"hash", "blake2b", "--length", "32"}, {"b2sum", "-l", "256"}},
        {{"hash", "sha256", "--tag"}, {"sha256sum", "--tag"}},
    };
    const auto files = make_files();
    const std::string stdin_data = "standard input\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ours[1] + " vs " + c.theirs[0]);
        std::vector<std::string> ours = c.ours, theirs = c.theirs;
        ours.insert(ours.end(), files.begin(), files.end());
        theirs.insert(theirs.end(), files.begin(), files.end());
        ours.push_back("-");
        theirs.push_back("-");
        const Result a = fc(ours, stdin_data), b = run(theirs, dir_, stdin_data);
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
        for (size_t p; (p = expected.find(" *")) != std::string::npos;) expected.replace(p, 2, "  ");
        EXPECT_EQ(a.out, expected);
    }
}

// The rows no command-line program knows: MD2 against Nettle, TurboSHAKE against
// the RFC 9861 vectors for the empty message (domain byte 0x1F).
TEST_F(ToolTest, HashRowsWithoutACommandLinePeer) {
    fctest::Rng rng(85);
    const Bytes msg = rng.bytes(300001);
    write_file("msg", msg);
    md2_ctx ctx;
    nettle_md2_init(&ctx);
    nettle_md2_update(&ctx, msg.size(), msg.data());
    uint8_t md2[16];
    nettle_md2_digest(&ctx, sizeof md2, md2);
    EXPECT_EQ(fc({"hash", "md2", "msg"}).out, fctest::hex(md2, 16) + "  msg\n");

    write_file("empty", {});
    EXPECT_EQ(fc({"hash", "turboshake128", "--length", "64", "empty"}).out,
              "1e415f1c5983aff2169217277d17bb538cd945a397ddec541f1ce41af2c1b74c3e8ccae2a4dae56c84a04c2385c03c15e8193bdf5873"
              "7363321691c05462c8df  empty\n");
    EXPECT_EQ(fc({"hash", "turboshake256", "empty"}).out,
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
        tampered_digest[tampered_digest.find("  one") - 1] ^= 1;  // flip the last hex digit of one line
        std::string missing = list.out + std::string(p.alg == "md5" ? 32 : p.alg == "sha256" ? 64 : 128, '0') +
                              "  no-such-file\n";
        std::string malformed = list.out + "this is not a checksum line\n";
        std::map<std::string, std::string> lists = {
            {"good", list.out}, {"digest", tampered_digest}, {"missing", missing}, {"malformed", malformed}};
        std::string tagged = run({p.program, "--tag", "odd", "big"}, dir_).out;
        lists["tagged"] = tagged;
        for (const auto &[what, text] : lists) {
            write_file("list-" + what, Bytes(text.begin(), text.end()));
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
        make_files();
    }
}

TEST_F(ToolTest, ExitCodesAndMessages) {
    write_file("f", Bytes(10, 1));
    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string err;  // expected in standard error
        std::map<std::string, std::string> env = {};
    };
    const std::vector<Case> cases = {
        {{"nonsense"}, 2, "unknown command 'nonsense'"},
        {{}, 2, "usage: flatcrypt"},
        {{"hash", "sha1024", "f"}, 2, "unknown algorithm 'sha1024'"},
        {{"hash", "sha256", "--length", "16", "f"}, 2, "fixed length"},
        {{"hash", "blake2b", "--length", "65", "f"}, 2, "out of range"},
        {{"hash", "shake128", "--length", "x", "f"}, 2, "invalid length 'x'"},
        {{"hash", "sha256", "--bogus"}, 2, "unknown option --bogus"},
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
        {{"kdf", "argon2", "--salt", "s"}, 2, "unknown function 'argon2'"},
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
        EXPECT_EQ(r.out.rfind("usage: flatcrypt " + cmd, 0), 0u) << r.out;
    }
}

std::string hex_of(const uint8_t *p, size_t n) { return fctest::hex(p, n); }

TEST_F(ToolTest, MacsEqualPeers) {
    fctest::Rng rng(82);
    ASSERT_EQ(sodium_init() >= 0, true);
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        const Bytes msg = rng.bytes(rng.below(300000));
        write_file("msg", msg);
        // HMAC: any key length, including longer than the 64-byte block.
        const Bytes hkey = rng.bytes(rng.range(1, 100));
        write_file("hkey", hkey);
        for (const auto &[alg, md] : std::vector<std::pair<std::string, const EVP_MD *>>{
                 {"hmac-sha256", EVP_sha256()}, {"hmac-md5", EVP_md5()}}) {
            uint8_t tag[32];
            unsigned len = 0;
            HMAC(md, hkey.data(), int(hkey.size()), msg.data(), msg.size(), tag, &len);
            EXPECT_EQ(fc({"mac", alg, "--key-file", "hkey", "msg"}).out, hex_of(tag, len) + "  msg\n") << alg;
        }
        // Poly1305: a 32-byte one-time key, given on standard input.
        const Bytes pkey = rng.bytes(32);
        uint8_t ptag[16];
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
            const std::vector<std::string> args = {"kdf", "pbkdf2", "--hash", hash, "--iterations",
                                                   std::to_string(iterations), "--salt-hex", salt_hex,
                                                   "--length", std::to_string(len)};
            auto with = [&](std::vector<std::string> extra) {
                std::vector<std::string> a = args;
                a.insert(a.end(), extra.begin(), extra.end());
                return a;
            };
            EXPECT_EQ(fc(with({"--password-file", "pw"})).out, fctest::hex(dk) + "\n") << hash;
            EXPECT_EQ(fc(with({"--password-stdin"}), pw_line).out, fctest::hex(dk) + "\n") << hash;
        }
        const uint64_t n = uint64_t(1) << rng.range(1, 8);
        const uint64_t r = rng.range(1, 4), p = rng.range(1, 3);
        Bytes dk(len);
        ASSERT_EQ(EVP_PBE_scrypt(reinterpret_cast<const char *>(pw.data()), pw.size(), salt.data(), salt.size(), n, r,
                                 p, 0, dk.data(), len),
                  1);
        EXPECT_EQ(fc({"kdf", "scrypt", "-N", std::to_string(n), "-r", std::to_string(r), "-p", std::to_string(p),
                      "--salt-file", "pw", "--salt-hex", salt_hex, "--length", std::to_string(len), "--password-file",
                      "pw"})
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
    const Result r = run_on_pty({tool(), "kdf", "pbkdf2", "--iterations", "5", "--salt", "NaCl", "--length", "20"},
                                dir_, "Password: ", secret + "\n");
    EXPECT_EQ(r.rc, 0) << r.out;
    uint8_t dk[20];
    PKCS5_PBKDF2_HMAC(secret.data(), int(secret.size()), reinterpret_cast<const uint8_t *>("NaCl"), 4, 5,
                      EVP_sha256(), 20, dk);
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
        ASSERT_EQ(ftruncate(fd, (65 << 20) + 3), 0);
        close(fd);
    }
    write_file("small", Bytes(1000, 1));
    const std::string want = run({"sha256sum", "sparse"}, dir_).out;

    const Result tty = run_on_pty({tool(), "hash", "sha256", "sparse"}, dir_);
    EXPECT_EQ(tty.rc, 0);
    EXPECT_NE(tty.out.find("] 100% 65/65 MiB"), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("\r\033[K" + want.substr(0, want.size() - 1)), std::string::npos) << "bar not erased";

    const Result quiet = run_on_pty({tool(), "hash", "sha256", "--no-progress", "sparse"}, dir_);
    EXPECT_EQ(quiet.out.find('%'), std::string::npos) << quiet.out;
    const Result small = run_on_pty({tool(), "hash", "sha256", "small"}, dir_);
    EXPECT_EQ(small.out.find('%'), std::string::npos) << small.out;

    const Result piped = fc({"hash", "sha256", "sparse"});
    EXPECT_EQ(piped.out, want);
    EXPECT_TRUE(piped.err.empty()) << piped.err;
#ifndef FLATCRYPT_SANITIZE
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
             " {\"name\": \"aes_ctr/flatcrypt/manual_time\", \"run_type\": \"iteration\", \"bytes_per_second\": 3.0e9},\n"
             " {\"name\": \"aes_ctr/openssl/manual_time\", \"run_type\": \"iteration\", \"bytes_per_second\": 2.0e9},\n"
             " {\"name\": \"broken/flatcrypt\", \"run_type\": \"iteration\", \"error_occurred\": true},\n"
             " {\"name\": \"lonely/openssl\", \"run_type\": \"iteration\", \"bytes_per_second\": 1.0}\n"
             "]}\n"
             "JSON\n";
    }
    chmod(fake.c_str(), 0755);
    const Result r = fc({"bench", "--quick", "--bench", fake, "--svg", "chart.svg"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("sha256_16k"), std::string::npos);
    EXPECT_NE(r.out.find("openssl"), std::string::npos);
    const std::map<std::string, std::string> ratios = {
        {"sha256_16k openssl", "0.25"}, {"sha256_16k libsodium", "2.00"}, {"aes_ctr openssl", "1.50"}};
    std::ifstream f(dir_ + "/chart.svg");
    const std::string svg((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    for (const auto &[row, ratio] : ratios) {
        const std::string group = row.substr(0, row.find(' ')), peer = row.substr(row.find(' ') + 1);
        // One table line per group and peer, ending in the ratio.
        bool found = false;
        for (size_t s = 0, e; (e = r.out.find('\n', s)) != std::string::npos; s = e + 1) {
            const std::string line = r.out.substr(s, e - s);
            if (line.rfind(group + " ", 0) == 0 && line.find(" " + peer + " ") != std::string::npos)
                found = line.size() >= ratio.size() && line.compare(line.size() - ratio.size(), ratio.size(), ratio) == 0;
        }
        EXPECT_TRUE(found) << row << " " << ratio << " in\n" << r.out;
        EXPECT_NE(svg.find(group + " vs " + peer + "</text>"), std::string::npos) << row;
        EXPECT_NE(svg.find("data-ratio=\"" + ratio + "\""), std::string::npos) << row;
    }
    const Result md = fc({"bench", "--bench", fake, "--markdown"});
    EXPECT_NE(md.out.find("\n| sha256_16k | 400.0 MB/s | openssl | 1600.0 MB/s | 0.25 |\n"), std::string::npos)
        << md.out;
    EXPECT_EQ(svg.find("broken"), std::string::npos);
    EXPECT_EQ(svg.find("lonely"), std::string::npos);

    const std::string real = exe_dir() + "/../bin/flatcrypt-bench";
    if (access(real.c_str(), X_OK) != 0) GTEST_SKIP() << real << " is not built (sanitizer builds have no bench)";
    const Result live = fc({"bench", "--quick", "--filter", "^md5_64/"});
    EXPECT_EQ(live.rc, 0) << live.err;
    EXPECT_NE(live.out.find("md5_64"), std::string::npos) << live.out;
}

}  // namespace
