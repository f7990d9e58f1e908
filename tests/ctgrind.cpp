// Constant-time check under valgrind memcheck. Each case marks its secret
// inputs undefined (VALGRIND_MAKE_MEM_UNDEFINED) and runs the operation; memcheck
// then reports every branch and every memory address computed from them. A case
// passes when the number of new distinct reports equals what it expects: zero
// for constant-time code, at least one for the canaries (which prove that the
// check sees a secret branch and a secret index), and an exact, justified count
// for the known sites below. The outputs are declassified at the end and must
// equal a run on defined inputs, so a case cannot pass by doing nothing.
//
// Run it as `valgrind --suppressions=ctgrind.supp ./ctgrind` (CTest does when
// valgrind is present; the file lists the accepted sites and why); it
// refuses to run outside valgrind. It links no peer library: valgrind cannot
// execute AVX-512, and everything here stays within SSE2..AVX2, AES-NI, PCLMULQDQ.
#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "collection.hpp"
#include "loader.hpp"

#include "flatcrypt/aes_ni_cipher.h"
#include "flatcrypt/cbc_mode.h"
#include "flatcrypt/ctr_mode.h"
#if __has_include("flatcrypt/ghash_tables.h")
#include "flatcrypt/ghash_tables.h"
#define CT_HAVE_GHASH_TABLES 1
#endif
#if __has_include("flatcrypt/ghash_carryless.h")
#include "flatcrypt/ghash_carryless.h"
#define CT_HAVE_GHASH_CLMUL 1
#endif
#if __has_include("flatcrypt/pkcs1_unpad.h")
#include "flatcrypt/pkcs1_unpad.h"
#define CT_HAVE_PKCS1 1
#endif
#if __has_include("flatcrypt/xor_bytes.h")
#include "flatcrypt/xor_bytes.h"
#define CT_HAVE_XOR 1
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using flatcrypt::Library;

void secret(const void *p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void declassify(const void *p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }
template <class T>
void declassify(const T &v) { VALGRIND_MAKE_MEM_DEFINED(&v, sizeof v); }

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    uint32_t x = 0x9e3779b9u * (seed + 1u);
    for (auto &c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = uint8_t(x >> 11);
    }
    return b;
}

// Every case runs its operation twice through `run`: once on defined inputs
// (the reference) and once with `secret_inputs` true. `run` returns the bytes it
// produced, declassified.
struct Case {
    const char *name;
    const char *lib;        // deliverable the case needs (skipped if not built)
    int expected;           // exact number of distinct reports; -1 = at least one
    const char *why;        // justification of a nonzero expectation
    std::function<Bytes(bool secret_inputs)> run;
};

// ---- canaries: must be reported, or the check is blind -------------------

__attribute__((noinline)) int canary_branch(const uint8_t *s) {
    volatile int r = 0;
    if (s[0] & 1) r = r + 3;
    else r = r + 5;
    return r;
}

__attribute__((noinline)) int canary_index(const uint8_t *s) {
    static const uint8_t table[256] = {1, 2, 3, 4, 5, 6, 7, 8};
    volatile const uint8_t *t = table;
    return t[s[0]];
}

Bytes run_canary(bool sec, int (*fn)(const uint8_t *)) {
    uint8_t s[1] = {7};
    if (sec) secret(s, 1);
    int r = fn(s);
    declassify(r);
    return Bytes{uint8_t(r)};
}

// ---- AES and the modes over it -------------------------------------------

struct Aes {
    Library lib = flatcrypt::open_gated("aes_ni_cipher");
    BlockCipherObject *make(const Bytes &key) {
        BlockCipherObject *obj = nullptr;
        if (FC_BIND(lib, AESNI_start_operation)(key.data(), key.size(), &obj) != STATUS_OK) abort();
        return obj;
    }
};

// Key expansion: a secret key, then one public block through the object, so
// the declassified result depends on every round key.
Bytes run_aes_expand(bool sec) {
    Aes aes;
    Bytes out;
    for (size_t key_len : {16, 24, 32}) {
        Bytes key = pattern(key_len, 1);
        if (sec) secret(key.data(), key.size());
        BlockCipherObject *obj = aes.make(key);
        uint8_t block[16] = {0}, ct[16];
        obj->encrypt(obj, block, ct, 16);
        obj->destructor(obj);
        declassify(ct, 16);
        out.insert(out.end(), ct, ct + 16);
    }
    return out;
}

// Encryption and decryption of secret data under a secret key, 9 blocks: one
// pass of the eight-block loop and one single block.
Bytes run_aes_blocks(bool sec, bool decrypt) {
    Aes aes;
    Bytes out;
    for (size_t key_len : {16, 24, 32}) {
        Bytes key = pattern(key_len, 2), in = pattern(144, 3), res(144);
        if (sec) {
            secret(key.data(), key.size());
            secret(in.data(), in.size());
        }
        BlockCipherObject *obj = aes.make(key);
        (decrypt ? obj->decrypt : obj->encrypt)(obj, in.data(), res.data(), res.size());
        obj->destructor(obj);
        declassify(res.data(), res.size());
        out.insert(out.end(), res.begin(), res.end());
    }
    return out;
}

Bytes run_cbc(bool sec) {
    Aes aes;
    Library cbc = Library::open("cbc_mode");
    Bytes key = pattern(16, 4), iv = pattern(16, 5), in = pattern(80, 6), enc(80), dec(80);
    if (sec) {
        secret(key.data(), 16);
        secret(in.data(), in.size());
    }
    for (int d = 0; d < 2; d++) {
        cbcState *st = nullptr;
        if (FC_BIND(cbc, CBC_start_operation)(aes.make(key), iv.data(), 16, &st) != STATUS_OK) abort();
        if (d == 0) FC_BIND(cbc, CBC_encrypt)(st, in.data(), enc.data(), in.size());
        else FC_BIND(cbc, CBC_decrypt)(st, in.data(), dec.data(), in.size());
        FC_BIND(cbc, CBC_stop_operation)(st);
    }
    declassify(enc.data(), enc.size());
    declassify(dec.data(), dec.size());
    enc.insert(enc.end(), dec.begin(), dec.end());
    return enc;
}

Bytes run_ctr(bool sec) {
    Aes aes;
    Library ctr = Library::open("ctr_mode");
    Bytes key = pattern(32, 7), icb = pattern(16, 8), in = pattern(300, 9), out(300);
    if (sec) {
        secret(key.data(), key.size());
        secret(in.data(), in.size());
    }
    ctrState *st = nullptr;
    if (FC_BIND(ctr, CTR_start_operation)(aes.make(key), icb.data(), 16, 8, 8, 0, &st) != STATUS_OK) abort();
    // uneven pieces: the leftover keystream is carried across calls
    size_t done = 0;
    for (size_t piece : {1, 130, 7, 162}) {
        FC_BIND(ctr, CTR_encrypt)(st, in.data() + done, out.data() + done, piece);
        done += piece;
    }
    FC_BIND(ctr, CTR_stop_operation)(st);
    declassify(out.data(), out.size());
    return out;
}

// ---- GHASH ----------------------------------------------------------------

#ifdef CT_HAVE_GHASH_CLMUL
Bytes run_ghash_clmul(bool sec) {
    Library lib = flatcrypt::open_gated("ghash_carryless");
    Bytes h = pattern(16, 10), y = pattern(16, 11), data = pattern(16 * 7, 12), out(16);
    if (sec) {
        secret(h.data(), 16);
        secret(y.data(), 16);
        secret(data.data(), data.size());
    }
    ghashPowers *k = nullptr;
    if (FC_BIND(lib, ghash_expand_clmul)(h.data(), &k) != STATUS_OK) abort();
    FC_BIND(lib, ghash_clmul)(out.data(), data.data(), data.size(), y.data(), k);
    FC_BIND(lib, ghash_destroy_clmul)(k);
    declassify(out.data(), 16);
    return out;
}
#endif

#ifdef CT_HAVE_GHASH_TABLES
// Key expansion alone must be clean: it shifts and conditionally XORs by masks.
Bytes run_ghash_tables_expand(bool sec) {
    Library lib = Library::open("ghash_tables");
    Bytes h = pattern(16, 13), y(16), data(16), out(16);
    if (sec) secret(h.data(), 16);
    ghashTable *t = nullptr;
    if (FC_BIND(lib, ghash_expand_portable)(h.data(), &t) != STATUS_OK) abort();
    // Multiplying a public value by H: the secret lies in the table entries only,
    // and each read's address comes from the public data, so nothing is reported.
    data[0] = 0x80;
    FC_BIND(lib, ghash_portable)(out.data(), data.data(), 16, y.data(), t);
    FC_BIND(lib, ghash_destroy_portable)(t);
    declassify(out.data(), 16);
    return out;
}

Bytes run_ghash_tables_data(bool sec) {
    Library lib = Library::open("ghash_tables");
    Bytes h = pattern(16, 14), y = pattern(16, 15), data = pattern(16 * 3, 16), out(16);
    if (sec) {
        secret(y.data(), 16);
        secret(data.data(), data.size());
    }
    ghashTable *t = nullptr;
    if (FC_BIND(lib, ghash_expand_portable)(h.data(), &t) != STATUS_OK) abort();
    FC_BIND(lib, ghash_portable)(out.data(), data.data(), data.size(), y.data(), t);
    FC_BIND(lib, ghash_destroy_portable)(t);
    declassify(out.data(), 16);
    return out;
}
#endif

// ---- PKCS#1 v1.5 decoding -------------------------------------------------

#ifdef CT_HAVE_PKCS1
// Good and bad blocks of one length; only the contents of em are secret.
Bytes run_pkcs1(bool sec) {
    Library lib = Library::open("pkcs1_unpad");
    auto decode = FC_BIND(lib, pkcs1_decode);
    Bytes all;
    const Bytes sentinel = pattern(20, 17);
    for (int variant = 0; variant < 4; variant++) {
        Bytes em = pattern(128, uint8_t(18 + variant));
        for (auto &b : em) b |= 1;  // non-zero padding
        em[0] = 0;
        em[1] = 2;
        if (variant == 0) em[100] = 0;           // good, 27-byte message
        if (variant == 1) em[5] = 0, em[60] = 0; // zero inside the first 8 bytes of PS
        if (variant == 2) em[1] = 1;             // wrong block type, no separator
        if (variant == 3) em[10] = 0;            // shortest PS
        Bytes out(em.size());
        if (sec) secret(em.data(), em.size());
        int r = decode(em.data(), em.size(), sentinel.data(), sentinel.size(), variant == 0 ? 27 : 0,
                       out.data());
        declassify(r);
        declassify(out.data(), out.size());
        all.insert(all.end(), out.begin(), out.end());
        all.push_back(uint8_t(r));
    }
    return all;
}
#endif

#ifdef CT_HAVE_XOR
Bytes run_strxor(bool sec) {
    Library lib = Library::open("xor_bytes");
    Bytes a = pattern(77, 30), b = pattern(77, 31), out(77), out2(77);
    if (sec) {
        secret(a.data(), a.size());
        secret(b.data(), b.size());
    }
    FC_BIND(lib, strxor)(a.data(), b.data(), out.data(), a.size());
    FC_BIND(lib, strxor_c)(a.data(), 0x5c, out2.data(), a.size());
    declassify(out.data(), out.size());
    declassify(out2.data(), out2.size());
    out.insert(out.end(), out2.begin(), out2.end());
    return out;
}
#endif

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"canary: branch on a secret", nullptr, -1, "the check must see it",
                 [](bool s) { return run_canary(s, canary_branch); }});
    c.push_back({"canary: table index from a secret", nullptr, -1, "the check must see it",
                 [](bool s) { return run_canary(s, canary_index); }});
    c.push_back({"AES key expansion (128/192/256)", "aes_ni_cipher", 0, "", run_aes_expand});
    c.push_back({"AES encryption", "aes_ni_cipher", 0, "", [](bool s) { return run_aes_blocks(s, false); }});
    c.push_back({"AES decryption", "aes_ni_cipher", 0, "", [](bool s) { return run_aes_blocks(s, true); }});
    c.push_back({"CBC over AES", "cbc_mode", 0, "", run_cbc});
    c.push_back({"CTR over AES", "ctr_mode", 0, "", run_ctr});
#ifdef CT_HAVE_GHASH_CLMUL
    c.push_back({"ghash_clmul: expand and hash", "ghash_carryless", 0, "", run_ghash_clmul});
#endif
#ifdef CT_HAVE_GHASH_TABLES
    c.push_back({"ghash_portable: expand, public data", "ghash_tables", 0, "", run_ghash_tables_expand});
    // Known and accepted (ctgrind.supp): each bit of (y ^ block) selects entry
    // 2j or 2j+1, both in one aligned 32-byte line; those secret load addresses
    // are suppressed, anything else in the call is still counted.
    c.push_back({"ghash_portable: secret data (table reads suppressed)", "ghash_tables", 0, "",
                 run_ghash_tables_data});
#endif
#ifdef CT_HAVE_PKCS1
    c.push_back({"pkcs1_decode over the contents of em", "pkcs1_unpad", 0, "", run_pkcs1});
#endif
#ifdef CT_HAVE_XOR
    c.push_back({"strxor and strxor_c", "xor_bytes", 0, "", run_strxor});
#endif
    return c;
}

}  // namespace

int main() {
    if (!RUNNING_ON_VALGRIND) {
        fprintf(stderr, "ctgrind: run me under valgrind (valgrind %s)\n", "ctgrind");
        return 2;
    }
    int failures = 0, ran = 0;
    for (const Case &c : cases()) {
        if (c.lib != nullptr) {
            const auto *info = flatcrypt::find_deliverable(c.lib);
            if (!Library::present(c.lib) || (info != nullptr && !flatcrypt::gate_passes(info->gate))) {
                printf("SKIP  %s (%s not built or not runnable here)\n", c.name, c.lib);
                continue;
            }
        }
        const Bytes reference = c.run(false);
        const unsigned before = VALGRIND_COUNT_ERRORS;
        VALGRIND_PRINTF("ctgrind case: %s\n", c.name);
        const Bytes got = c.run(true);
        const int reports = int(VALGRIND_COUNT_ERRORS - before);
        const bool same = got == reference;
        const bool count_ok = c.expected < 0 ? reports > 0 : reports == c.expected;
        ran++;
        if (!same || !count_ok) failures++;
        printf("%s  %s: %d report(s), expected %s%s%s%s\n", same && count_ok ? "ok  " : "FAIL", c.name, reports,
               c.expected < 0 ? "at least 1" : std::to_string(c.expected).c_str(),
               *c.why ? " (" : "", c.why, *c.why ? ")" : "");
        if (!same) printf("      output under secret inputs differs from the reference run\n");
    }
    printf("ctgrind: %d case(s) run, %d failed\n", ran, failures);
    return failures == 0 && ran > 0 ? 0 : 1;
}
