// The table of algorithms the flatcrypt commands offer. Each row names the
// deliverable it needs and makes an incremental object over it, so `hash` and
// `mac` stream any of them the same way, a chunk at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library_set.hpp"
#include "owners.hpp"
#include "secret.hpp"

namespace flatcrypt::tool {

// One message in progress; update() and finish() throw StatusError on a refusal.
class Hasher {
public:
    virtual ~Hasher() = default;
    virtual void update(const uint8_t *in, size_t len) = 0;
    // Writes `len` bytes of output (the row's length rules were checked before).
    virtual void finish(uint8_t *out, size_t len) = 0;
};

struct Algorithm {
    const char *name;         // as typed on the command line: "sha256", "hmac-sha256"
    const char *tag;          // the name in BSD-style lines: "SHA256 (file) = ..."
    const char *deliverable;  // the library it loads
    size_t default_len;       // output bytes without --length
    size_t min_len, max_len;  // --length is accepted when they differ
    size_t min_key, max_key;  // key lengths; max 0: takes no key, min > 0: needs one (a MAC)
    std::unique_ptr<Hasher> (*make)(LibrarySet &libs, const SecretBytes *key, size_t out_len);
    const char *note;  // one line for --list and --help

    bool variable_length() const { return min_len != max_len; }
    bool key_required() const { return min_key > 0; }
};

const std::vector<Algorithm> &hash_algorithms();
const std::vector<Algorithm> &mac_algorithms();

// Case-insensitive lookup in one of the tables; null when absent.
const Algorithm *find_algorithm(const std::vector<Algorithm> &table, std::string_view name);

// Prints the table: name, deliverable, output length, whether the library is present.
void list_algorithms(const std::vector<Algorithm> &table, LibrarySet &libs);

}  // namespace flatcrypt::tool
