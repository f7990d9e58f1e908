// The file format of `openssl enc -pbkdf2`: "Salted__", an 8-byte salt, then the
// data under AES-128/192/256 in CBC (PKCS#7 padding) or CTR, key and IV from
// PBKDF2-HMAC over the password and salt; optionally base64 in 64-column lines
// as openssl writes them. Streamed: memory stays at one buffer.
//
// The format has no integrity protection: a wrong password or changed data is
// noticed in CBC only when the padding happens to be wrong, and never in CTR.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "byte_streams.hpp"
#include "hmac.hpp"
#include "secret.hpp"

namespace flatcrypt::formats::enc {

enum class Mode { cbc, ctr };

struct Params {
    size_t key_bytes = 32;  // 16, 24 or 32
    Mode mode = Mode::cbc;
    uint64_t iterations = 10000;  // openssl's default with -pbkdf2
    PrfHash md = PrfHash::sha256;
    bool base64 = false;
};

// "aes-128-cbc" ... "aes-256-ctr"; false for any other name.
bool parse_cipher(const std::string &name, Params &params);

// A refused input: a bad magic number, a length CBC cannot have, bad padding
// (mostly a wrong password), invalid base64.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void encrypt(Source &src, Sink &sink, const SecretBytes &password, const Params &params, const RandomFn &random,
             const std::string &dir);
void decrypt(Source &src, Sink &sink, const SecretBytes &password, const Params &params, const std::string &dir);

}  // namespace flatcrypt::formats::enc
