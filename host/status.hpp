// Status codes as words: every deliverable returns an int from one shared table
// (include/flatcrypt/status.h); hosts turn the ones they cannot handle into
// messages and exceptions here.
//
//   int rc = start(key, len, &obj);
//   flatcrypt::check_status(rc, "AESNI_start_operation");   // throws StatusError unless STATUS_OK
#pragma once

#include <stdexcept>
#include <string>

namespace flatcrypt {

// The enumerator name of a code ("STATUS_BAD_KEY_LENGTH"), or null for a code
// outside the table.
const char *status_name(int code);

// A sentence for people: "STATUS_BAD_KEY_LENGTH (6): the key length is not
// accepted". Unknown codes give "unknown status <code>".
std::string status_message(int code);

// A deliverable's refusal, carrying its code and the call that returned it.
class StatusError : public std::runtime_error {
public:
    StatusError(int code, const std::string &call);
    int code() const { return code_; }

private:
    int code_;
};

// Throws StatusError(code, call) when code is not STATUS_OK.
inline void check_status(int code, const char *call) {
    if (code != 0) throw StatusError(code, call);
}

}  // namespace flatcrypt
