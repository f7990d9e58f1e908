// Installs the build into a temporary prefix, moves the prefix (the pkg-config
// file and the CMake package must be relocatable), then builds a small consumer
// with pkg-config and with find_package(flatcrypt) and runs it, and runs the
// installed tool, which must find the deliverables beside itself.
#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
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
int run(const std::string &cmd, std::string &out) {
    out.clear();
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string sha256_hex(const std::string &s) {
    uint8_t d[32];
    SHA256(reinterpret_cast<const uint8_t *>(s.data()), s.size(), d);
    return fctest::hex(d, sizeof d);
}

class InstallTest : public testing::Test {
protected:
    void SetUp() override {
#ifdef FLATCRYPT_SANITIZE
        GTEST_SKIP() << "the install test runs in the release build (a sanitized host library needs the "
                        "sanitizer runtime in every consumer)";
#endif
        char tmpl[] = "/tmp/flatcrypt-install-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tmp_ = tmpl;
    }
    void TearDown() override {
        if (!tmp_.empty()) {
            std::string out;
            run("rm -rf '" + tmp_ + "'", out);
        }
    }
    std::string tmp_;
};

TEST_F(InstallTest, ConsumersBuildWithPkgConfigAndFindPackage) {
    std::string out;
    ASSERT_EQ(run("cmake --install '" + build_dir() + "' --prefix '" + tmp_ + "/staged'", out), 0) << out;
    // Relocatable: nothing may still point at the staging prefix.
    ASSERT_EQ(run("mv '" + tmp_ + "/staged' '" + tmp_ + "/prefix'", out), 0) << out;
    const std::string prefix = tmp_ + "/prefix";
    for (const auto &d : flatcrypt::kDeliverables) {
        const std::string so = prefix + "/lib/lib" + d.name + ".so";
        EXPECT_EQ(access(so.c_str(), R_OK), 0) << so;
        const std::string h = prefix + "/include/flatcrypt/" + d.name + ".h";
        EXPECT_EQ(access(h.c_str(), R_OK), 0) << h;
    }

    const std::string consumer = std::string(FLATCRYPT_SOURCE_DIR) + "/tests/install_consumer";
    const std::string message = "install test message";
    const std::string want = sha256_hex(message) + "\nSTATUS_BAD_KEY_LENGTH (6): the key length is not accepted\n" +
                             "SHA256_digest failed: STATUS_BAD_DIGEST_LENGTH (9): the requested digest, tag or "
                             "capacity length is not accepted\n";
    // Neither consumer may find the deliverables through the test's environment.
    const std::string env = "env -u FLATCRYPT_LIB_DIR PKG_CONFIG_PATH='" + prefix + "/lib/pkgconfig' ";

    ASSERT_EQ(run(env + "sh -c 'c++ -std=c++20 \"" + consumer + "/consumer.cpp\" -o \"" + tmp_ +
                      "/by-pkg-config\" $(pkg-config --cflags --libs flatcrypt) " +
                      "-DFLATCRYPT_DELIVERABLE_DIR=\\\"$(pkg-config --variable=deliverabledir flatcrypt)\\\"'",
                  out),
              0)
        << out;
    ASSERT_EQ(run(env + "'" + tmp_ + "/by-pkg-config' '" + message + "'", out), 0) << out;
    EXPECT_EQ(out, want);

    ASSERT_EQ(run(env + "cmake -S '" + consumer + "' -B '" + tmp_ + "/consumer-build' -DCMAKE_BUILD_TYPE=Release " +
                      "-DCMAKE_PREFIX_PATH='" + prefix + "'",
                  out),
              0)
        << out;
    ASSERT_EQ(run("cmake --build '" + tmp_ + "/consumer-build'", out), 0) << out;
    ASSERT_EQ(run(env + "'" + tmp_ + "/consumer-build/consumer' '" + message + "'", out), 0) << out;
    EXPECT_EQ(out, want);

    // The installed tool finds the deliverables at ../lib beside itself.
    {
        std::ofstream f(tmp_ + "/data");
        f << message;
    }
    ASSERT_EQ(run(env + "'" + prefix + "/bin/flatcrypt' hash sha256 '" + tmp_ + "/data'", out), 0) << out;
    EXPECT_EQ(out, sha256_hex(message) + "  " + tmp_ + "/data\n");
}

}  // namespace
