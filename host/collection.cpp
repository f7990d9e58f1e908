#include "collection.hpp"

#include "flatcrypt/cpu_features.h"

namespace flatcrypt {

const DeliverableInfo kDeliverables[27] = {
    {"aes_ni_cipher", Gate::aes_ni, "AES-128/192/256 block cipher object through AES-NI"},
    {"des_cipher", Gate::none, "DES block cipher object (on LibTomCrypt)"},
    {"tdes_cipher", Gate::none, "two- and three-key triple DES (EDE) block cipher object"},
    {"rc2_cipher", Gate::none, "RC2 (RFC 2268) with an explicit effective key length"},
    {"cbc_mode", Gate::none, "CBC mode over any cipher object with a block of at most 16 bytes"},
    {"cfb_mode", Gate::none, "CFB mode with segments of 1 to block_len bytes"},
    {"ofb_mode", Gate::none, "OFB mode"},
    {"ctr_mode", Gate::none, "CTR mode with any counter field, either byte order, wrap refusal"},
    {"ocb_mode", Gate::none, "OCB authenticated encryption over a 16-byte block cipher"},
    {"rc4_stream", Gate::none, "RC4 stream cipher"},
    {"salsa20_stream", Gate::none, "Salsa20 stream cipher and the Salsa20/8 core for scrypt"},
    {"chacha20_stream", Gate::none, "ChaCha20 (8-, 12-, 16-byte nonces, seek) and HChaCha20"},
    {"sha256_hash", Gate::none, "SHA-256 with a PBKDF2-HMAC inner-loop assist"},
    {"md5_hash", Gate::none, "MD5 with a PBKDF2-HMAC inner-loop assist"},
    {"md4_hash", Gate::none, "MD4"},
    {"md2_hash", Gate::none, "MD2"},
    {"ripemd160_hash", Gate::none, "RIPEMD-160"},
    {"keccak_sponge", Gate::none, "Keccak sponge: SHA-3, SHAKE, TurboSHAKE by capacity, rounds, padding"},
    {"blake2b_hash", Gate::none, "BLAKE2b, keyed or not, digests of 1 to 64 bytes"},
    {"blake2s_hash", Gate::none, "BLAKE2s, keyed or not, digests of 1 to 32 bytes"},
    {"poly1305_mac", Gate::none, "Poly1305 one-time authenticator"},
    {"ghash_tables", Gate::none, "GHASH with a 4 KiB table per key"},
    {"ghash_carryless", Gate::clmul, "GHASH with carry-less multiply, four blocks per pass"},
    {"cpu_features", Gate::none, "CPU probe: have_aes_ni, have_clmul"},
    {"xor_bytes", Gate::none, "XOR of byte strings, and with a constant byte"},
    {"scrypt_kdf", Gate::none, "scrypt ROMix over a caller-supplied core"},
    {"pkcs1_unpad", Gate::none, "constant-time PKCS#1 v1.5 decryption padding decoder"},
};

const DeliverableInfo *find_deliverable(std::string_view name) {
    for (const auto &d : kDeliverables)
        if (name == d.name) return &d;
    return nullptr;
}

const char *gate_name(Gate gate) {
    switch (gate) {
        case Gate::aes_ni: return "aes-ni";
        case Gate::clmul: return "pclmulqdq";
        default: return "none";
    }
}

bool gate_passes(Gate gate, const std::string &dir) {
    if (gate == Gate::none) return true;
    Library probe = Library::open("cpu_features", dir);
    if (gate == Gate::aes_ni) return FC_BIND(probe, have_aes_ni)() == 1;
    return FC_BIND(probe, have_clmul)() == 1;
}

Library open_gated(const std::string &name, const std::string &dir) {
    const DeliverableInfo *info = find_deliverable(name);
    if (info != nullptr && !gate_passes(info->gate, dir))
        throw LoadError("deliverable '" + name + "' needs " + gate_name(info->gate) +
                        ", which this CPU does not report");
    return Library::open(name, dir);
}

}  // namespace flatcrypt
