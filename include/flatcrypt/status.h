/*
 * flatcrypt status codes.
 *
 * Every deliverable is a shared library with a flat C interface: objects are
 * opaque pointers made by the library, buffers belong to the caller, and almost
 * every exported function returns one of these codes (0 is success).
 */
#ifndef FLATCRYPT_STATUS_H
#define FLATCRYPT_STATUS_H

enum flatcrypt_status {
    STATUS_OK = 0,
    STATUS_NULL_ARGUMENT = 1,
    STATUS_OUT_OF_MEMORY = 2,
    STATUS_INCOMPLETE_DATA = 3,
    STATUS_BAD_KEY_LENGTH = 6,
    STATUS_BAD_NONCE_LENGTH = 7,
    STATUS_BAD_ROUNDS = 8,
    STATUS_BAD_DIGEST_LENGTH = 9,
    STATUS_DATA_LIMIT = 10,
    STATUS_POSITION_LIMIT = 11,
    STATUS_BAD_BLOCK_LENGTH = 12,
    STATUS_BAD_TAG_LENGTH = 13,
    STATUS_INVALID_CALL = 32,

    /* mode codes: mode number times 65536 plus an index */
    STATUS_CBC_BAD_IV_LENGTH = 0x10001,
    STATUS_CFB_BAD_IV_LENGTH = 0x20001,
    STATUS_CFB_BAD_SEGMENT_LENGTH = 0x20002,
    STATUS_OFB_BAD_IV_LENGTH = 0x30001,
    STATUS_CTR_BAD_COUNTER = 0x60001,
    STATUS_CTR_COUNTER_WRAPPED = 0x60002
};

#endif
