// The flatcrypt host layer in one include: a binding table for every deliverable,
// loading the deliverables from a folder through the CPU gate, owners for their objects, status messages, and the
// compositions (HMAC, HKDF, PBKDF2 and the streamed MACs, SHA-3/SHAKE/TurboSHAKE and
// BLAKE2, scrypt, the AEADs). The README's "C++ host library" section is a
// complete program built on it.
//
//   #include <flatcrypt/host/flatcrypt_host.hpp>
//   flatcrypt::LibrarySet libs("/usr/local/lib");
//   const auto &sha = libs.get<flatcrypt::api::sha256_hash>();   // bound once, through the CPU gate
//   flatcrypt::Owner<sha256State> hs(sha.SHA256_destroy);
//   flatcrypt::check_status(sha.SHA256_init(hs.out()), "SHA256_init");
//
// Errors are exceptions: LoadError (a library or symbol is missing, or its CPU
// gate is closed; the message names the library and the folder searched) and
// StatusError (a deliverable refused a call; the message names the status code).
#pragma once

#include "api.hpp"
#include "collection.hpp"
#include "deliverables.hpp"
#include "library_set.hpp"
#include "loader.hpp"
#include "owners.hpp"
#include "secret.hpp"
#include "status.hpp"

#include "aead.hpp"
#include "gcm.hpp"
#include "hkdf.hpp"
#include "hmac.hpp"
#include "ocb.hpp"
#include "scrypt.hpp"
#include "sponge.hpp"
