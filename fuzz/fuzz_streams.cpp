// Stream ciphers and the scrypt pieces against their peers: ChaCha20 (8- and
// 12-byte nonces, seeks to any block and offset, data in pieces) and HChaCha20
// against libsodium; Salsa20 (16- and 32-byte keys) and RC4 against Nettle; the
// Salsa20/8 core against libsodium's; scrypt (host PBKDF2 around scryptROMix
// with Salsa20_8_core) against libsodium's scrypt.
#include <nettle/arcfour.h>
#include <nettle/salsa20.h>
#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "fuzz_common.hpp"
#include "scrypt.hpp"

using namespace fcfuzz;

namespace {

// Splits total into sizes that add up to it. Zero sizes can occur and test empty calls. When the
// input is used up the rest becomes one piece, so the loop ends.
std::vector<size_t> pieces(FuzzedDataProvider &in, size_t total) {
    std::vector<size_t> out;
    while (total > 0) {
        size_t k = (in.remaining_bytes() == 0) ? total : std::min(total, below(in, 200));
        out.push_back(k);
        total -= k;
    }
    return out;
}

// The peer's bytes of message `m` at keystream position `pos` (bytes from block 0).
Bytes sodium_chacha(const Bytes &key, const Bytes &nonce, uint64_t pos, const uint8_t *m, size_t n) {
    // libsodium can start only at a block boundary. For position 150 that is block 2 with 22 bytes
    // to skip.
    const uint64_t block = pos / 64;
    const size_t skip = size_t(pos % 64);
    // The skipped bytes are zeros in front of the message, so its first byte meets the right
    // keystream byte; they are cut off again on return. The extra output byte keeps the pointer
    // non-null for empty data.
    Bytes pad(skip + n), out(skip + n + 1);
    if (n) memcpy(pad.data() + skip, m, n);
    // The 8-byte nonce goes with a 64-bit block counter, the 12-byte nonce with a 32-bit one,
    // hence the cast in the second call.
    if (nonce.size() == 8)
        crypto_stream_chacha20_xor_ic(out.data(), ptr(pad), pad.size(), nonce.data(), block, key.data());
    else
        crypto_stream_chacha20_ietf_xor_ic(out.data(), ptr(pad), pad.size(), nonce.data(), uint32_t(block), key.data());
    return Bytes(out.begin() + long(skip), out.begin() + long(skip + n));
}

void run_chacha(FuzzedDataProvider &in) {
    if (!lib<api::chacha20_stream>()) return;
    const Bytes key = take(in, 32);
    const Bytes nonce = take(in, in.ConsumeBool() ? 8 : 12);
    chacha20State *st = nullptr;
    FUZZ_CHECK(lib<api::chacha20_stream>()->chacha20_init(&st, key.data(), 32, nonce.data(), nonce.size()) ==
               STATUS_OK);
    // Follows the keystream position of st in bytes; seeks and encryptions must both update it, or
    // the peer would compute a different part of the stream.
    uint64_t pos = 0;
    for (int op = 0; op < 24 && !(in.remaining_bytes() == 0); op++) {
        if (below(in, 4) == 0) {
            // seek: keep clear of the counter's last value (it is never handed out)
            const uint64_t high = nonce.size() == 8 && in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() % (1u << 24)
                                                                        : 0;  // pos fits 64 bits
            // Half of the time a small block number, otherwise one from the whole 32-bit range.
            uint32_t low = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : in.ConsumeIntegral<uint8_t>();
            if (high == 0 && nonce.size() == 12) low = std::min<uint32_t>(low, 0xffffff00u);
            const uint32_t offset = uint32_t(below(in, 64));
            FUZZ_CHECK(lib<api::chacha20_stream>()->chacha20_seek(st, high, low, offset) == STATUS_OK);
            // For high 0, low 2 and offset 22 this gives 150. The high word stays below 2^24, so
            // the block number is under 2^56 and the byte position under 2^62.
            pos = ((high << 32) | low) * 64 + offset;
            continue;
        }
        // The smaller limit is just over one 64-byte block, so many calls begin and end inside a
        // block.
        const Bytes m = bytes(in, in.ConsumeBool() ? 1000 : 70);
        Bytes out(m.size() + 1);
        FUZZ_CHECK(lib<api::chacha20_stream>()->chacha20_encrypt(st, ptr(m), out.data(), m.size()) == STATUS_OK);
        const Bytes peer = sodium_chacha(key, nonce, pos, m.data(), m.size());
        FUZZ_SAME(out.data(), peer.data(), m.size());
        pos += m.size();
    }
    FUZZ_CHECK(lib<api::chacha20_stream>()->chacha20_destroy(st) == STATUS_OK);

    uint8_t ours[32], theirs[32];
    const Bytes hnonce = take(in, 16);
    FUZZ_CHECK(lib<api::chacha20_stream>()->hchacha20(key.data(), hnonce.data(), ours) == STATUS_OK);
    // The null last argument selects the standard ChaCha constants. Note that libsodium takes the
    // input before the key, our function the reverse.
    crypto_core_hchacha20(theirs, hnonce.data(), key.data(), nullptr);
    FUZZ_SAME(ours, theirs, 32);
}

void run_salsa(FuzzedDataProvider &in) {
    if (!lib<api::salsa20_stream>()) return;
    const bool k16 = in.ConsumeBool();
    const Bytes key = take(in, k16 ? 16 : 32), nonce = take(in, 8), msg = bytes(in, in.ConsumeBool() ? 3000 : 150);
    salsa20State *st = nullptr;
    FUZZ_CHECK(lib<api::salsa20_stream>()->Salsa20_stream_init(key.data(), key.size(), nonce.data(), 8, &st) ==
               STATUS_OK);
    Bytes out(msg.size() + 1), peer(msg.size() + 1);
    size_t done = 0;
    // Our side works through the pieces while Nettle gets the whole message in one call, so an
    // error in carrying over a partly used block shows up.
    for (size_t n : pieces(in, msg.size())) {
        FUZZ_CHECK(lib<api::salsa20_stream>()->Salsa20_stream_encrypt(st, msg.data() + done, out.data() + done, n) ==
                   STATUS_OK);
        done += n;
    }
    lib<api::salsa20_stream>()->Salsa20_stream_destroy(st);
    salsa20_ctx ctx;
    if (k16)
        salsa20_128_set_key(&ctx, key.data());
    else
        salsa20_256_set_key(&ctx, key.data());
    salsa20_set_nonce(&ctx, nonce.data());
    salsa20_crypt(&ctx, msg.size(), peer.data(), ptr(msg));
    FUZZ_SAME(out.data(), peer.data(), msg.size());

    // the Salsa20/8 core of x ^ y, against libsodium's core over the same 16 words
    const Bytes x = take(in, 64), y = take(in, 64);
    uint8_t ours[64], theirs[64], z[64], c[16], k[32], n[16];
    FUZZ_CHECK(lib<api::salsa20_stream>()->Salsa20_8_core(x.data(), y.data(), ours) == STATUS_OK);
    // Our core takes two blocks and combines them itself, while libsodium's takes one input, so
    // the XOR is done here first.
    for (int i = 0; i < 64; i++) z[i] = x[i] ^ y[i];
    // libsodium's input block: c in words 0, 5, 10, 15; k in 1-4 and 11-14; n in 6-9
    static const int cw[4] = {0, 5, 10, 15}, kw[8] = {1, 2, 3, 4, 11, 12, 13, 14}, nw[4] = {6, 7, 8, 9};
    // The words are copied as bytes with no change of order. Word 5, for example, is bytes 20 to
    // 23 of z and becomes bytes 4 to 7 of c.
    for (int i = 0; i < 4; i++) memcpy(c + 4 * i, z + 4 * cw[i], 4), memcpy(n + 4 * i, z + 4 * nw[i], 4);
    for (int i = 0; i < 8; i++) memcpy(k + 4 * i, z + 4 * kw[i], 4);
    crypto_core_salsa208(theirs, n, k, c);
    FUZZ_SAME(ours, theirs, 64);
}

void run_rc4(FuzzedDataProvider &in) {
    if (!lib<api::rc4_stream>()) return;
    // The key has 1 to 256 bytes, the full range RC4 can use, since its state has 256 entries.
    const Bytes key = take(in, 1 + below(in, 256)), msg = bytes(in, in.ConsumeBool() ? 3000 : 150);
    arc4State *st = nullptr;
    FUZZ_CHECK(lib<api::rc4_stream>()->ARC4_stream_init(key.data(), uint32_t(key.size()), &st) == STATUS_OK);
    Bytes out(msg.size() + 1), peer(msg.size() + 1);
    size_t done = 0;
    for (size_t n : pieces(in, msg.size())) {
        // The cipher state carries over from piece to piece, so the result must equal Nettle's
        // single call below.
        FUZZ_CHECK(lib<api::rc4_stream>()->ARC4_stream_encrypt(st, msg.data() + done, out.data() + done, n) ==
                   STATUS_OK);
        done += n;
    }
    lib<api::rc4_stream>()->ARC4_stream_destroy(st);
    arcfour_ctx ctx;
    arcfour_set_key(&ctx, key.size(), key.data());
    arcfour_crypt(&ctx, msg.size(), peer.data(), ptr(msg));
    FUZZ_SAME(out.data(), peer.data(), msg.size());
}

void run_scrypt(FuzzedDataProvider &in) {
    // All three libraries are required, because the derivation combines PBKDF2 with HMAC-SHA-256,
    // the mixing function and the Salsa20/8 core.
    if (!lib<api::scrypt_kdf>() || !lib<api::salsa20_stream>() || !lib<api::sha256_hash>()) return;
    // Built on the first run that gets past the check above, then reused for later inputs.
    static flatcrypt::Scrypt scrypt;
    const Bytes pw = bytes(in, 40), salt = bytes(in, 40);
    // Shifting keeps N a power of two, which scrypt requires.
    const uint64_t N = uint64_t(2) << below(in, 7);  // 2 to 128
    // Small values keep a run fast: the largest working table is 128 * N * r = 128 * 128 * 4 =
    // 65536 bytes.
    const uint32_t r = uint32_t(1 + below(in, 4)), p = uint32_t(1 + below(in, 2));
    // Up to 80 bytes, so the output can span three 32-byte PBKDF2 blocks with the last one cut
    // short.
    const size_t dk_len = 1 + below(in, 80);
    Bytes ours(dk_len), theirs(dk_len);
    scrypt.derive(ptr(pw), pw.size(), ptr(salt), salt.size(), N, r, p, ours.data(), dk_len);
    // This low-level call takes N, r and p directly, so both sides run with exactly the same
    // parameters.
    FUZZ_CHECK(crypto_pwhash_scryptsalsa208sha256_ll(ptr(pw), pw.size(), ptr(salt), salt.size(), N, r, p, theirs.data(),
                                                     dk_len) == 0);
    FUZZ_SAME(ours.data(), theirs.data(), dk_len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    switch (below(in, 4)) {
        case 0: run_chacha(in); break;
        case 1: run_salsa(in); break;
        case 2: run_rc4(in); break;
        case 3: run_scrypt(in); break;
        default: break;
    }
    return 0;
}
