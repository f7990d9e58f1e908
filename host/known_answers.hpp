// Published known answers, as hex, shared by `flatcrypt selftest` and the test
// suites (which also check each against a peer). Each group names its source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flatcrypt::kat {

// FIPS 197 Appendix C.1 to C.3: one plaintext under AES-128, -192 and -256.
inline constexpr char kAesPlaintext[] = "00112233445566778899aabbccddeeff";
struct AesCase {
    const char *key, *ct;
};
inline constexpr AesCase kAes[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
};

// NIST SP 800-38A Appendix F, AES-128: the key, IV and four plaintext blocks of
// the examples, and the ciphertexts of F.2.1 (CBC), F.3.7 (CFB8, 18 bytes),
// F.3.13 (CFB128), F.4.1 (OFB) and F.5.1 (CTR, from its initial counter block).
inline constexpr char kModesKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
inline constexpr char kModesIv[] = "000102030405060708090a0b0c0d0e0f";
inline constexpr char kModesPlaintext[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
inline constexpr char kCbcAes128[] =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
inline constexpr char kCfb8Aes128[] = "3b79424c9c0dd436bace9e0ed4586a4f32b9";
inline constexpr char kCfb128Aes128[] =
    "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
    "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6";
inline constexpr char kOfbAes128[] =
    "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
    "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e";
inline constexpr char kCtrCounterBlock[] = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
inline constexpr char kCtrAes128[] =
    "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
    "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee";

// RFC 7253 Appendix A, key 000102..0f, nonce BBAA99887766554433221104, A = P =
// 000102..0f: the ciphertext and the 128-bit tag; and Offset_0 for that nonce
// and tag length (section 4.2), which the host computes before ocb_mode runs.
inline constexpr char kOcbKey[] = "000102030405060708090a0b0c0d0e0f";
inline constexpr char kOcbNonce[] = "bbaa99887766554433221104";
inline constexpr char kOcbOffset0[] = "862b0fdee4e2dd56dba6433f0125aa2f";
inline constexpr char kOcbData[] = "000102030405060708090a0b0c0d0e0f";
inline constexpr char kOcbCiphertext[] = "571d535b60b277188be5147170a9a22c";
inline constexpr char kOcbTag[] = "3ad7a4ff3835b8c5701c1ccec8fc3358";

// FIPS 81 Appendix B: "Now is t" under DES key 0123456789abcdef.
inline constexpr char kDesKey[] = "0123456789abcdef";
inline constexpr char kDesPlaintext[] = "4e6f772069732074";
inline constexpr char kDesCiphertext[] = "3fa40e8a984d4815";

// RFC 2268 section 5: a 16-byte key with 128 effective bits.
inline constexpr char kRc2Key[] = "88bca90e90875a7f0f79c384627bafb2";
inline constexpr size_t kRc2EffectiveBits = 128;
inline constexpr char kRc2Plaintext[] = "0000000000000000";
inline constexpr char kRc2Ciphertext[] = "2269552ab0f85ca6";

// RFC 6229 section 2: the first 16 keystream bytes of the 40-bit key 0102030405.
inline constexpr char kRc4Key[] = "0102030405";
inline constexpr char kRc4Keystream[] = "b2396305f03dc027ccc3524a0a1118a8";

// RFC 7914 section 8: the Salsa20/8 core.
inline constexpr char kSalsa20_8In[] =
    "7e879a214f3ec9867ca940e641718f26baee555b8c61c1b50df846116dcd3b1d"
    "ee24f319df9b3d8514121e4b5ac5aa3276021d2909c74829edebc68db8b8c25e";
inline constexpr char kSalsa20_8Out[] =
    "a41f859c6608cc993b81cacb020cef05044b2181a2fd337dfd7b1c6396682f29"
    "b4393168e3c9e6bcfe6bc5b7a06d96bae424cc102c91745c24ad673dc7618f81";

// RFC 8439 section 2.4.2 (its key, nonce, initial block 1 and the first 32
// bytes of ciphertext), and the HChaCha20 example of draft-irtf-cfrg-xchacha
// section 2.2.1 under the same key.
inline constexpr char kChaChaKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
inline constexpr char kChaChaNonce[] = "000000000000004a00000000";
inline constexpr char kChaChaPlaintext32[] = "Ladies and Gentlemen of the clas";
inline constexpr char kChaChaCiphertext32[] = "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b";
inline constexpr char kHChaChaNonce[] = "000000090000004a0000000031415927";
inline constexpr char kHChaChaSubkey[] = "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc";

// RFC 8439 section 2.5.2.
inline constexpr char kPoly1305Key[] = "85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b";
inline constexpr char kPoly1305Message[] = "Cryptographic Forum Research Group";
inline constexpr char kPoly1305Tag[] = "a8061dc1305136c6c22b8baf0c0127a9";

// RFC 7914 section 10: ROMix with r = 1 and N = 16.
inline constexpr char kRomixIn[] =
    "f7ce0b653d2d72a4108cf5abe912ffdd777616dbbb27a70e8204f3ae2d0f6fad89f68f4811d1e87bcc3bd7400a9ffd29"
    "094f0184639574f39ae5a1315217bcd7894991447213bb226c25b54da86370fbcd984380374666bb8ffcb5bf40c254b0"
    "67d27c51ce4ad5fed829c90b505a571b7f4d1cad6a523cda770e67bceaaf7e89";
inline constexpr char kRomixOut[] =
    "79ccc193629debca047f0b70604bf6b62ce3dd4a9626e355fafc6198e6ea2b46d58413673b99b029d665c357601fb426"
    "a0b2f4bba200ee9f0a43d19b571a9c71ef1142e65d5a266fddca832ce59faa7cac0b9cf1be2bffca300d01ee387619c4"
    "ae12fd4438f203a0e4e1c47ec314861f4e9087cb33396a6873e8f9d2539a4b8e";
inline constexpr uint32_t kRomixN = 16;

// McGrew and Viega, "The Galois/Counter Mode of Operation", test case 2: H, the
// ciphertext block and the length block, and their GHASH.
inline constexpr char kGhashH[] = "66e94bd4ef8a2c3b884cfa59ca342b2e";
inline constexpr char kGhashData[] = "0388dace60b6a392f328c2b971b2fe7800000000000000000000000000000080";
inline constexpr char kGhash[] = "f38cbb1ad69223dcc3457ae5b6b0f885";

// FIPS 202 and RFC 9861 examples: capacity in bytes, rounds, padding byte,
// message and the first 32 bytes of output.
struct SpongeCase {
    const char *what;
    size_t capacity;
    uint8_t rounds, padding;
    const char *msg, *out;
};
inline constexpr SpongeCase kSponge[] = {
    {"SHA3-256", 64, 24, 0x06, "616263", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {"SHAKE128", 32, 24, 0x1F, "", "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26"},
    {"TurboSHAKE128", 32, 12, 0x01, "ffffff", "bf323f940494e88ee1c540fe660be8a0c93f43d15ec006998462fa994eed5dab"},
};

// RFC 7693 Appendices A and B ("abc"), and keyed cases checked against
// OpenSSL's BLAKE2BMAC and BLAKE2SMAC.
struct Blake2Case {
    const char *key, *msg;
    size_t digest_len;
    const char *digest;
};
inline constexpr Blake2Case kBlake2b[] = {
    {"", "616263", 64,
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf"
     "1925ab92386edd4009923"},
    // keyed, empty message: only the key block is compressed (key 00 01 .. 3f)
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435"
     "363738393a3b3c3d3e3f",
     "", 64,
     "10ebb67700b1868efb4417987acf4690ae9d972fb7a590c2f02871799aaa4786b5e996e8f0f4eb981fc214b005f42d2ff4233499391"
     "653df7aefcbc13fc51568"},
};
inline constexpr Blake2Case kBlake2s[] = {
    {"", "616263", 32, "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"},
    // keyed, empty message (key 00 01 .. 1f)
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "", 32,
     "48a8997da407876b3d79c0d92325ad3b89cbb754d86ab71aee047ad345fd2c49"},
    // keyed, 16-byte digest: the digest length enters the parameter block
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "000102", 16,
     "1e2a79436a7796a3e9826bfedf07659f"},
};

// The digests of "abc": FIPS 180-4 (SHA-256), RFC 1321, 1320 and 1319 A.5 (MD5,
// MD4, MD2), and the RIPEMD-160 designers' vector.
inline constexpr char kSha256Abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
inline constexpr char kMd5Abc[] = "900150983cd24fb0d6963f7d28e17f72";
inline constexpr char kMd4Abc[] = "a448017aaf21d8525fc10ae87aa6729d";
inline constexpr char kMd2Abc[] = "da853b0d3f88d99b30283a69e6ded6bb";
inline constexpr char kRipemd160Abc[] = "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc";

}  // namespace flatcrypt::kat
