// The collection is whole and agrees with its one list (host/deliverables.hpp):
// every deliverable is built, exports exactly its functions and needs only libc
// (the DES pair also LibTomCrypt); the build's list and the README's tables name
// the same deliverables; the public vector files are in the tree.
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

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

std::string path_of(const flatcrypt::DeliverableInfo &d) {
    return flatcrypt::library_path(d.name, flatcrypt::library_dir());
}

// True when the library is in the build; otherwise the test fails, naming it.
bool built(const flatcrypt::DeliverableInfo &d) {
    if (flatcrypt::Library::present(d.name)) return true;
    ADD_FAILURE() << "deliverable " << d.name << " is missing: " << path_of(d) << " does not exist";
    return false;
}

std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    for (const auto &d : flatcrypt::kDeliverables) names.emplace_back(d.name);
    return names;
}

}  // namespace

TEST(Abi, EveryDeliverableIsBuiltAndExportsExactlyItsFunctions) {
    for (const auto &d : flatcrypt::kDeliverables) {
        SCOPED_TRACE(d.name);
        if (!built(d)) continue;
        // Defined dynamic function symbols, names only.
        const auto exported = lines_of_command("nm -D --defined-only " + path_of(d) +
                                               " | awk '$2 == \"T\" || $2 == \"W\" || $2 == \"i\" {print $3}'");
        const std::set<std::string> expected(d.exports.begin(), d.exports.end());
        EXPECT_EQ(exported, expected);
        // No data symbols either: nothing but the functions.
        const auto all = lines_of_command("nm -D --defined-only " + path_of(d) + " | awk '{print $3}'");
        EXPECT_EQ(all, expected);
    }
}

TEST(Abi, NeedsOnlyLibc) {
#ifdef FLATCRYPT_SANITIZE
    GTEST_SKIP() << "sanitizer builds link their runtime";
#endif
    for (const auto &d : flatcrypt::kDeliverables) {
        SCOPED_TRACE(d.name);
        if (!built(d)) continue;
        const auto needed =
            lines_of_command("readelf -d " + path_of(d) + " | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p'");
        std::set<std::string> allowed = {"libc.so.6"};
        const std::string n = d.name;
        if (n == "des_cipher" || n == "tdes_cipher") allowed.insert("libtomcrypt.so.1");
        for (const auto &lib : needed) EXPECT_TRUE(allowed.count(lib)) << "needs " << lib;
        EXPECT_TRUE(needed.count("libc.so.6") || needed.empty());
    }
}

// cmake/deliverables.cmake builds the listed deliverables, in the list's order.
TEST(Collection, TheBuildFollowsTheList) {
    std::istringstream built(FLATCRYPT_BUILT_DELIVERABLES);
    std::vector<std::string> names;
    for (std::string n; built >> n;) names.push_back(n);
    EXPECT_EQ(names, listed_names());
}

// The README's two tables, "The deliverables" and "Exports of each library",
// have a row per deliverable in the list's order, and the second names its exports.
TEST(Collection, TheReadmeTablesFollowTheList) {
    std::ifstream readme(FLATCRYPT_SOURCE_DIR "/README.md");
    ASSERT_TRUE(readme);
    std::vector<std::string> described, exporting;
    std::string section;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("## ", 0) == 0) section = line.substr(3);
        if (line.rfind("| `", 0) != 0) continue;
        const std::string name = line.substr(3, line.find('`', 3) - 3);
        if (section == "The deliverables") {
            described.push_back(name);
        } else if (section == "Exports of each library") {
            exporting.push_back(name);
            const auto *d = flatcrypt::find_deliverable(name);
            if (d == nullptr) continue;
            std::set<std::string> cells;
            const std::string row = line.substr(line.find('|', 1) + 1);
            for (size_t a = row.find('`'); a != std::string::npos; a = row.find('`', row.find('`', a + 1) + 1))
                cells.insert(row.substr(a + 1, row.find('`', a + 1) - a - 1));
            EXPECT_EQ(cells, std::set<std::string>(d->exports.begin(), d->exports.end())) << name;
        }
    }
    EXPECT_EQ(described, listed_names()) << "README.md, The deliverables";
    EXPECT_EQ(exporting, listed_names()) << "README.md, Exports of each library";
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
