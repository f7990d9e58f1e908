/*
 * Encrypts and decrypts age files under a passphrase. A random file key is at the root: scrypt
 * turns the passphrase into a key that wraps it inside the header, and HKDF derives from it one
 * key for the header MAC and another for the payload. Decryption runs in a fixed order, because
 * each step needs the one before: remove the armor if there is any, parse the header, let the
 * identity recover the file key, check the MAC, then open the payload chunk by chunk. A refused
 * file is reported by throwing Error with its Failure kind.
 */
#include "age_format.hpp"

#include <cstring>
#include <memory>
#include <optional>

#include "aead.hpp"
#include "hkdf.hpp"
#include "hmac.hpp"
#include "scrypt.hpp"

namespace flatcrypt::formats::age {
namespace {

constexpr char kVersionLine[] = "age-encryption.org/v1";
constexpr char kScryptLabel[] = "age-encryption.org/v1/scrypt";
constexpr char kArmorBegin[] = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr char kArmorEnd[] = "-----END AGE ENCRYPTED FILE-----";
constexpr size_t kFileKey = 16;
// Plaintext bytes in a full chunk. With its tag such a chunk takes 65536 + 16 = 65552 bytes in the
// file.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kTag = 16;
constexpr size_t kNonce = 16;
constexpr size_t kHeaderLine = 64 * 1024;  // room for the longest stanza arguments in use
// The header is kept in memory whole, since its MAC is computed over the exact text. This bounds
// it at 16777216 bytes.
constexpr size_t kHeaderMax = 16 << 20;
constexpr size_t kArmorLine = 64;

[[noreturn]] void fail(Failure f, const std::string &what) { throw Error(f, what); }

// Derives 32 bytes with HKDF-SHA256. The info string keeps keys of different use apart: "header"
// goes with no salt, "payload" with the file's nonce as salt. Its terminating zero is not part of
// the input.
SecretBytes derive(const uint8_t *key, size_t key_len, const uint8_t *salt, size_t salt_len, const char *info,
                   const std::string &dir) {
    return hkdf_sha256(key, key_len, salt, salt_len, reinterpret_cast<const uint8_t *>(info), strlen(info), 32, dir);
}

// `header` must end with "---", without the space or newline that follow it in the file. Both
// encrypt and decrypt pass the text in that form; one byte more or less gives a different MAC.
std::vector<uint8_t> header_mac(const SecretBytes &file_key, const std::string &header, const std::string &dir) {
    const SecretBytes key = derive(file_key.data(), file_key.size(), nullptr, 0, "header", dir);
    Hmac h(PrfHash::sha256, key.data(), key.size(), dir);
    h.update(reinterpret_cast<const uint8_t *>(header.data()), header.size());
    return h.final();
}

// ---- ASCII armor: strict PEM with the label AGE ENCRYPTED FILE --------------

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Presents the decoded bytes of an armored file as a Source. Only the last line may be short or
// padded, and a line proves to be the last only when the END line follows, so one line is held
// back in pending_ until its successor is known.
class ArmorSource final : public Source {
public:
    // Consumes leading white space and the BEGIN line, so construction itself throws on input that
    // is not armor. The Reader is kept by reference and must outlive this object.
    explicit ArmorSource(Reader &in) : in_(in) {
        while (is_space(in_.peek())) in_.get();
        if (next_line() != kArmorBegin)
            fail(Failure::armor,
                 "not an age file: it begins neither with 'age-encryption.org/v1' nor with the "
                 "armor's '" +
                     std::string(kArmorBegin) + "'");
    }

    // Gives fewer than `cap` bytes only when the armor has ended, and 0 from then on.
    size_t read(uint8_t *buf, size_t cap) override {
        size_t got = 0;
        while (got < cap) {
            if (at_ == out_.size()) {
                if (done_) break;
                // The first refill only stores a line and leaves out_ empty, hence another turn of
                // the loop. The second decodes that line, 64 characters into 48 bytes, and stores
                // the next.
                refill();
                continue;
            }
            const size_t n = std::min(cap - got, out_.size() - at_);
            memcpy(buf + got, out_.data() + at_, n);
            at_ += n;
            got += n;
        }
        return got;
    }

private:
    // A line without its LF or CRLF; the armor ends at an END line.
    std::string next_line() {
        std::string line;
        bool ended = false;
        // The limit of 66 leaves room for a CR; decode() holds the line to exactly 64 once the CR
        // is gone.
        if (!in_.line(line, kArmorLine + 2, ended)) fail(Failure::armor, "an armor line is longer than 64 columns");
        // Only an empty line at the end of input is refused here, so an END line without a final
        // newline is accepted.
        if (!ended && line.empty()) fail(Failure::armor, "the armor has no '" + std::string(kArmorEnd) + "' line");
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

    void refill() {
        out_.clear();
        at_ = 0;
        const std::string line = next_line();
        if (line == kArmorEnd) {
            // Nothing is pending when END directly follows BEGIN. The source then yields no bytes,
            // and read_header reports an empty file.
            if (pending_) decode(*pending_, true);
            pending_.reset();
            // Reads the input to its end: white space after the END line is accepted, anything
            // else is an error.
            for (int c; (c = in_.get()) != -1;)
                if (!is_space(c)) fail(Failure::armor, "data follows the end of the armor");
            done_ = true;
            return;
        }
        if (pending_) decode(*pending_, false);
        pending_ = line;
    }

    // A line other than the last is decoded without padding, so a '=' in it is an error. The last
    // may be shorter, but its length has to be a multiple of 4 and its padding complete.
    void decode(const std::string &line, bool last) {
        if (line.size() > kArmorLine) fail(Failure::armor, "an armor line is longer than 64 columns");
        if (!last && line.size() != kArmorLine) fail(Failure::armor, "an armor line other than the last is short");
        if (line.empty()) fail(Failure::armor, "the armor has an empty line");
        if (!base64_decode(line, out_, last)) fail(Failure::armor, "the armor holds invalid or non-canonical base64");
    }

    Reader &in_;
    // The line read most recently, not yet decoded.
    std::optional<std::string> pending_;
    // The decoded bytes of one line; at_ is the next one to hand out.
    std::vector<uint8_t> out_;
    size_t at_ = 0;
    bool done_ = false;
};

// Wraps what is written in armor and passes it to `out`. The constructor writes the BEGIN line at
// once. close() must be called when all data is in, since no destructor does it: without it the
// last partial line and the END line are absent, and ArmorSource refuses the result.
class ArmorSink final : public Sink {
public:
    explicit ArmorSink(Sink &out) : out_(out), lines_(out) { put(std::string(kArmorBegin) + "\n"); }
    void write(const uint8_t *p, size_t n) override { lines_.write(p, n); }
    void close() {
        lines_.close();
        put(std::string(kArmorEnd) + "\n");
    }

private:
    void put(const std::string &s) { out_.write(reinterpret_cast<const uint8_t *>(s.data()), s.size()); }
    Sink &out_;
    Base64LineSink lines_;
};

// ---- Header ------------------------------------------------------------------

struct Header {
    std::vector<Stanza> stanzas;
    std::string mac_input;  // the header up to and including "---"
    std::vector<uint8_t> mac;
};

// Accepts the visible ASCII characters, 0x21 to 0x7e, which leaves out the space. Where char is
// signed, bytes from 0x80 up are negative and fail the first comparison. An empty string is
// refused.
bool all_vchar(const std::string &s) {
    for (char c : s)
        if (c < 0x21 || c > 0x7e) return false;
    return !s.empty();
}

// Parses the header and leaves the reader just past the MAC line, where the payload nonce begins.
// mac_input is built from the lines as they were read, so the MAC covers the file's own bytes and
// not a rewritten form. Nothing is authenticated at this point; decrypt does that once it has the
// file key.
Header read_header(Reader &in) {
    Header h;
    std::string line;
    bool ended = false;
    // Loads the next line into `line`, which serves as one line of lookahead for the whole parser.
    // Each header line must end in a newline, so text cut off at the end of input is an error too.
    auto next = [&]() {
        if (!in.line(line, kHeaderLine, ended)) fail(Failure::header, "a header line is too long");
        if (!ended)
            fail(Failure::header, in.peek() == -1 && line.empty() && h.mac_input.empty()
                                      ? "the file is empty"
                                      : "the header ends before its MAC line");
        if (h.mac_input.size() + line.size() > kHeaderMax) fail(Failure::header, "the header is too long");
    };
    next();
    if (line != kVersionLine) {
        if (line.rfind("age-encryption.org/", 0) == 0) fail(Failure::header, "unsupported age version");
        fail(Failure::header, "not an age file (no 'age-encryption.org/v1' line)");
    }
    h.mac_input = line + "\n";
    next();
    for (;;) {
        if (line.rfind("--- ", 0) == 0 || line == "---") {
            if (h.stanzas.empty()) fail(Failure::header, "the header has no recipient stanza");
            h.mac_input += "---";
            // 32 bytes are 256 bits, which take 43 base64 characters without padding, so the line
            // is 4 + 43 = 47 long. A bare "---" leaves `mac` empty and fails the length test.
            const std::string mac = line.size() > 4 ? line.substr(4) : "";
            if (line.size() != 4 + 43 || !base64_decode(mac, h.mac, false) || h.mac.size() != 32)
                fail(Failure::header, "the header MAC line is malformed");
            return h;
        }
        if (line.rfind("-> ", 0) != 0) fail(Failure::header, "a header line is neither a stanza nor the MAC");
        Stanza s;
        // Starts behind "-> " and splits at each single space: "-> scrypt SALT 18" gives three
        // arguments. Two spaces in a row produce an empty argument, which all_vchar refuses.
        for (size_t at = 3;;) {
            const size_t sp = line.find(' ', at);
            s.args.push_back(line.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
            if (!all_vchar(s.args.back())) fail(Failure::header, "a stanza has an empty or invalid argument");
            if (sp == std::string::npos) break;
            at = sp + 1;
        }
        h.mac_input += line + "\n";
        std::string body;
        // A body ends at its first line shorter than 64 columns. One that fills its last line
        // exactly, such as 48 bytes in 64 characters, must therefore be followed by an empty line.
        for (;;) {
            next();
            if (line.size() > 64) fail(Failure::header, "a stanza body line is longer than 64 columns");
            for (char c : line)
                if (!is_base64_char(c)) fail(Failure::header, "a stanza body holds a character outside base64");
            h.mac_input += line + "\n";
            body += line;
            if (line.size() < 64) break;
        }
        if (!base64_decode(body, s.body, false)) fail(Failure::header, "a stanza body is not canonical base64");
        h.stanzas.push_back(std::move(s));
        next();
    }
}

// Builds the chunk nonce: the counter in big-endian order in bytes 3 to 10, then a byte that marks
// the final chunk. For a final chunk with counter 258, bytes 9, 10 and 11 are 1, 2 and 1. The
// counter exposes reordered chunks, the flag a truncated payload.
void stream_nonce(uint8_t nonce[12], uint64_t counter, bool last) {
    memset(nonce, 0, 12);
    for (int i = 0; i < 8; i++) nonce[10 - i] = uint8_t(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
}

// Reads the decimal work factor as the format writes it: digits, no leading zero.
std::optional<int> parse_work_factor(const std::string &s) {
    // "18" gives 18, while "08", "+8" and "100" are refused. Values up to 99 pass, so the caller
    // has to apply its own limit.
    if (s.empty() || s.size() > 2 || s[0] == '0') return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Puts the label in front of the stanza's salt: 28 + 16 = 44 bytes go to scrypt.
std::vector<uint8_t> scrypt_salt(const uint8_t *salt, size_t n) {
    const size_t label = strlen(kScryptLabel);
    std::vector<uint8_t> s(label + n);
    memcpy(s.data(), kScryptLabel, label);
    memcpy(s.data() + label, salt, n);
    return s;
}

// The nonce may be fixed because a wrap key seals one message only: encrypt draws a new scrypt
// salt on each call.
const uint8_t kZeroNonce[12] = {0};

}  // namespace

Identity scrypt_identity(const SecretBytes &passphrase, int max_log2n, const std::string &limit_hint,
                         const std::string &dir) {
    // The closure keeps its own copy of the passphrase, so the argument may go away first.
    // std::function needs a copyable target; through the shared pointer, copies of the identity
    // share this one buffer.
    auto pw = std::make_shared<SecretBytes>(passphrase.data(), passphrase.size());
    return [pw, max_log2n, limit_hint, dir](const std::vector<Stanza> &stanzas) -> SecretBytes {
        // The search comes before the count, so a file with no scrypt stanza gives no_match, while
        // one that mixes it with others gives a header error. args[0] exists because read_header
        // stores at least one argument per stanza.
        const Stanza *mine = nullptr;
        for (const Stanza &s : stanzas)
            if (s.args[0] == "scrypt") mine = &s;
        if (mine == nullptr) fail(Failure::no_match, "the file is not encrypted with a passphrase");
        if (stanzas.size() != 1)
            fail(Failure::header, "a passphrase (scrypt) stanza must be the only stanza of the header");
        const Stanza &s = *mine;
        std::vector<uint8_t> salt;
        if (s.args.size() != 3 || !base64_decode(s.args[1], salt, false) || salt.size() != 16)
            fail(Failure::header, "the scrypt stanza is malformed (salt)");
        const std::optional<int> log2n = parse_work_factor(s.args[2]);
        if (!log2n) fail(Failure::header, "the scrypt stanza is malformed (work factor)");
        // Has to precede the derivation, whose cost the file chooses: with r = 8, a factor of 18
        // needs 128 * 8 * 2^18 bytes, 256 MiB, and each step doubles that. The bound of 31 holds
        // even if the caller allows more.
        if (*log2n > max_log2n || *log2n > 31)
            fail(Failure::header, "the scrypt work factor " + std::to_string(*log2n) + " is above the limit of " +
                                      std::to_string(max_log2n) + limit_hint);
        if (s.body.size() != kFileKey + kTag) fail(Failure::header, "the scrypt stanza body is not 32 bytes");
        const std::vector<uint8_t> full_salt = scrypt_salt(salt.data(), salt.size());
        SecretBytes wrap(32);
        static const uint8_t empty = 0;
        Scrypt(dir).derive(pw->empty() ? &empty : pw->data(), pw->size(), full_salt.data(), full_salt.size(),
                           uint64_t(1) << *log2n, 8, 1, wrap.data(), wrap.size());
        ChaChaPoly aead(ChaChaLibraries::load(dir), AeadKind::chacha20_poly1305, wrap.data(), wrap.size());
        SecretBytes key(kFileKey);
        // The body is the 16-byte wrapped key followed by its tag. A damaged body fails in the
        // same way as a wrong passphrase, and the header MAC cannot tell them apart because its
        // key comes from the file key.
        if (!aead.open(kZeroNonce, 12, nullptr, 0, s.body.data(), kFileKey, s.body.data() + kFileKey, kTag, key.data()))
            fail(Failure::no_match, "wrong passphrase (the file key does not open)");
        return key;
    };
}

// A work factor out of range is the caller's mistake and throws invalid_argument, not Error.
// Source and sink are used front to back without seeking.
void encrypt(Source &src, Sink &sink, const SecretBytes &passphrase, int log2n, bool armor, const RandomFn &random,
             const std::string &dir) {
    if (log2n < 1 || log2n > 31) throw std::invalid_argument("age: the work factor is 1 to 31");
    std::optional<ArmorSink> armored;
    if (armor) armored.emplace(sink);
    Sink &out = armor ? static_cast<Sink &>(*armored) : sink;
    auto libs = ChaChaLibraries::load(dir);

    SecretBytes file_key(kFileKey);
    uint8_t salt[16], nonce[kNonce];
    // Three separate draws, in this order. A `random` that repeats its bytes repeats the whole
    // file for the same input, so the order matters to whoever relies on that.
    random(file_key.data(), file_key.size());
    random(salt, sizeof salt);
    random(nonce, sizeof nonce);

    const std::vector<uint8_t> full_salt = scrypt_salt(salt, sizeof salt);
    SecretBytes wrap(32);
    static const uint8_t empty = 0;
    Scrypt(dir).derive(passphrase.empty() ? &empty : passphrase.data(), passphrase.size(), full_salt.data(),
                       full_salt.size(), uint64_t(1) << log2n, 8, 1, wrap.data(), wrap.size());
    uint8_t body[kFileKey + kTag];
    ChaChaPoly(libs, AeadKind::chacha20_poly1305, wrap.data(), wrap.size())
        .seal(kZeroNonce, 12, nullptr, 0, file_key.data(), kFileKey, body, body + kFileKey, kTag);

    // Stops at "---" because that is where the MAC's input ends. The space, the MAC and the
    // newline are appended after it is computed.
    std::string header = std::string(kVersionLine) + "\n-> scrypt " + base64_encode(salt, sizeof salt, false) + " " +
                         std::to_string(log2n) + "\n" + base64_encode(body, sizeof body, false) + "\n---";
    const std::vector<uint8_t> mac = header_mac(file_key, header, dir);
    header += " " + base64_encode(mac.data(), mac.size(), false) + "\n";
    out.write(reinterpret_cast<const uint8_t *>(header.data()), header.size());
    out.write(nonce, sizeof nonce);

    const SecretBytes payload_key = derive(file_key.data(), file_key.size(), nonce, sizeof nonce, "payload", dir);
    ChaChaPoly aead(libs, AeadKind::chacha20_poly1305, payload_key.data(), payload_key.size());
    Reader in(src);
    SecretBytes buf(kChunk + kTag);  // plaintext: wiped however the loop ends
    uint8_t chunk_nonce[12];
    for (uint64_t counter = 0;; counter++) {
        const size_t n = in.read(buf.data(), kChunk);
        // A full chunk is the last one only if nothing follows, which the peek finds out. An input
        // of 65536 bytes gives one chunk, 65537 give two, and an empty input gives one chunk that
        // is just a tag.
        const bool last = n < kChunk || in.peek() == -1;
        stream_nonce(chunk_nonce, counter, last);
        // Seals in place; the tag goes right behind the n bytes, in the extra room of buf.
        aead.seal(chunk_nonce, 12, nullptr, 0, buf.data(), n, buf.data(), buf.data() + n, kTag);
        out.write(buf.data(), n + kTag);
        if (last) break;
    }
    if (armored) armored->close();
}

void decrypt(Source &src, Sink &sink, const Identity &identity, const std::string &dir) {
    Reader raw(src);
    // dearmored reads from armor and armor from raw, so each is declared after the one it refers
    // to and destroyed before it.
    std::optional<ArmorSource> armor;
    std::optional<Reader> dearmored;
    // The binary form begins with its version line; anything else must be armor.
    if (raw.peek() != -1 && !raw.starts_with("age-encryption.org/")) {
        // Empty input does not come here, so read_header is the one to report it.
        armor.emplace(raw);
        dearmored.emplace(*armor);
    }
    Reader &in = armor ? *dearmored : raw;

    const Header h = read_header(in);
    const SecretBytes file_key = identity(h.stanzas);
    if (file_key.size() != kFileKey) fail(Failure::header, "the file key is not 16 bytes");
    const std::vector<uint8_t> mac = header_mac(file_key, h.mac_input, dir);
    // read_header has already held h.mac to 32 bytes, so the comparison stays inside both buffers.
    if (!equal_ct(mac.data(), h.mac.data(), mac.size()))
        fail(Failure::hmac, "the header MAC does not match: the header was changed");

    uint8_t nonce[kNonce];
    if (in.read(nonce, kNonce) != kNonce) fail(Failure::header, "the payload nonce is missing");
    const SecretBytes payload_key = derive(file_key.data(), file_key.size(), nonce, kNonce, "payload", dir);
    ChaChaPoly aead(ChaChaLibraries::load(dir), AeadKind::chacha20_poly1305, payload_key.data(), payload_key.size());
    SecretBytes buf(kChunk + kTag);  // plaintext: wiped however the loop ends
    uint8_t chunk_nonce[12];
    for (uint64_t counter = 0;; counter++) {
        const size_t n = in.read(buf.data(), kChunk + kTag);
        if (n < kTag)
            fail(Failure::payload, n == 0 ? "the payload ends without its final chunk (truncated)"
                                          : "the payload ends in a partial chunk (truncated)");
        const size_t len = n - kTag;
        // Must reach the same answer as encrypt did for this chunk, because the flag is part of
        // the nonce. A chunk below 65552 bytes is the end by its size; a full one needs the peek.
        const bool at_end = n < kChunk + kTag || in.peek() == -1;
        stream_nonce(chunk_nonce, counter, at_end);
        if (!aead.open(chunk_nonce, 12, nullptr, 0, buf.data(), len, buf.data() + len, kTag, buf.data())) {
            // A full chunk that opens under the other flag is genuine but misplaced:
            // a final chunk with data after it, or the file cut after a full chunk.
            stream_nonce(chunk_nonce, counter, !at_end);
            // The second attempt reads the same buffer, so it depends on a failed open leaving the
            // ciphertext as it was.
            if (len == kChunk &&
                aead.open(chunk_nonce, 12, nullptr, 0, buf.data(), len, buf.data() + len, kTag, buf.data())) {
                sink.write(buf.data(), len);
                fail(Failure::payload,
                     at_end ? "the payload ends without its final chunk (truncated)" : "data follows the final chunk");
            }
            fail(Failure::payload, "chunk " + std::to_string(counter + 1) +
                                       " fails authentication: the payload was changed, cut or reordered");
        }
        // An empty final chunk is valid only as the sole chunk, for an empty plaintext. encrypt
        // marks a full last chunk as final instead of adding an empty one.
        if (at_end && len == 0 && counter > 0) fail(Failure::payload, "the final chunk is empty");
        sink.write(buf.data(), len);
        if (at_end) break;
    }
}

}  // namespace flatcrypt::formats::age
