// MD2 (RFC 1319). MD2 is broken, and its table lookups are indexed by message
// and state bytes, so it is not constant-time; it is here for old formats. The
// digest finishes a copy of the object by feeding the padding and then the
// checksum through the ordinary update.
//
// Secrets: the digest copy is wiped before it goes out of scope; destroy wipes
// the object.
#include "flatcrypt/md2_hash.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "flatcrypt/status.h"
#include "internal/bytes.hpp"
#include "internal/export.hpp"

struct md2State {
    uint8_t checksum[16];
    uint8_t x[48];  // bytes 0-15 carry the state; 16-47 are the block function's working space
    uint32_t count;
    uint8_t buf[16];
};
static_assert(std::is_standard_layout_v<md2State>);
static_assert(offsetof(md2State, buf) == 68 && sizeof(md2State) == 84);

namespace {

// RFC 1319 3.2: the permutation of 0..255 built from the digits of pi.
constexpr uint8_t S[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20,
};

}  // namespace

FC_API int md2_init(md2State **pstate) {
    if (pstate == nullptr) return STATUS_NULL_ARGUMENT;
    md2State *hs = static_cast<md2State *>(calloc(1, sizeof(md2State)));
    *pstate = hs;
    if (hs == nullptr) return STATUS_OUT_OF_MEMORY;
    return STATUS_OK;  // the all-zero object is MD2's initial state
}

FC_API int md2_update(md2State *hs, const uint8_t *in, size_t len) {
    if (hs == nullptr || in == nullptr) return STATUS_NULL_ARGUMENT;
    while (len > 0) {
        const size_t room = 16 - hs->count;
        const size_t n = len < room ? len : room;
        memcpy(hs->buf + hs->count, in, n);
        hs->count += uint32_t(n);
        in += n;
        len -= n;
        if (hs->count == 16) {
            hs->count = 0;
            // RFC 1319 3.2 and 3.4 for the block B = buf. The checksum step is
            // the reference code's: S[B[j] ^ L] is XORed into the old byte.
            const uint8_t *B = hs->buf;
            uint8_t L = hs->checksum[15];
            for (size_t j = 0; j < 16; j++) {
                hs->x[16 + j] = B[j];
                hs->x[32 + j] = hs->x[j] ^ B[j];
                L = hs->checksum[j] ^= S[B[j] ^ L];
            }
            uint8_t t = 0;
            for (unsigned j = 0; j < 18; j++) {
                for (size_t k = 0; k < 48; k++) t = hs->x[k] ^= S[t];
                t = uint8_t(t + j);
            }
        }
    }
    return STATUS_OK;
}

FC_API int md2_digest(const md2State *hs, uint8_t *out) {
    if (hs == nullptr) return STATUS_NULL_ARGUMENT;
    FC_ASSERT(hs->count < 16);
    if (out == nullptr) return STATUS_NULL_ARGUMENT;
    md2State copy;
    memcpy(&copy, hs, sizeof copy);
    // p bytes of value p complete the block (RFC 1319 3.1), then the checksum
    // is appended; it is copied out first, as the update changes it.
    uint8_t pad[16];
    const uint8_t p = uint8_t(16 - copy.count);
    memset(pad, p, p);
    md2_update(&copy, pad, p);
    memcpy(pad, copy.checksum, 16);
    md2_update(&copy, pad, 16);
    memcpy(out, copy.x, 16);
    fc::wipe(&copy, sizeof copy);
    fc::wipe(pad, sizeof pad);
    return STATUS_OK;
}

FC_API int md2_copy(const md2State *src, md2State *dst) {
    if (src == nullptr || dst == nullptr) return STATUS_NULL_ARGUMENT;
    if (src != dst) memcpy(dst, src, sizeof(md2State));
    return STATUS_OK;
}

FC_API int md2_destroy(md2State *hs) {
    if (hs != nullptr) {
        fc::wipe(hs, sizeof(md2State));
        free(hs);
    }
    return STATUS_OK;
}
