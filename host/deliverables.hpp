// The collection in one list: the 27 deliverables in order, the CPU gate each
// needs, a line on what it provides, and its exports. Everything else that
// names the deliverables is made from this list (the collection table of
// collection.hpp, the binding tables of api.hpp) or checked against it by
// tests/test_abi.cpp (cmake/deliverables.cmake, the README tables, the symbols
// each library exports).
//
// The list is macros so that it needs no public header: a translation unit
// that also includes a peer library declaring some of the same names (LibTomCrypt
// has md2_init, md4_init, blake2b_init, poly1305_init) can still see it.
#pragma once

// D(name, gate, summary) for each deliverable, in the collection's order.
#define FLATCRYPT_DELIVERABLES(D)                                                                  \
    D(aes_ni_cipher, aes_ni, "AES-128/192/256 block cipher object through AES-NI")                 \
    D(des_cipher, none, "DES block cipher object (on LibTomCrypt)")                                \
    D(tdes_cipher, none, "two- and three-key triple DES (EDE) block cipher object")                \
    D(rc2_cipher, none, "RC2 (RFC 2268) with an explicit effective key length")                    \
    D(cbc_mode, none, "CBC mode over any cipher object with a block of at most 16 bytes")          \
    D(cfb_mode, none, "CFB mode with segments of 1 to block_len bytes")                            \
    D(ofb_mode, none, "OFB mode")                                                                  \
    D(ctr_mode, none, "CTR mode with any counter field, either byte order, wrap refusal")          \
    D(ocb_mode, none, "OCB authenticated encryption over a 16-byte block cipher")                  \
    D(rc4_stream, none, "RC4 stream cipher")                                                       \
    D(salsa20_stream, none, "Salsa20 stream cipher and the Salsa20/8 core for scrypt")             \
    D(chacha20_stream, none, "ChaCha20 (8-, 12-, 16-byte nonces, seek) and HChaCha20")             \
    D(sha256_hash, none, "SHA-256 with a PBKDF2-HMAC inner-loop assist")                           \
    D(md5_hash, none, "MD5 with a PBKDF2-HMAC inner-loop assist")                                  \
    D(md4_hash, none, "MD4")                                                                       \
    D(md2_hash, none, "MD2")                                                                       \
    D(ripemd160_hash, none, "RIPEMD-160")                                                          \
    D(keccak_sponge, none, "Keccak sponge: SHA-3, SHAKE, TurboSHAKE by capacity, rounds, padding") \
    D(blake2b_hash, none, "BLAKE2b, keyed or not, digests of 1 to 64 bytes")                       \
    D(blake2s_hash, none, "BLAKE2s, keyed or not, digests of 1 to 32 bytes")                       \
    D(poly1305_mac, none, "Poly1305 one-time authenticator")                                       \
    D(ghash_tables, none, "GHASH with a 4 KiB table per key")                                      \
    D(ghash_carryless, clmul, "GHASH with carry-less multiply, four blocks per pass")              \
    D(cpu_features, none, "CPU probe: have_aes_ni, have_clmul")                                    \
    D(xor_bytes, none, "XOR of byte strings, and with a constant byte")                            \
    D(scrypt_kdf, none, "scrypt ROMix over a caller-supplied core")                                \
    D(pkcs1_unpad, none, "constant-time PKCS#1 v1.5 decryption padding decoder")

// FLATCRYPT_EXPORTS_<name>(F): F(export) for each export of a deliverable, in its header's order.
#define FLATCRYPT_EXPORTS_aes_ni_cipher(F) F(AESNI_start_operation) F(AESNI_stop_operation)
#define FLATCRYPT_EXPORTS_des_cipher(F) F(DES_start_operation) F(DES_stop_operation)
#define FLATCRYPT_EXPORTS_tdes_cipher(F) F(DES3_start_operation) F(DES3_stop_operation)
#define FLATCRYPT_EXPORTS_rc2_cipher(F) F(ARC2_start_operation) F(ARC2_stop_operation)
#define FLATCRYPT_EXPORTS_cbc_mode(F) F(CBC_start_operation) F(CBC_encrypt) F(CBC_decrypt) F(CBC_stop_operation)
#define FLATCRYPT_EXPORTS_cfb_mode(F) F(CFB_start_operation) F(CFB_encrypt) F(CFB_decrypt) F(CFB_stop_operation)
#define FLATCRYPT_EXPORTS_ofb_mode(F) F(OFB_start_operation) F(OFB_encrypt) F(OFB_decrypt) F(OFB_stop_operation)
#define FLATCRYPT_EXPORTS_ctr_mode(F) F(CTR_start_operation) F(CTR_encrypt) F(CTR_decrypt) F(CTR_stop_operation)
#define FLATCRYPT_EXPORTS_ocb_mode(F) \
    F(OCB_start_operation)            \
    F(OCB_transcrypt) F(OCB_encrypt) F(OCB_decrypt) F(OCB_update) F(OCB_digest) F(OCB_stop_operation)
#define FLATCRYPT_EXPORTS_rc4_stream(F) F(ARC4_stream_init) F(ARC4_stream_encrypt) F(ARC4_stream_destroy)
#define FLATCRYPT_EXPORTS_salsa20_stream(F) \
    F(Salsa20_stream_init) F(Salsa20_stream_encrypt) F(Salsa20_stream_destroy) F(Salsa20_8_core)
#define FLATCRYPT_EXPORTS_chacha20_stream(F) \
    F(chacha20_init) F(chacha20_encrypt) F(chacha20_seek) F(chacha20_destroy) F(hchacha20)
#define FLATCRYPT_EXPORTS_sha256_hash(F) \
    F(SHA256_init) F(SHA256_update) F(SHA256_digest) F(SHA256_copy) F(SHA256_destroy) F(SHA256_pbkdf2_hmac_assist)
#define FLATCRYPT_EXPORTS_md5_hash(F) \
    F(MD5_init) F(MD5_update) F(MD5_digest) F(MD5_copy) F(MD5_destroy) F(MD5_pbkdf2_hmac_assist)
#define FLATCRYPT_EXPORTS_md4_hash(F) F(md4_init) F(md4_update) F(md4_digest) F(md4_copy) F(md4_destroy)
#define FLATCRYPT_EXPORTS_md2_hash(F) F(md2_init) F(md2_update) F(md2_digest) F(md2_copy) F(md2_destroy)
#define FLATCRYPT_EXPORTS_ripemd160_hash(F) \
    F(ripemd160_init) F(ripemd160_update) F(ripemd160_digest) F(ripemd160_copy) F(ripemd160_destroy)
#define FLATCRYPT_EXPORTS_keccak_sponge(F) \
    F(keccak_init) F(keccak_reset) F(keccak_absorb) F(keccak_squeeze) F(keccak_digest) F(keccak_copy) F(keccak_destroy)
#define FLATCRYPT_EXPORTS_blake2b_hash(F) \
    F(blake2b_init) F(blake2b_update) F(blake2b_digest) F(blake2b_copy) F(blake2b_destroy)
#define FLATCRYPT_EXPORTS_blake2s_hash(F) \
    F(blake2s_init) F(blake2s_update) F(blake2s_digest) F(blake2s_copy) F(blake2s_destroy)
#define FLATCRYPT_EXPORTS_poly1305_mac(F) F(poly1305_init) F(poly1305_update) F(poly1305_digest) F(poly1305_destroy)
#define FLATCRYPT_EXPORTS_ghash_tables(F) F(ghash_expand_portable) F(ghash_portable) F(ghash_destroy_portable)
#define FLATCRYPT_EXPORTS_ghash_carryless(F) F(ghash_expand_clmul) F(ghash_clmul) F(ghash_destroy_clmul)
#define FLATCRYPT_EXPORTS_cpu_features(F) F(have_aes_ni) F(have_clmul)
#define FLATCRYPT_EXPORTS_xor_bytes(F) F(strxor) F(strxor_c)
#define FLATCRYPT_EXPORTS_scrypt_kdf(F) F(scryptROMix)
#define FLATCRYPT_EXPORTS_pkcs1_unpad(F) F(pkcs1_decode)

namespace flatcrypt {

// Instructions a deliverable executes without checking for them.
enum class Gate { none, aes_ni, clmul };

}  // namespace flatcrypt
