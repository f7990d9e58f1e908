// Installs the build into a temporary prefix, moves the prefix (the pkg-config
// file and the CMake package must be relocatable), then: builds a small consumer
// with pkg-config and with find_package(flatcrypt) and runs it; runs the
// installed tool, which must find the deliverables beside itself; reads the
// installed manual page and drives the bash completion; and builds and runs every
// code block of the README against the installed package, as a newcomer would.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "common.hpp"

namespace {

std::string build_dir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string exe(buf, n > 0 ? size_t(n) : 0);
    return exe.substr(0, exe.rfind('/')) + "/..";  // build/tests/test_install -> build
}

// Runs a shell command; returns its exit status and its output (stdout and stderr).
// A command killed by a signal gives 128 + the signal, as the shell reports it.
int run(const std::string &cmd, std::string &out) {
    out.clear();
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string sha256_hex(const std::string &s) {
    uint8_t d[32];
    SHA256(reinterpret_cast<const uint8_t *>(s.data()), s.size(), d);
    return fctest::hex(d, sizeof d);
}

void write_text(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Single-quoted for sh.
std::string q(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One installation shared by the suite, made once and moved once.
class InstallTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
#ifndef FLATCRYPT_SANITIZE
        char tmpl[] = "/tmp/flatcrypt-install-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tmp_ = tmpl;
        std::string out;
        install_rc_ = run("cmake --install " + q(build_dir()) + " --prefix " + q(tmp_ + "/staged"), out);
        install_log_ = out;
        // Relocatable: nothing may still point at the staging prefix.
        if (install_rc_ == 0) install_rc_ = run("mv " + q(tmp_ + "/staged") + " " + q(tmp_ + "/prefix"), out);
#endif
    }
    static void TearDownTestSuite() {
        if (!tmp_.empty()) {
            std::string out;
            run("rm -rf " + q(tmp_), out);
        }
    }
    void SetUp() override {
#ifdef FLATCRYPT_SANITIZE
        GTEST_SKIP() << "the install test runs in the release build (a sanitized host library needs the "
                        "sanitizer runtime in every consumer)";
#endif
        ASSERT_EQ(install_rc_, 0) << install_log_;
    }
    static std::string prefix() { return tmp_ + "/prefix"; }
    // Neither consumer may find the deliverables through the test's environment.
    static std::string clean_env() { return "env -u FLATCRYPT_LIB_DIR -u LD_LIBRARY_PATH "; }

    static std::string tmp_, install_log_;
    static int install_rc_;
};
std::string InstallTest::tmp_, InstallTest::install_log_;
int InstallTest::install_rc_ = -1;

TEST_F(InstallTest, ConsumersBuildWithPkgConfigAndFindPackage) {
    std::string out;
    for (const auto &d : flatcrypt::kDeliverables) {
        const std::string so = prefix() + "/lib/lib" + d.name + ".so";
        EXPECT_EQ(access(so.c_str(), R_OK), 0) << so;
        const std::string h = prefix() + "/include/flatcrypt/" + d.name + ".h";
        EXPECT_EQ(access(h.c_str(), R_OK), 0) << h;
    }

    const std::string consumer = std::string(FLATCRYPT_SOURCE_DIR) + "/tests/install_consumer";
    const std::string message = "install test message";
    const std::string want = sha256_hex(message) + "\nSTATUS_BAD_KEY_LENGTH (6): the key length is not accepted\n" +
                             "SHA256_digest failed: STATUS_BAD_DIGEST_LENGTH (9): the requested digest, tag or "
                             "capacity length is not accepted\n";
    const std::string env = clean_env() + "PKG_CONFIG_PATH=" + q(prefix() + "/lib/pkgconfig") + " ";

    ASSERT_EQ(run(env + "sh -c 'c++ -std=c++20 \"" + consumer + "/consumer.cpp\" -o \"" + tmp_ +
                      "/by-pkg-config\" $(pkg-config --cflags --libs flatcrypt) " +
                      "-DFLATCRYPT_DELIVERABLE_DIR=\\\"$(pkg-config --variable=deliverabledir flatcrypt)\\\"'",
                  out),
              0)
        << out;
    ASSERT_EQ(run(env + q(tmp_ + "/by-pkg-config") + " " + q(message), out), 0) << out;
    EXPECT_EQ(out, want);

    ASSERT_EQ(run(env + "cmake -S " + q(consumer) + " -B " + q(tmp_ + "/consumer-build") +
                      " -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=" + q(prefix()),
                  out),
              0)
        << out;
    ASSERT_EQ(run("cmake --build " + q(tmp_ + "/consumer-build"), out), 0) << out;
    ASSERT_EQ(run(env + q(tmp_ + "/consumer-build/consumer") + " " + q(message), out), 0) << out;
    EXPECT_EQ(out, want);

    // The installed tool finds the deliverables at ../lib beside itself.
    write_text(tmp_ + "/data", message);
    ASSERT_EQ(run(env + q(prefix() + "/bin/flatcrypt") + " hash sha256 " + q(tmp_ + "/data"), out), 0) << out;
    EXPECT_EQ(out, sha256_hex(message) + "  " + tmp_ + "/data\n");
}

// `man flatcrypt` finds the installed page, and the page describes every option
// that each command's --help lists (so the two cannot drift apart).
TEST_F(InstallTest, ManPageDescribesEveryOption) {
    std::string page;
    ASSERT_EQ(run("MANPATH=" + q(prefix() + "/share/man") + " MANWIDTH=80 man flatcrypt | col -b", page), 0) << page;
    EXPECT_NE(page.find("flatcrypt - digests, MACs, key derivation and file encryption"), std::string::npos) << page;
    std::string version;
    ASSERT_EQ(run(q(prefix() + "/bin/flatcrypt") + " --version", version), 0);
    version = version.substr(std::string("flatcrypt ").size(), version.size() - 1 - std::string("flatcrypt ").size());
    EXPECT_NE(page.find("flatcrypt " + version), std::string::npos) << "the page carries the version " << version;
    const std::regex option(R"((?:^|[ ,])(--?[A-Za-z][A-Za-z0-9-]*))");
    for (const std::string cmd : {"hash", "mac", "kdf", "age", "enc", "bench", "selftest"}) {
        std::string help;
        ASSERT_EQ(run(q(prefix() + "/bin/flatcrypt") + " " + cmd + " --help", help), 0) << help;
        size_t found = 0;
        for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) {
            const std::string name = (*it)[1];
            found++;
            EXPECT_NE(page.find(name), std::string::npos) << cmd << " --help lists " << name << ", the page does not";
        }
        EXPECT_GT(found, 0u) << cmd;
    }
}

// The completion file is installed where bash-completion looks, and completes
// commands, options from each command's --help and algorithm names.
TEST_F(InstallTest, BashCompletionInstalledAndWorking) {
    const std::string file = prefix() + "/share/bash-completion/completions/flatcrypt";
    ASSERT_EQ(access(file.c_str(), R_OK), 0) << file;
    struct Case {
        std::string words, want;
    };
    const std::vector<Case> cases = {
        {"flatcrypt h", "hash"},
        {"flatcrypt hash sha3-2", "sha3-224 sha3-256"},
        {"flatcrypt mac hm", "hmac-md5 hmac-sha256"},
        {"flatcrypt hash sha256 --ign", "--ignore-missing"},
        {"flatcrypt kdf scrypt --max", "--maxmem"},
        {"flatcrypt kdf s", "scrypt"},
        {"flatcrypt kdf --hash m", "md5"},
        {"flatcrypt hash -l 32 blake2", "blake2b blake2s"},
        {"flatcrypt a", "age"},
        {"flatcrypt age --work", "--work-factor"},
        {"flatcrypt enc -c aes-128-c", "aes-128-cbc aes-128-ctr"},
        {"flatcrypt enc --md s", "sha256"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        const std::string script = "source " + q(file) + "; COMP_WORDS=(" + c.words + "); " +
                                   "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _flatcrypt; " +
                                   "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '";
        std::string out;
        ASSERT_EQ(run(clean_env() + "PATH=" + q(prefix() + "/bin") + ":\"$PATH\" bash -c " + q(script), out), 0) << out;
        EXPECT_EQ(out, c.want + "\n");
    }
}

struct Block {
    std::string mode, name, text;
    size_t line;
};

// The fenced blocks of the README, each with the mode of its "readme-test"
// comment. A block without one fails the test: every block must run.
std::vector<Block> readme_blocks(std::string &problems) {
    std::ifstream f(std::string(FLATCRYPT_SOURCE_DIR) + "/README.md");
    std::vector<Block> blocks;
    std::string line, mode, name;
    size_t number = 0;
    bool inside = false;
    Block current;
    while (std::getline(f, line)) {
        number++;
        std::smatch m;
        if (!inside && std::regex_match(line, m, std::regex(R"(<!-- readme-test: (\S+)(?: (\S+))? -->)"))) {
            mode = m[1];
            name = m[2];
        } else if (!inside && line.rfind("```", 0) == 0) {
            inside = true;
            current = Block{mode, name, "", number};
            if (mode.empty()) problems += "README.md:" + std::to_string(number) + ": a block without readme-test\n";
            mode.clear();
            name.clear();
        } else if (inside && line == "```") {
            inside = false;
            blocks.push_back(current);
        } else if (inside) {
            current.text += line + "\n";
        }
    }
    return blocks;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

// Every code block of the README, built and run against the installed package:
// the C programs with cc and the loader's path, the C++ program with pkg-config and
// with CMake, the command lines with the installed tool in a folder holding the
// files they name. "/usr/local" in a block stands for the test's prefix.
TEST_F(InstallTest, ReadmeCodeBlocksBuildAndRun) {
    std::string problems;
    const std::vector<Block> blocks = readme_blocks(problems);
    EXPECT_EQ(problems, "");
    ASSERT_GE(blocks.size(), 10u);
    const std::string work = tmp_ + "/readme";
    std::string out;
    ASSERT_EQ(run("mkdir -p " + q(work), out), 0);
    // The files the command examples name.
    fctest::Rng rng(6);
    for (const char *f : {"a.iso", "b.iso", "old.tar", "f", "report.pdf", "msg"}) {
        const fctest::Bytes data = rng.bytes(rng.range(0, 5000));
        write_text(work + "/" + f, std::string(data.begin(), data.end()));
    }
    write_text(work + "/pw.txt", "correct horse battery staple\n");
    const std::string env = clean_env() + "PW=hunter2 PATH=" + q(prefix() + "/bin") + ":\"$PATH\" ";
    const std::string in_work = "cd " + q(work) + " && ";

    // What the programs of the README must print: SP 800-38A F.2.1's first block,
    // the ROMix vector of RFC 7914, and SHA-256 and HMAC-SHA256 (key "key") by OpenSSL.
    uint8_t tag[32];
    unsigned tag_len = 0;
    HMAC(EVP_sha256(), "key", 3, reinterpret_cast<const uint8_t *>("hello"), 5, tag, &tag_len);
    const std::string app_output = sha256_hex("hello") + "\n" + fctest::hex(tag, tag_len) + "\n";
    const std::map<std::string, std::string> c_outputs = {
        {"cbc", "7649abac8119b246cee98e9b12e9197d\n"},
        {"romix",
         "79ccc193629debca047f0b70604bf6b62ce3dd4a9626e355fafc6198e6ea2b46d58413673b99b029d665c357601fb426"
         "a0b2f4bba200ee9f0a43d19b571a9c71ef1142e65d5a266fddca832ce59faa7cac0b9cf1be2bffca300d01ee387619c4"
         "ae12fd4438f203a0e4e1c47ec314861f4e9087cb33396a6873e8f9d2539a4b8e\n"},
    };
    std::map<std::string, size_t> ran;
    for (const Block &b : blocks) {
        SCOPED_TRACE("README.md:" + std::to_string(b.line) + " (" + b.mode + ")\n" + b.text);
        ran[b.mode]++;
        if (b.mode == "make") {
            // The two commands, as a dry run in the source tree (running them is what CI does).
            for (const std::string &cmd : {std::string("make"), std::string("make test")}) {
                ASSERT_NE(b.text.find(cmd + " "), std::string::npos) << cmd;
                EXPECT_EQ(run("make -n -C " + q(FLATCRYPT_SOURCE_DIR) + cmd.substr(4) + " >/dev/null", out), 0) << out;
            }
        } else if (b.mode == "c") {
            ASSERT_EQ(c_outputs.count(b.name), 1u) << "no expected output for " << b.name;
            write_text(work + "/" + b.name + ".c", b.text);
            ASSERT_EQ(run(in_work + "cc -std=c11 -Wall -Wextra -Werror -I" + q(prefix() + "/include") + " " + b.name +
                              ".c -o " + b.name + " -ldl",
                          out),
                      0)
                << out;
            ASSERT_EQ(run(in_work + clean_env() + "LD_LIBRARY_PATH=" + q(prefix() + "/lib") + " ./" + b.name, out), 0)
                << out;
            EXPECT_EQ(out, c_outputs.at(b.name));
            // Without the libraries on the loader's path: a message and exit 1, no crash.
            EXPECT_EQ(run(in_work + clean_env() + "./" + b.name, out), 1) << out;
            EXPECT_NE(out.find("cannot open shared object file"), std::string::npos) << out;
        } else if (b.mode == "cpp") {
            write_text(work + "/app.cpp", b.text);
        } else if (b.mode == "shell") {
            const std::string script = replace_all(b.text, "/usr/local", prefix());
            write_text(work + "/block.sh", "set -euo pipefail\n" + script);
            ASSERT_EQ(run(in_work + env + "bash block.sh", out), 0) << out;
            if (b.text.find("./app hello") != std::string::npos) {
                EXPECT_EQ(out, app_output);
            }
        } else if (b.mode == "synopsis") {
            for (const std::string &l :
                 std::vector<std::string>{"hash", "mac", "kdf", "age", "enc", "selftest", "bench"}) {
                ASSERT_NE(b.text.find("flatcrypt " + l + " "), std::string::npos) << l;
                EXPECT_EQ(run(env + "flatcrypt " + l + " --help", out), 0) << out;
                EXPECT_EQ(out.rfind("usage: flatcrypt " + l, 0), 0u) << out;
            }
        } else if (b.mode == "install") {
            // The build the block describes is the one under test; its install line
            // runs as written, into a second prefix.
            for (std::istringstream lines(b.text); std::getline(lines, out);) {
                if (out.rfind("cmake --install build", 0) != 0) continue;
                const std::string second = tmp_ + "/second";
                std::string cmd = out.substr(0, out.find('#'));
                cmd = replace_all(cmd, " build ", " " + q(build_dir()) + " ");
                cmd = replace_all(cmd, "/usr/local", q(second));
                ASSERT_EQ(run(cmd, out), 0) << out;
                EXPECT_EQ(access((second + "/bin/flatcrypt").c_str(), X_OK), 0);
                EXPECT_EQ(access((second + "/share/man/man1/flatcrypt.1").c_str(), R_OK), 0);
                ran["install-line"]++;
            }
        } else if (b.mode == "cmake") {
            const std::string project = work + "/cmake-app";
            ASSERT_EQ(run("mkdir -p " + q(project) + " && cp " + q(work + "/app.cpp") + " " + q(project), out), 0);
            write_text(
                project + "/CMakeLists.txt",
                "cmake_minimum_required(VERSION 3.25)\nproject(app LANGUAGES CXX)\nadd_executable(app app.cpp)\n" +
                    b.text);
            ASSERT_EQ(run(clean_env() + "cmake -S " + q(project) + " -B " + q(project + "/build") +
                              " -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=" + q(prefix()),
                          out),
                      0)
                << out;
            ASSERT_EQ(run("cmake --build " + q(project + "/build"), out), 0) << out;
            ASSERT_EQ(run(clean_env() + q(project + "/build/app") + " hello", out), 0) << out;
            EXPECT_EQ(out, app_output);
        } else {
            ADD_FAILURE() << "unknown readme-test mode '" << b.mode << "'";
        }
    }
    // Each kind of block the README has today was met (a renamed mode would skip none silently).
    for (const char *mode : {"make", "c", "cpp", "shell", "synopsis", "install", "install-line", "cmake"})
        EXPECT_GT(ran[mode], 0u) << mode;
}

}  // namespace
