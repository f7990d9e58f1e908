// Every deliverable of the build exports exactly its listed functions and needs
// only libc (the DES pair also LibTomCrypt).
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "common.hpp"

namespace {

std::set<std::string> lines_of_command(const std::string &cmd) {
    std::set<std::string> out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) {
        std::string s(buf);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        if (!s.empty()) out.insert(s);
    }
    pclose(p);
    return out;
}

std::set<std::string> expected_symbols(const std::string &name) {
    std::ifstream f(std::string(FLATCRYPT_SOURCE_DIR) + "/tests/abi/" + name + ".syms");
    std::set<std::string> out;
    for (std::string line; std::getline(f, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

bool built(const std::string &name) { return flatcrypt::Library::present(name); }

}  // namespace

TEST(Abi, ExportsExactlyTheListedFunctions) {
    int seen = 0;
    for (const auto &d : flatcrypt::kDeliverables) {
        if (!built(d.name)) continue;
        seen++;
        SCOPED_TRACE(d.name);
        const std::string path = flatcrypt::library_path(d.name, flatcrypt::library_dir());
        // Defined dynamic function symbols, names only.
        const auto exported =
            lines_of_command("nm -D --defined-only " + path + " | awk '$2 == \"T\" || $2 == \"W\" || $2 == \"i\" {print $3}'");
        const auto expected = expected_symbols(d.name);
        ASSERT_FALSE(expected.empty()) << "no tests/abi/" << d.name << ".syms";
        EXPECT_EQ(exported, expected);
        // No data symbols either: nothing but the functions.
        const auto all = lines_of_command("nm -D --defined-only " + path + " | awk '{print $3}'");
        EXPECT_EQ(all, expected);
    }
    EXPECT_GT(seen, 0) << "no deliverable found in " << flatcrypt::library_dir();
}

TEST(Abi, NeedsOnlyLibc) {
#ifdef FLATCRYPT_SANITIZE
    GTEST_SKIP() << "sanitizer builds link their runtime";
#endif
    for (const auto &d : flatcrypt::kDeliverables) {
        if (!built(d.name)) continue;
        SCOPED_TRACE(d.name);
        const std::string path = flatcrypt::library_path(d.name, flatcrypt::library_dir());
        const auto needed = lines_of_command("readelf -d " + path +
                                             " | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p'");
        std::set<std::string> allowed = {"libc.so.6"};
        const std::string n = d.name;
        if (n == "des_cipher" || n == "tdes_cipher") allowed.insert("libtomcrypt.so.1");
        for (const auto &lib : needed) EXPECT_TRUE(allowed.count(lib)) << "needs " << lib;
        EXPECT_TRUE(needed.count("libc.so.6") || needed.empty());
    }
}

TEST(Abi, EverySymbolListBelongsToADeliverable) {
    const auto lists = lines_of_command("ls " FLATCRYPT_SOURCE_DIR "/tests/abi");
    for (const auto &file : lists) {
        const auto stem = file.substr(0, file.find('.'));
        EXPECT_NE(flatcrypt::find_deliverable(stem), nullptr) << file;
    }
}

// Every Wycheproof file listed beside the vectors is in the tree and parses, and
// so is their licence: a fresh clone has all the suites read.
TEST(VectorFiles, EveryListedFileIsPresent) {
    const std::string dir = fctest::vectors_dir() + "/wycheproof";
    std::ifstream readme(dir + "/README.md");
    ASSERT_TRUE(readme) << dir << "/README.md";
    EXPECT_TRUE(std::ifstream(dir + "/LICENSE")) << dir << "/LICENSE";
    int listed = 0;
    for (std::string line; std::getline(readme, line);) {
        // Table rows: "| aes_gcm_test.json | ... |"
        const auto end = line.find(".json |");
        if (line.rfind("| ", 0) != 0 || end == std::string::npos) continue;
        const std::string file = line.substr(2, end + 5 - 2);
        listed++;
        EXPECT_NO_THROW(fctest::wycheproof(file)) << file;
    }
    EXPECT_GT(listed, 0) << "no files listed in " << dir << "/README.md";
}
