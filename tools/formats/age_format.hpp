// The age v1 file format (age-encryption.org/v1) with the passphrase (scrypt)
// recipient, binary or ASCII-armored, streamed in 64 KiB chunks: memory stays
// at one chunk whatever the size of the file.
//
//   formats::age::encrypt(src, sink, passphrase, 18, /*armor=*/false, formats::os_random, dir);
//   formats::age::decrypt(src, sink, formats::age::scrypt_identity(passphrase, 20, "", dir), dir);
//
// decrypt() writes each chunk once it is authenticated, so a payload cut or
// changed after its first chunks has released those chunks before it throws.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "byte_streams.hpp"
#include "secret.hpp"

namespace flatcrypt::formats::age {

// Where a file was refused, in the order the checks run.
enum class Failure {
    armor,     // the ASCII armor is malformed
    header,    // the header does not parse, or a stanza breaks its type's rules
    no_match,  // no stanza could be opened (a wrong passphrase)
    hmac,      // the header MAC does not match
    payload,   // a chunk fails authentication, is missing, or data trails the last
};

class Error : public std::runtime_error {
public:
    Error(Failure failure, const std::string &what) : std::runtime_error(what), failure_(failure) {}
    Failure failure() const { return failure_; }

private:
    Failure failure_;
};

struct Stanza {
    std::vector<std::string> args;  // the type first
    std::vector<uint8_t> body;
};

// Opens the header's stanzas: returns the 16-byte file key, or throws Error
// (no_match when none is addressed to it or none opens, header for a stanza of
// its type that breaks the type's rules).
using Identity = std::function<SecretBytes(const std::vector<Stanza> &)>;

// The passphrase identity. A scrypt stanza must stand alone; its work factor
// (log2 N) above max_log2n is refused before any memory is taken, with
// `limit_hint` appended to the message (how to raise the limit).
Identity scrypt_identity(const SecretBytes &passphrase, int max_log2n, const std::string &limit_hint,
                         const std::string &dir);

// Encrypts all of src to sink for one passphrase (work factor N = 2^log2n).
void encrypt(Source &src, Sink &sink, const SecretBytes &passphrase, int log2n, bool armor, const RandomFn &random,
             const std::string &dir);

// Decrypts an age file, binary or armored (told apart by its first bytes).
void decrypt(Source &src, Sink &sink, const Identity &identity, const std::string &dir);

}  // namespace flatcrypt::formats::age
