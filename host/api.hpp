// The binding tables: for each deliverable a struct in flatcrypt::api, named as
// the library, whose fields are its exports, typed from its public header and
// bound once from an open Library (LoadError names a missing export).
//
//   flatcrypt::LibrarySet libs;
//   const auto &sha = libs.get<flatcrypt::api::sha256_hash>();
//   sha.SHA256_init(&hs);
//
// Made from the list of deliverables.hpp; this header includes every public header.
#pragma once

#include <type_traits>

#include "deliverables.hpp"
#include "flatcrypt/aes_ni_cipher.h"
#include "flatcrypt/blake2b_hash.h"
#include "flatcrypt/blake2s_hash.h"
#include "flatcrypt/block_cipher.h"
#include "flatcrypt/cbc_mode.h"
#include "flatcrypt/cfb_mode.h"
#include "flatcrypt/chacha20_stream.h"
#include "flatcrypt/cpu_features.h"
#include "flatcrypt/ctr_mode.h"
#include "flatcrypt/des_cipher.h"
#include "flatcrypt/ghash_carryless.h"
#include "flatcrypt/ghash_tables.h"
#include "flatcrypt/keccak_sponge.h"
#include "flatcrypt/md2_hash.h"
#include "flatcrypt/md4_hash.h"
#include "flatcrypt/md5_hash.h"
#include "flatcrypt/ocb_mode.h"
#include "flatcrypt/ofb_mode.h"
#include "flatcrypt/pkcs1_unpad.h"
#include "flatcrypt/poly1305_mac.h"
#include "flatcrypt/rc2_cipher.h"
#include "flatcrypt/rc4_stream.h"
#include "flatcrypt/ripemd160_hash.h"
#include "flatcrypt/salsa20_stream.h"
#include "flatcrypt/scrypt_kdf.h"
#include "flatcrypt/sha256_hash.h"
#include "flatcrypt/status.h"
#include "flatcrypt/tdes_cipher.h"
#include "flatcrypt/xor_bytes.h"
#include "loader.hpp"

namespace flatcrypt::api {

// A table binds from an open Library (LoadError names a missing export) or
// through any lookup(name) giving the export's address, for a host that opens
// the library itself (the MemorySanitizer check, which cannot use the host layer).
#define FLATCRYPT_API_FIELD(fn) decltype(&::fn) fn = nullptr;
#define FLATCRYPT_API_BIND(fn) fn = reinterpret_cast<decltype(&::fn)>(lookup(#fn));
#define FLATCRYPT_API_TABLE(name, gate, summary)                                                        \
    struct name {                                                                                       \
        static constexpr const char *kName = #name;                                                     \
        FLATCRYPT_EXPORTS_##name(FLATCRYPT_API_FIELD) name() = default;                                 \
        explicit name(const Library &lib) : name([&lib](const char *fn) { return lib.symbol(fn); }) {}  \
        template <class Lookup>                                                                         \
        requires(!std::is_convertible_v<Lookup, const Library &>) explicit name(const Lookup &lookup) { \
            FLATCRYPT_EXPORTS_##name(FLATCRYPT_API_BIND)                                                \
        }                                                                                               \
    };
FLATCRYPT_DELIVERABLES(FLATCRYPT_API_TABLE)
#undef FLATCRYPT_API_TABLE
#undef FLATCRYPT_API_BIND
#undef FLATCRYPT_API_FIELD

}  // namespace flatcrypt::api
