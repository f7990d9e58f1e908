// Constant-time check under valgrind memcheck. Each case marks its secret
// inputs undefined (VALGRIND_MAKE_MEM_UNDEFINED) and runs the operation; memcheck
// then reports every branch and every memory address computed from them. A case
// passes when the number of new distinct reports equals what it expects: zero
// for constant-time code, at least one for the canaries (which prove that the
// check sees a secret branch and a secret index), and an exact, justified count
// for the known sites below. The outputs are declassified at the end and must
// equal a run on defined inputs, so a case cannot pass by doing nothing.
//
// Not covered, by design of the primitive: RC4, MD2 and RC2 index tables with
// secret bytes, DES and triple DES run on LibTomCrypt's table-driven core, and
// scrypt's ROMix chooses its reads from the data (Integerify).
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

#include "api.hpp"
#include "collection.hpp"
#include "library_set.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
namespace api = flatcrypt::api;

// The binding table of a deliverable, opened through its CPU gate once; a
// missing library is a LoadError, which ends the run.
template <class Api>
const Api &bound() {
    static flatcrypt::LibrarySet libs;
    return libs.get<Api>();
}

// Poly1305's limb-bound assertions are part of the interface and stay, though
// they test values computed from the key and message. In this build memcheck
// reports one of them: "(tmp >> 32) == 0" of poly1305_accumulate as inlined in
// poly1305_digest (adding s to the reduced accumulator), once for each of the
// case's two poly1305_digest calls (memcheck tells reports apart by call
// stack). It never fires. Any further report, e.g. a secret branch in the
// multiplication or in the masked final reduction, changes the count and fails.
constexpr int kPoly1305AssertSites = 2;

void secret(const void *p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void declassify(const void *p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }
template <class T>
void declassify(const T &v) {
    VALGRIND_MAKE_MEM_DEFINED(&v, sizeof v);
}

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
    const char *lib;  // deliverable the case needs (not run where the CPU lacks its instructions)
    int expected;     // exact number of distinct reports; -1 = at least one
    const char *why;  // justification of a nonzero expectation
    std::function<Bytes(bool secret_inputs)> run;
};

// ---- canaries: must be reported, or the check is blind -------------------

[[gnu::noinline]] int canary_branch(const uint8_t *s) {
    volatile int r = 0;
    if (s[0] & 1)
        r = r + 3;
    else
        r = r + 5;
    return r;
}

[[gnu::noinline]] int canary_index(const uint8_t *s) {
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
    BlockCipherObject *make(const Bytes &key) {
        BlockCipherObject *obj = nullptr;
        if (bound<api::aes_ni_cipher>().AESNI_start_operation(key.data(), key.size(), &obj) != STATUS_OK) abort();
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
    const auto &cbc = bound<api::cbc_mode>();
    Bytes key = pattern(16, 4), iv = pattern(16, 5), in = pattern(80, 6), enc(80), dec(80);
    if (sec) {
        secret(key.data(), 16);
        secret(in.data(), in.size());
    }
    for (int d = 0; d < 2; d++) {
        cbcState *st = nullptr;
        if (cbc.CBC_start_operation(aes.make(key), iv.data(), 16, &st) != STATUS_OK) abort();
        if (d == 0)
            cbc.CBC_encrypt(st, in.data(), enc.data(), in.size());
        else
            cbc.CBC_decrypt(st, in.data(), dec.data(), in.size());
        cbc.CBC_stop_operation(st);
    }
    declassify(enc.data(), enc.size());
    declassify(dec.data(), dec.size());
    enc.insert(enc.end(), dec.begin(), dec.end());
    return enc;
}

Bytes run_ctr(bool sec) {
    Aes aes;
    const auto &ctr = bound<api::ctr_mode>();
    Bytes key = pattern(32, 7), icb = pattern(16, 8), in = pattern(812, 9), out(812);
    if (sec) {
        secret(key.data(), key.size());
        secret(in.data(), in.size());
    }
    ctrState *st = nullptr;
    if (ctr.CTR_start_operation(aes.make(key), icb.data(), 16, 8, 8, 0, &st) != STATUS_OK) abort();
    // uneven pieces: the leftover keystream is carried across calls; the last
    // one runs whole refills (the bulk loop) between two partial ones
    size_t done = 0;
    for (size_t piece : {1, 130, 7, 162, 512}) {
        ctr.CTR_encrypt(st, in.data() + done, out.data() + done, piece);
        done += piece;
    }
    ctr.CTR_stop_operation(st);
    declassify(out.data(), out.size());
    return out;
}

// ---- GHASH ----------------------------------------------------------------

Bytes run_ghash_clmul(bool sec) {
    const auto &lib = bound<api::ghash_carryless>();
    Bytes h = pattern(16, 10), y = pattern(16, 11), data = pattern(16 * 7, 12), out(16);
    if (sec) {
        secret(h.data(), 16);
        secret(y.data(), 16);
        secret(data.data(), data.size());
    }
    ghashPowers *k = nullptr;
    if (lib.ghash_expand_clmul(h.data(), &k) != STATUS_OK) abort();
    lib.ghash_clmul(out.data(), data.data(), data.size(), y.data(), k);
    lib.ghash_destroy_clmul(k);
    declassify(out.data(), 16);
    return out;
}

// Key expansion alone must be clean: it shifts and conditionally XORs by masks.
Bytes run_ghash_tables_expand(bool sec) {
    const auto &lib = bound<api::ghash_tables>();
    Bytes h = pattern(16, 13), y(16), data(16), out(16);
    if (sec) secret(h.data(), 16);
    ghashTable *t = nullptr;
    if (lib.ghash_expand_portable(h.data(), &t) != STATUS_OK) abort();
    // Multiplying a public value by H: the secret lies in the table entries only,
    // and each read's address comes from the public data, so nothing is reported.
    data[0] = 0x80;
    lib.ghash_portable(out.data(), data.data(), 16, y.data(), t);
    lib.ghash_destroy_portable(t);
    declassify(out.data(), 16);
    return out;
}

Bytes run_ghash_tables_data(bool sec) {
    const auto &lib = bound<api::ghash_tables>();
    Bytes h = pattern(16, 14), y = pattern(16, 15), data = pattern(16 * 3, 16), out(16);
    if (sec) {
        secret(y.data(), 16);
        secret(data.data(), data.size());
    }
    ghashTable *t = nullptr;
    if (lib.ghash_expand_portable(h.data(), &t) != STATUS_OK) abort();
    lib.ghash_portable(out.data(), data.data(), data.size(), y.data(), t);
    lib.ghash_destroy_portable(t);
    declassify(out.data(), 16);
    return out;
}

// ---- PKCS#1 v1.5 decoding -------------------------------------------------

// Good and bad blocks of one length; only the contents of em are secret.
Bytes run_pkcs1(bool sec) {
    const auto &lib = bound<api::pkcs1_unpad>();
    auto decode = lib.pkcs1_decode;
    Bytes all;
    const Bytes sentinel = pattern(20, 17);
    for (int variant = 0; variant < 4; variant++) {
        Bytes em = pattern(128, uint8_t(18 + variant));
        for (auto &b : em) b |= 1;  // non-zero padding
        em[0] = 0;
        em[1] = 2;
        if (variant == 0) em[100] = 0;            // good, 27-byte message
        if (variant == 1) em[5] = 0, em[60] = 0;  // zero inside the first 8 bytes of PS
        if (variant == 2) em[1] = 1;              // wrong block type, no separator
        if (variant == 3) em[10] = 0;             // shortest PS
        Bytes out(em.size());
        if (sec) secret(em.data(), em.size());
        int r = decode(em.data(), em.size(), sentinel.data(), sentinel.size(), variant == 0 ? 27 : 0, out.data());
        declassify(r);
        declassify(out.data(), out.size());
        all.insert(all.end(), out.begin(), out.end());
        all.push_back(uint8_t(r));
    }
    return all;
}

Bytes run_strxor(bool sec) {
    const auto &lib = bound<api::xor_bytes>();
    Bytes a = pattern(77, 30), b = pattern(77, 31), out(77), out2(77);
    if (sec) {
        secret(a.data(), a.size());
        secret(b.data(), b.size());
    }
    lib.strxor(a.data(), b.data(), out.data(), a.size());
    lib.strxor_c(a.data(), 0x5c, out2.data(), a.size());
    declassify(out.data(), out.size());
    declassify(out2.data(), out2.size());
    out.insert(out.end(), out2.begin(), out2.end());
    return out;
}

// The compression function over secret message blocks, and the padding of a
// secret partial block in the digest; also the PBKDF2 assist over secret states.
Bytes run_sha256(bool sec) {
    const auto &lib = bound<api::sha256_hash>();
    Bytes msg = pattern(200, 40), out(64), u1 = pattern(32, 41);
    if (sec) secret(msg.data(), msg.size()), secret(u1.data(), u1.size());
    sha256State *a = nullptr, *b = nullptr;
    if (lib.SHA256_init(&a) != STATUS_OK || lib.SHA256_init(&b) != STATUS_OK) abort();
    lib.SHA256_update(a, msg.data(), 64);       // inner prefix
    lib.SHA256_update(b, msg.data() + 64, 64);  // outer prefix
    lib.SHA256_pbkdf2_hmac_assist(a, b, u1.data(), out.data() + 32, 3, 32);
    lib.SHA256_update(a, msg.data() + 128, 72);
    lib.SHA256_digest(a, out.data(), 32);
    lib.SHA256_destroy(a);
    lib.SHA256_destroy(b);
    declassify(out.data(), out.size());
    return out;
}

Bytes run_md5(bool sec) {
    const auto &lib = bound<api::md5_hash>();
    Bytes msg = pattern(150, 42), out(32), u1 = pattern(16, 43);
    if (sec) secret(msg.data(), msg.size()), secret(u1.data(), u1.size());
    md5State *a = nullptr, *b = nullptr;
    if (lib.MD5_init(&a) != STATUS_OK || lib.MD5_init(&b) != STATUS_OK) abort();
    lib.MD5_update(a, msg.data(), 64);
    lib.MD5_update(b, msg.data() + 64, 64);
    lib.MD5_pbkdf2_hmac_assist(a, b, u1.data(), out.data() + 16, 3);
    lib.MD5_update(a, msg.data() + 128, 22);
    lib.MD5_digest(a, out.data());
    lib.MD5_destroy(a);
    lib.MD5_destroy(b);
    declassify(out.data(), out.size());
    return out;
}

Bytes run_md4_ripemd(bool sec) {
    const auto &l4 = bound<api::md4_hash>();
    const auto &lr = bound<api::ripemd160_hash>();
    Bytes msg = pattern(150, 61), out(36);
    if (sec) secret(msg.data(), msg.size());
    md4State *a = nullptr;
    ripemd160State *b = nullptr;
    if (l4.md4_init(&a) != STATUS_OK || lr.ripemd160_init(&b) != STATUS_OK) abort();
    l4.md4_update(a, msg.data(), msg.size());
    lr.ripemd160_update(b, msg.data(), msg.size());
    l4.md4_digest(a, out.data());
    lr.ripemd160_digest(b, out.data() + 16);
    l4.md4_destroy(a);
    lr.ripemd160_destroy(b);
    declassify(out.data(), out.size());
    return out;
}

// Secret key and message, through both compression functions.
Bytes run_blake2(bool sec) {
    const auto &lb = bound<api::blake2b_hash>();
    const auto &ls = bound<api::blake2s_hash>();
    Bytes key = pattern(64, 44), msg = pattern(300, 45), out(96);
    if (sec) secret(key.data(), key.size()), secret(msg.data(), msg.size());
    blake2bState *b = nullptr;
    blake2sState *s = nullptr;
    if (lb.blake2b_init(&b, key.data(), 64, 64) != STATUS_OK) abort();
    if (ls.blake2s_init(&s, key.data(), 32, 32) != STATUS_OK) abort();
    lb.blake2b_update(b, msg.data(), msg.size());
    ls.blake2s_update(s, msg.data(), msg.size());
    lb.blake2b_digest(b, out.data());
    ls.blake2s_digest(s, out.data() + 64);
    lb.blake2b_destroy(b);
    ls.blake2s_destroy(s);
    declassify(out.data(), out.size());
    return out;
}

Bytes run_keccak(bool sec) {
    const auto &lib = bound<api::keccak_sponge>();
    Bytes msg = pattern(300, 46), out(100);
    if (sec) secret(msg.data(), msg.size());
    keccakState *k = nullptr;
    if (lib.keccak_init(&k, 64, 24) != STATUS_OK) abort();
    lib.keccak_absorb(k, msg.data(), msg.size());
    lib.keccak_squeeze(k, out.data(), out.size(), 0x1f);
    lib.keccak_destroy(k);
    declassify(out.data(), out.size());
    return out;
}

// Secret r, s and message: the block update and the tag with its masked final
// reduction. The accumulate and reduce assertions compare limbs computed from
// the secrets; see the case for how their sites are counted. The two long
// updates take the vector path (AVX2 under valgrind, unless capped to the
// baseline): 40 blocks in whole groups, then 42 with a short first group.
Bytes run_poly1305(bool sec) {
    const auto &lib = bound<api::poly1305_mac>();
    Bytes key = pattern(32, 47), msg = pattern(1500, 48), out(32);
    if (sec) secret(key.data(), key.size()), secret(msg.data(), msg.size());
    poly1305State *p = nullptr;
    if (lib.poly1305_init(&p, key.data(), 16, key.data() + 16, 16) != STATUS_OK) abort();
    lib.poly1305_update(p, msg.data(), 37);
    lib.poly1305_update(p, msg.data() + 37, 63);
    lib.poly1305_digest(p, out.data(), 16);
    lib.poly1305_update(p, msg.data(), 16);
    lib.poly1305_update(p, msg.data() + 100, 12 + 40 * 16 + 9);
    lib.poly1305_update(p, msg.data() + 761, 7 + 42 * 16 + 5);
    lib.poly1305_digest(p, out.data() + 16, 16);
    lib.poly1305_destroy(p);
    declassify(out.data(), out.size());
    return out;
}

// Secret key, nonce and data, with a seek, in calls that reach one block, a
// few blocks and runs of vector groups with a partial block left over; and
// HChaCha20 of a secret key and nonce.
Bytes run_chacha(bool sec) {
    const auto &lib = bound<api::chacha20_stream>();
    Bytes key = pattern(32, 49), nonce = pattern(16, 50), msg = pattern(1400, 51), out(1400 + 32);
    if (sec) secret(key.data(), key.size()), secret(nonce.data(), nonce.size()), secret(msg.data(), msg.size());
    for (size_t nonce_len : {8, 12}) {
        chacha20State *c = nullptr;
        if (lib.chacha20_init(&c, key.data(), 32, nonce.data(), nonce_len) != STATUS_OK) abort();
        lib.chacha20_seek(c, 0, 3, 17);
        lib.chacha20_encrypt(c, msg.data(), out.data(), 100);
        lib.chacha20_encrypt(c, msg.data() + 100, out.data() + 100, 200);
        lib.chacha20_encrypt(c, msg.data() + 300, out.data() + 300, 1100);
        lib.chacha20_destroy(c);
    }
    lib.hchacha20(key.data(), nonce.data(), out.data() + 1400);
    declassify(out.data(), out.size());
    return out;
}

Bytes run_salsa(bool sec) {
    const auto &lib = bound<api::salsa20_stream>();
    Bytes key = pattern(32, 52), nonce = pattern(8, 53), msg = pattern(1300, 54), out(1300 + 64);
    Bytes x = pattern(64, 55), y = pattern(64, 56);
    if (sec) {
        secret(key.data(), key.size()), secret(nonce.data(), nonce.size()), secret(msg.data(), msg.size());
        secret(x.data(), 64), secret(y.data(), 64);
    }
    for (size_t key_len : {16, 32}) {
        salsa20State *st = nullptr;
        if (lib.Salsa20_stream_init(key.data(), key_len, nonce.data(), 8, &st) != STATUS_OK) abort();
        lib.Salsa20_stream_encrypt(st, msg.data(), out.data(), 77);
        lib.Salsa20_stream_encrypt(st, msg.data() + 77, out.data() + 77, 123);
        lib.Salsa20_stream_encrypt(st, msg.data() + 200, out.data() + 200, 1100);
        lib.Salsa20_stream_destroy(st);
    }
    lib.Salsa20_8_core(x.data(), y.data(), out.data() + 1300);
    declassify(out.data(), out.size());
    return out;
}

// OCB over AES with a secret key: L_* and L_$ come from the key, and the
// doubling that derives each L_i must not branch on their top bit. Secret
// Offset_0, associated data and message as well.
Bytes run_ocb(bool sec) {
    Aes aes;
    const auto &lib = bound<api::ocb_mode>();
    Bytes key = pattern(16, 57), offset = pattern(16, 58), ad = pattern(40, 59), msg = pattern(16 * 37 + 5, 60);
    Bytes out(msg.size() + 16);
    if (sec) {
        secret(key.data(), 16), secret(offset.data(), 16);
        secret(ad.data(), ad.size()), secret(msg.data(), msg.size());
    }
    ocbState *st = nullptr;
    if (lib.OCB_start_operation(aes.make(key), offset.data(), 16, &st) != STATUS_OK) abort();
    lib.OCB_update(st, ad.data(), ad.size());
    lib.OCB_encrypt(st, msg.data(), out.data(), msg.size());
    lib.OCB_digest(st, out.data() + msg.size(), 16);
    lib.OCB_stop_operation(st);
    declassify(out.data(), out.size());
    return out;
}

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
    c.push_back({"ghash_clmul: expand and hash", "ghash_carryless", 0, "", run_ghash_clmul});
    c.push_back({"ghash_portable: expand, public data", "ghash_tables", 0, "", run_ghash_tables_expand});
    // Known and accepted (ctgrind.supp): each bit of (y ^ block) selects entry
    // 2j or 2j+1, both in one aligned 32-byte line; those secret load addresses
    // are suppressed, anything else in the call is still counted.
    c.push_back({"ghash_portable: secret data (table reads suppressed)", "ghash_tables", 0, "", run_ghash_tables_data});
    c.push_back({"pkcs1_decode over the contents of em", "pkcs1_unpad", 0, "", run_pkcs1});
    c.push_back({"strxor and strxor_c", "xor_bytes", 0, "", run_strxor});
    c.push_back({"SHA-256 compression, digest and PBKDF2 assist", "sha256_hash", 0, "", run_sha256});
    c.push_back({"MD5 compression, digest and PBKDF2 assist", "md5_hash", 0, "", run_md5});
    c.push_back({"MD4 and RIPEMD-160", "ripemd160_hash", 0, "", run_md4_ripemd});
    c.push_back({"BLAKE2b and BLAKE2s, keyed", "blake2b_hash", 0, "", run_blake2});
    c.push_back({"Keccak-f[1600] absorb and squeeze", "keccak_sponge", 0, "", run_keccak});
    c.push_back({"Poly1305 update and digest", "poly1305_mac", kPoly1305AssertSites,
                 "the limb-bound assertions test values computed from secrets", run_poly1305});
    c.push_back({"ChaCha20 (8- and 12-byte nonces, seek) and HChaCha20", "chacha20_stream", 0, "", run_chacha});
    c.push_back({"Salsa20 (16- and 32-byte keys) and the Salsa20/8 core", "salsa20_stream", 0, "", run_salsa});
    c.push_back({"OCB over AES: L doubling, offsets, tag", "ocb_mode", 0, "", run_ocb});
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
            if (info != nullptr && !flatcrypt::gate_passes(info->gate)) {
                printf("SKIP  %s (this CPU cannot run %s)\n", c.name, c.lib);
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
               c.expected < 0 ? "at least 1" : std::to_string(c.expected).c_str(), *c.why ? " (" : "", c.why,
               *c.why ? ")" : "");
        if (!same) printf("      output under secret inputs differs from the reference run\n");
    }
    printf("ctgrind: %d case(s) run, %d failed\n", ran, failures);
    return failures == 0 && ran > 0 ? 0 : 1;
}
