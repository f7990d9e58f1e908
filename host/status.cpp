/*
 * Turns the integer status codes of the libraries into words and exceptions. One constant table
 * holds the texts, and both public lookups search it through the same helper, so a name and its
 * message cannot disagree. StatusError builds its text from the message lookup. Nothing here
 * changes after compilation, so the lookups need no locking.
 */
#include "status.hpp"

#include "flatcrypt/status.h"

namespace flatcrypt {
namespace {

struct StatusText {
    int code;
    const char *name;
    // Printed after the colon in a message, hence a lower-case phrase with no full stop.
    const char *meaning;
};

// One row per enumerator of flatcrypt/status.h, in its order.
constexpr StatusText kStatusTable[] = {
    {STATUS_OK, "STATUS_OK", "success"},
    {STATUS_NULL_ARGUMENT, "STATUS_NULL_ARGUMENT", "a required pointer argument is null"},
    {STATUS_OUT_OF_MEMORY, "STATUS_OUT_OF_MEMORY", "an allocation failed"},
    {STATUS_INCOMPLETE_DATA, "STATUS_INCOMPLETE_DATA", "the data is not a whole number of blocks"},
    {STATUS_BAD_KEY_LENGTH, "STATUS_BAD_KEY_LENGTH", "the key length is not accepted"},
    {STATUS_BAD_NONCE_LENGTH, "STATUS_BAD_NONCE_LENGTH", "the nonce length is not accepted"},
    {STATUS_BAD_ROUNDS, "STATUS_BAD_ROUNDS", "the round or iteration count is not accepted"},
    {STATUS_BAD_DIGEST_LENGTH, "STATUS_BAD_DIGEST_LENGTH",
     "the requested digest, tag or capacity length is not accepted"},
    {STATUS_DATA_LIMIT, "STATUS_DATA_LIMIT", "a counter of data or blocks would wrap"},
    {STATUS_POSITION_LIMIT, "STATUS_POSITION_LIMIT", "the seek position lies outside the keystream"},
    {STATUS_BAD_BLOCK_LENGTH, "STATUS_BAD_BLOCK_LENGTH", "the block length is not accepted"},
    {STATUS_BAD_TAG_LENGTH, "STATUS_BAD_TAG_LENGTH", "the tag length is not accepted"},
    {STATUS_INVALID_CALL, "STATUS_INVALID_CALL", "the call does not fit the object's phase or parameters"},
    {STATUS_CBC_BAD_IV_LENGTH, "STATUS_CBC_BAD_IV_LENGTH", "the CBC IV length differs from the cipher's block length"},
    {STATUS_CFB_BAD_IV_LENGTH, "STATUS_CFB_BAD_IV_LENGTH", "the CFB IV length differs from the cipher's block length"},
    {STATUS_CFB_BAD_SEGMENT_LENGTH, "STATUS_CFB_BAD_SEGMENT_LENGTH",
     "the CFB segment length is 0 or greater than the block length"},
    {STATUS_OFB_BAD_IV_LENGTH, "STATUS_OFB_BAD_IV_LENGTH", "the OFB IV length differs from the cipher's block length"},
    {STATUS_CTR_BAD_COUNTER, "STATUS_CTR_BAD_COUNTER",
     "the CTR counter block or the counter field's length and position are not accepted"},
    {STATUS_CTR_COUNTER_WRAPPED, "STATUS_CTR_COUNTER_WRAPPED", "the data would pass what the CTR counter can number"},
};

// Compares codes instead of indexing by them, so gaps or reordered rows do no harm. A code added
// to the enum without a row still compiles and comes back as null.
const StatusText *find(int code) {
    for (const auto &row : kStatusTable)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace

const char *status_name(int code) {
    const StatusText *row = find(code);
    // The name is a string literal: it stays valid for the whole run and must not be freed.
    return row == nullptr ? nullptr : row->name;
}

std::string status_message(int code) {
    const StatusText *row = find(code);
    // An unlisted code still gets a text, so StatusError can be built from any int.
    if (row == nullptr) return "unknown status " + std::to_string(code);
    // The first operand must be a std::string, since two plain char pointers cannot be added.
    return std::string(row->name) + " (" + std::to_string(code) + "): " + row->meaning;
}

// The full text is composed once, here, for what(); code_ keeps the number so that handlers can
// branch without parsing it. Code 6 from "start" reads "start failed: STATUS_BAD_KEY_LENGTH (6):
// the key length is not accepted".
StatusError::StatusError(int code, const std::string &call)
    : std::runtime_error(call + " failed: " + status_message(code)), code_(code) {}

}  // namespace flatcrypt
