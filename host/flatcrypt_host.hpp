// The flatcrypt host layer in one include: the public header of every deliverable
// (so FC_BIND knows each export's type), loading the deliverables from a folder
// through the CPU gate, owners for their objects, status messages, and the
// compositions (HMAC, PBKDF2 and the streamed MACs, SHA-3/SHAKE/TurboSHAKE and
// BLAKE2, scrypt, the AEADs). The README's "C++ host library" section is a
// complete program built on it.
//
// Errors are exceptions: LoadError (a library or symbol is missing, or its CPU
// gate is closed; the message names the library and the folder searched) and
// StatusError (a deliverable refused a call; the message names the status code).
#pragma once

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

#include "collection.hpp"
#include "library_set.hpp"
#include "loader.hpp"
#include "owners.hpp"
#include "status.hpp"

#include "hmac.hpp"
#include "sponge.hpp"
#include "scrypt.hpp"
#include "aead.hpp"
#include "gcm.hpp"
#include "ocb.hpp"
