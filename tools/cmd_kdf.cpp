// flatcrypt kdf: PBKDF2-HMAC and scrypt through the host's compositions. The
// password is read from a file, standard input or the terminal with echo off;
// it is never taken from the command line, where ps and shell history show it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "args.hpp"
#include "commands.hpp"
#include "hmac.hpp"
#include "input.hpp"
#include "library_set.hpp"
#include "password.hpp"
#include "scrypt.hpp"
#include "scrypt_options.hpp"

namespace flatcrypt::tool {
namespace {

// Takes the stream as an argument because CommandLine calls it back. The scrypt lines in the
// middle come from ScryptOptions, the class that also registers those options, hence the two fputs
// calls around its help text.
void kdf_help(FILE *to) {
    std::fputs(
        "usage: flatcrypt kdf pbkdf2 --iterations N SALT [--hash sha256|md5] [--length N] [PASSWORD]\n"
        "       flatcrypt kdf scrypt SALT [-N N] [-r R] [-p P] [--maxmem SIZE] [--length N] [PASSWORD]\n"
        "\n"
        "Derives a key from a password and prints it in hex.\n"
        "\n"
        "SALT, one of:\n"
        "      --salt TEXT            the bytes of TEXT\n"
        "      --salt-hex HEX         bytes given in hex\n"
        "      --salt-file F          the bytes of a file ('-': standard input)\n"
        "PASSWORD, one of (the default is a prompt on the terminal, with echo off):\n"
        "      --password-file F      the file's bytes, without one final newline\n"
        "      --password-stdin       standard input, without one final newline\n"
        "      --allow-empty-password accept an empty password (refused otherwise)\n"
        "The password is never accepted on the command line, and standard input\n"
        "feeds one of the salt and the password at most.\n"
        "\n"
        "pbkdf2 (RFC 8018, PBKDF2-HMAC):\n"
        "      --hash sha256|md5      the PRF's hash (default sha256)\n"
        "  -i, --iterations N         iteration count, required (OWASP suggests 600000 for SHA-256)\n"
        "scrypt (RFC 7914):\n",
        to);
    std::fputs(ScryptOptions::help(), to);
    std::fputs(
        "both:\n"
        "  -l, --length N             derived key length in bytes (default 32)\n"
        "  -h, --help                 this text\n"
        "      --version              the version of flatcrypt\n"
        "\n"
        "example:\n"
        "  flatcrypt kdf scrypt --salt-hex 0011223344556677 --password-file pw.txt\n"
        "\n"
        "Exit status: 0 success, 1 the derivation failed or an input could not be read, 2 usage.\n",
        to);
}

// Option text as the parser stores it. Numbers stay strings here, and cmd_kdf turns them into
// integers with parse_count, which gets the allowed range and a name for the message. The defaults
// "sha256" and "32" take the same route as typed values.
struct KdfOptions {
    std::string salt_text, salt_hex, salt_file;
    std::string hash = "sha256", iterations, length = "32";
    PasswordOptions password;
    ScryptOptions scrypt;
};

// CLI11 keeps references to these fields and fills them during the parse, so the options object
// must stay in place until parsing is over. No option is marked required here: what is mandatory
// depends on the function chosen, and cmd_kdf checks that afterwards.
void declare(CLI::App &app, KdfOptions &o) {
    app.add_option("--salt", o.salt_text);
    app.add_option("--salt-hex", o.salt_hex);
    app.add_option("--salt-file", o.salt_file);
    app.add_option("--hash", o.hash);
    app.add_option("-i,--iterations", o.iterations);
    app.add_option("-l,--length", o.length);
    o.password.add_to(app);
    o.scrypt.add_to(app);
}

// The operands: exactly one, the function. An extra one is named by its position
// only: it may be a password typed where it does not belong.
std::string function_operand(const CommandLine &cl) {
    const auto &ops = cl.operands();
    if (ops.empty()) throw UsageError("missing the function: pbkdf2 or scrypt");
    if (ops.size() > 1)
        throw UsageError("unexpected operand in argument " + std::to_string(cl.operand_positions()[1]) +
                         " after the function (not repeated here, in case it is a secret); kdf takes one "
                         "operand, and reads the password from --password-file, --password-stdin or the prompt");
    // A misspelled function is reported by position too, since a password typed first would land
    // in this operand.
    if (ops[0] != "pbkdf2" && ops[0] != "scrypt")
        throw UsageError("unknown function in argument " + std::to_string(cl.operand_positions()[0]) +
                         ": pbkdf2 or scrypt");
    return ops[0];
}

// Decides by how often the options were given, not by whether their strings are empty, so an
// option left out is told apart from one with an empty value. Exactly one source has to be
// present. The resulting salt may still have zero bytes, for instance from an empty file, and the
// caller provides for that.
std::vector<uint8_t> read_salt(const CLI::App &app, const KdfOptions &o) {
    const size_t given = app.count("--salt") + app.count("--salt-hex") + app.count("--salt-file");
    if (given == 0) throw UsageError("missing the salt (--salt, --salt-hex or --salt-file)");
    if (given > 1) throw UsageError("give the salt once");
    std::vector<uint8_t> salt;
    if (app.count("--salt")) {
        salt.assign(o.salt_text.begin(), o.salt_text.end());
    } else if (app.count("--salt-hex")) {
        if (!from_hex(o.salt_hex, salt)) throw UsageError("--salt-hex: not an even number of hex digits");
    } else {
        const SecretBytes s = read_secret_file(o.salt_file, 1 << 20);
        salt.assign(s.data(), s.data() + s.size());
    }
    return salt;
}

// The hex string is a second copy of the key, two digits per byte (32 bytes print as 64), so it is
// wiped once printed. The key itself stays with the caller.
void print_key(const SecretBytes &dk) {
    std::string hex = to_hex(dk.data(), dk.size());
    std::printf("%s\n", hex.c_str());
    wipe(hex.data(), hex.size());
}

}  // namespace

// Runs from cheap checks to costly steps: options, salt, libraries, password, derivation. Keep
// that order, so that a usage error shows up before anything is typed. Problems leave as
// exceptions, which main turns into exit statuses.
int cmd_kdf(int argc, char **argv, int first) {
    KdfOptions o;
    CommandLine cl("kdf", kdf_help);
    cl.hide_unknown_words();
    declare(cl.app(), o);
    if (!cl.parse(argc, argv, first)) return kExitOk;
    const std::string function = function_operand(cl);
    const CLI::App &app = cl.app();

    StdinClaims stdin_claims;
    // The salt's claim and the password's validation share one object, which is how standard input
    // is kept from feeding both. Both come before read_salt, which may already consume that input.
    stdin_claims.claim(app.count("--salt-file") ? o.salt_file : "", "the salt");
    o.password.validate(stdin_claims);
    const uint64_t length = parse_count(o.length, "length", 1, 1 << 20);
    const bool scrypt = function == "scrypt";
    uint64_t iterations = 0;
    PrfHash prf = PrfHash::sha256;
    ScryptOptions::Params sp{};
    if (scrypt) {
        sp = o.scrypt.resolve();
    } else {
        if (!app.count("--iterations")) throw UsageError("pbkdf2 needs --iterations");
        // --iterations has no default, so its presence is tested before the text is parsed. The
        // upper bound is 4294967295, the largest 32-bit count.
        iterations = parse_count(o.iterations, "iteration count", 1, 0xFFFFFFFFu);
        if (o.hash != "sha256" && o.hash != "md5") throw UsageError("--hash is sha256 or md5");
        prf = o.hash == "md5" ? PrfHash::md5 : PrfHash::sha256;
    }
    const std::vector<uint8_t> salt = read_salt(app, o);

    // The libraries load before the password is asked for, so a missing one costs no typing.
    LibrarySet libs;
    static const uint8_t kEmpty = 0;
    // data() of an empty vector may be null, so a zero length is paired with the address of a real
    // byte. The password gets the same treatment below.
    const uint8_t *salt_p = salt.empty() ? &kEmpty : salt.data();
    SecretBytes dk{size_t(length)};
    if (scrypt) {
        Scrypt kdf(libs.dir());
        kdf.set_max_threads(sp.threads);
        const SecretBytes pw = o.password.read();
        kdf.derive(pw.empty() ? &kEmpty : pw.data(), pw.size(), salt_p, salt.size(), sp.n, sp.r, sp.p, dk.data(),
                   dk.size());
    } else {
        // The result is dropped: the call is there to load the hash library ahead of the password
        // prompt. pbkdf2_hmac is later given the same directory.
        libs.get(prf == PrfHash::md5 ? "md5_hash" : "sha256_hash");
        const SecretBytes pw = o.password.read();
        std::vector<uint8_t> out = pbkdf2_hmac(prf, pw.empty() ? &kEmpty : pw.data(), pw.size(), salt_p, salt.size(),
                                               iterations, size_t(length), libs.dir());
        // pbkdf2_hmac returns an ordinary vector, so the key is copied into dk, where both
        // functions leave their result for print_key, and the vector is wiped. dk was sized from
        // the same length, so the copy fits.
        std::copy(out.begin(), out.end(), dk.data());
        wipe(out.data(), out.size());
    }
    print_key(dk);
    return kExitOk;
}

}  // namespace flatcrypt::tool
