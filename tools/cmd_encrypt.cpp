// flatcrypt age and flatcrypt enc: files encrypted with a passphrase in two
// formats other programs read, age v1 (the scrypt recipient) and the format of
// `openssl enc -pbkdf2`. The passphrase comes from the prompt, a file or
// standard input, never from the command line.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "age_format.hpp"
#include "args.hpp"
#include "commands.hpp"
#include "library_set.hpp"
#include "openssl_enc.hpp"
#include "output.hpp"
#include "password.hpp"
#include "scrypt.hpp"
#include "scrypt_options.hpp"

namespace flatcrypt::tool {
namespace {

// Turns the command lines of two subcommands into calls of the age and enc format code, which
// reads an InputSource and writes an Output. Both follow one order: parse the options, settle the
// input and the direction, let the password options see who has claimed standard input, check
// names and numbers, and only then open the libraries and the input and read a password. The usage
// checks made here therefore end the run before a prompt or any output. Both write through run_to,
// which commits the output only after the format code has returned without throwing.
void age_help(FILE *to) {
    std::fputs(
        "usage: flatcrypt age -e -p [-a] [-o OUTPUT] [--work-factor W] [PASSWORD] [INPUT]\n"
        "       flatcrypt age -d [-o OUTPUT] [--max-work-factor W] [--maxmem SIZE] [PASSWORD] [INPUT]\n"
        "\n"
        "Encrypts or decrypts a file in the age v1 format (age-encryption.org/v1) with a\n"
        "passphrase, readable and writable by the age program. INPUT defaults to standard\n"
        "input, OUTPUT to standard output. Decryption authenticates every 64 KiB chunk;\n"
        "a file changed, cut or extended anywhere is refused.\n"
        "\n"
        "options:\n"
        "  -e, --encrypt              encrypt (the default)\n"
        "  -p, --passphrase           encrypt with a passphrase (the only recipient offered)\n"
        "  -d, --decrypt              decrypt (armored files are recognised)\n"
        "  -a, --armor                write the ASCII-armored (PEM) form\n"
        "  -o, --output F             write to F: written beside it and renamed once complete,\n"
        "                             so on any failure nothing is left under that name.\n"
        "                             On standard output a failure may come after the chunks\n"
        "                             before it were written, as with age.\n"
        "      --work-factor W        scrypt cost 2^W when encrypting (default 18, as age;\n"
        "                             2^W KiB of memory)\n"
        "      --max-work-factor W    refuse files whose work factor is above W (default 22)\n"
        "      --maxmem SIZE          refuse files whose scrypt needs more memory (default 1025M,\n"
        "                             i.e. work factor 20 at most; K, M, G, T: powers of 1024)\n"
        "PASSWORD, one of (the default is the prompt, asked twice when encrypting):\n"
        "      --password-file F      the file's bytes, without one final newline\n"
        "      --password-stdin       standard input, without one final newline\n"
        "      --allow-empty-password accept an empty passphrase (refused otherwise)\n"
        "  -h, --help                 this text\n"
        "      --version              the version of flatcrypt\n"
        "\n"
        "examples:\n"
        "  flatcrypt age -e -p -o notes.txt.age notes.txt\n"
        "  flatcrypt age -d -o notes.txt notes.txt.age\n"
        "\n"
        "Exit status: 0 success, 1 the input was refused or could not be read or written, 2 usage.\n",
        to);
}

void enc_help(FILE *to) {
    std::fputs(
        "usage: flatcrypt enc [-e|-d] [-a] [-c CIPHER] [--iter N] [--md sha256|md5] [-o OUTPUT] [PASSWORD] [INPUT]\n"
        "\n"
        "Encrypts or decrypts in the format of `openssl enc -pbkdf2`: \"Salted__\", an 8-byte\n"
        "salt, then AES in CBC (PKCS#7 padding) or CTR, key and IV from PBKDF2-HMAC.\n"
        "INPUT defaults to standard input, OUTPUT to standard output.\n"
        "\n"
        "This format has no integrity protection: changed data decrypts to changed data,\n"
        "and a wrong password is noticed only when the CBC padding comes out wrong (never\n"
        "in CTR). To protect files, use `flatcrypt age`.\n"
        "\n"
        "options:\n"
        "  -e, --encrypt              encrypt (the default)\n"
        "  -d, --decrypt              decrypt\n"
        "  -a, --base64               base64 in 64-column lines, as openssl -a\n"
        "  -c, --cipher CIPHER        aes-128-cbc, aes-192-cbc, aes-256-cbc (default),\n"
        "                             aes-128-ctr, aes-192-ctr, aes-256-ctr\n"
        "      --iter N               PBKDF2 iterations (default 10000, as openssl)\n"
        "      --md sha256|md5        PBKDF2's hash (default sha256, as openssl)\n"
        "      --pbkdf2               accepted for openssl's spelling; PBKDF2 is always used\n"
        "  -o, --output F             write to F: written beside it and renamed once complete,\n"
        "                             so on any failure nothing is left under that name.\n"
        "                             On standard output a failure may come after the data\n"
        "                             before it was written, as with openssl.\n"
        "PASSWORD, one of (the default is the prompt, asked twice when encrypting):\n"
        "      --password-file F      the file's bytes, without one final newline\n"
        "                             (openssl's -pass file:F for a one-line file)\n"
        "      --password-stdin       standard input, without one final newline\n"
        "      --allow-empty-password accept an empty password (refused otherwise)\n"
        "  -h, --help                 this text\n"
        "      --version              the version of flatcrypt\n"
        "\n"
        "example (openssl enc -d, with the same cipher and -a, reads data.enc):\n"
        "  flatcrypt enc -a -c aes-128-ctr --password-file pw -o data.enc data\n"
        "\n"
        "Exit status: 0 success, 1 the input was refused or could not be read or written, 2 usage.\n",
        to);
}

// The one operand allowed, the input; an extra one is named by its position only.
std::string input_operand(const CommandLine &cl, const char *command) {
    const auto &ops = cl.operands();
    // The positions run parallel to the operands, so index 1 is where the first surplus word stood
    // on the command line.
    if (ops.size() > 1)
        throw UsageError("unexpected operand in argument " + std::to_string(cl.operand_positions()[1]) +
                         " (not repeated here, in case it is a secret); " + command +
                         " takes one input file, and reads the password from --password-file, "
                         "--password-stdin or the prompt");
    // "-" stands for standard input, so a missing operand and an explicit "-" take the same path
    // from here on.
    return ops.empty() ? "-" : ops[0];
}

// Two flags instead of one, so that giving both can be told from giving either. With neither set
// the direction is encryption.
struct Direction {
    bool encrypt = false, decrypt = false;
    // Meaningful only after parsing, since the parser writes the flags through references to this
    // object.
    bool decrypting() const {
        if (encrypt && decrypt) throw UsageError("give -e or -d, not both");
        return decrypt;
    }
};

// The commit comes last on purpose: when the body throws it is skipped, and the Output is
// destroyed uncommitted while the exception unwinds. An empty name means standard output, which
// the terminal checks of the callers rely on.
void run_to(const std::string &output, const std::function<void(Output &)> &body) {
    Output out(output);
    body(out);
    out.commit();
}

}  // namespace

int cmd_age(int argc, char **argv, int first) {
    Direction dir;
    bool passphrase = false, armor = false;
    // The numbers stay strings until parse_count reads them, so a default and a typed value pass
    // the same range check. An empty maxmem means the option was not given.
    std::string output, work_factor = "18", max_work_factor = "22", maxmem;
    PasswordOptions password;
    CommandLine cl("age", age_help);
    cl.hide_unknown_words();
    CLI::App &app = cl.app();
    app.add_flag("-e,--encrypt", dir.encrypt);
    app.add_flag("-d,--decrypt", dir.decrypt);
    app.add_flag("-p,--passphrase", passphrase);
    app.add_flag("-a,--armor", armor);
    app.add_option("-o,--output", output);
    app.add_option("--work-factor", work_factor);
    app.add_option("--max-work-factor", max_work_factor);
    app.add_option("--maxmem", maxmem);
    password.add_to(app);
    if (!cl.parse(argc, argv, first)) return kExitOk;
    const std::string input = input_operand(cl, "age");
    const bool decrypt = dir.decrypting();
    StdinClaims stdin_claims;
    // The input is claimed before the password options are validated, so a password that also
    // wants standard input meets an existing claim, as with --password-stdin and no INPUT.
    stdin_claims.claim(input, "the input");
    password.validate(stdin_claims);
    // One limit serves both directions: encryption refuses a work factor above it, decryption
    // lowers the accepted maximum to fit it.
    const uint64_t mem_limit = maxmem.empty() ? ScryptOptions::kDefaultMaxmem : parse_size(maxmem, "--maxmem", 1);
    // With a block size of 8, scrypt's table takes 1024 bytes for each unit of cost, so 18 needs
    // about 256 MiB and 20 about 1 GiB. The shift is done in 64 bits, and the callers keep the
    // exponent between 1 and 30.
    auto scrypt_memory = [](int log2n) { return Scrypt::memory_needed(uint64_t(1) << log2n, 8, 1, 1); };

    if (!decrypt) {
        if (!passphrase)
            throw UsageError("encryption needs -p (a passphrase): flatcrypt offers no other age recipient");
        const int log2n = int(parse_count(work_factor, "work factor", 1, 30));
        if (scrypt_memory(log2n) > mem_limit)
            throw UsageError("work factor " + std::to_string(log2n) + " needs " + format_size(scrypt_memory(log2n)) +
                             ", more than --maxmem " + format_size(mem_limit));
        // Checked before the passphrase is asked for, so nobody types it twice only to be refused.
        // Armored output is text and may go to a terminal.
        if (output.empty() && !armor && isatty(STDOUT_FILENO))
            throw UsageError("the output is binary and standard output is a terminal: give -a or -o FILE");
        LibrarySet libs;
        InputSource src(input);
        // read_new is the variant for encrypting, where a prompt asks twice: a mistyped passphrase
        // would leave a file that nobody can open.
        const SecretBytes pw = password.read_new();
        run_to(output,
               [&](Output &out) { formats::age::encrypt(src, out, pw, log2n, armor, formats::os_random, libs.dir()); });
        return kExitOk;
    }
    // Options that mean nothing in this direction are refused rather than ignored, so a forgotten
    // -d or a stray -p is noticed.
    if (passphrase) throw UsageError("-p is for encryption; decryption asks for the passphrase when it needs it");
    if (armor) throw UsageError("-a is for encryption; armored files are recognised when decrypting");
    const int max_wf = int(parse_count(max_work_factor, "maximum work factor", 1, 30));
    // The loop lowers this to the largest work factor whose memory fits. With the defaults, 22
    // needs about 4 GiB and 21 about 2 GiB, both over 1025M, so it ends at 20. It does not go
    // below 1.
    int limit = max_wf;
    while (limit > 1 && scrypt_memory(limit) > mem_limit) limit--;
    // Names the limit that was decisive. With the defaults 20 is below 22, so the text points to
    // --maxmem; with --max-work-factor 18 nothing was lowered and it points to that option.
    const std::string hint = limit < max_wf ? " that --maxmem " + format_size(mem_limit) + " allows: raise --maxmem"
                                            : " (--max-work-factor)";
    LibrarySet libs;
    InputSource src(input);
    // The passphrase is asked for only once the header shows a scrypt stanza.
    formats::age::Identity identity = [&](const std::vector<formats::age::Stanza> &stanzas) {
        // Reading args[0] counts on each stanza having at least one argument, the first being its
        // type.
        bool scrypt = false;
        for (const auto &s : stanzas) scrypt = scrypt || s.args[0] == "scrypt";
        // Without a scrypt stanza an empty secret is passed on and nobody is prompted. The stanzas
        // still go to scrypt_identity, which decides what becomes of them.
        const SecretBytes pw = scrypt ? password.read() : SecretBytes();
        // The inner identity is built and called in one expression, so it does not outlive pw,
        // which is local to this call.
        return formats::age::scrypt_identity(pw, limit, hint, libs.dir())(stanzas);
    };
    try {
        // identity captures the password options, limit and hint by reference, which holds because
        // the decryption finishes inside this call.
        run_to(output, [&](Output &out) { formats::age::decrypt(src, out, identity, libs.dir()); });
    } catch (const formats::age::Error &e) {
        // Only errors of the format are given the prefix. Others, such as a usage error, pass
        // through as they are. By now the Output has already been destroyed without a commit.
        throw ToolError(std::string("age: ") + e.what());
    }
    return kExitOk;
}

int cmd_enc(int argc, char **argv, int first) {
    Direction dir;
    // Bound only so that the parser accepts the word; the value is not read afterwards.
    bool pbkdf2 = false;
    // Filled in stages: base64 by the parser, the cipher by parse_cipher, the iteration count and
    // hash below. It must be complete before run_to starts.
    formats::enc::Params params;
    std::string cipher = "aes-256-cbc", iter = "10000", md = "sha256", output;
    PasswordOptions password;
    CommandLine cl("enc", enc_help);
    cl.hide_unknown_words();
    CLI::App &app = cl.app();
    app.add_flag("-e,--encrypt", dir.encrypt);
    app.add_flag("-d,--decrypt", dir.decrypt);
    app.add_flag("-a,--base64", params.base64);
    app.add_option("-c,--cipher", cipher);
    app.add_option("--iter,--iterations", iter);
    app.add_option("--md", md);
    app.add_flag("--pbkdf2", pbkdf2);
    app.add_option("-o,--output", output);
    password.add_to(app);
    if (!cl.parse(argc, argv, first)) return kExitOk;
    const std::string input = input_operand(cl, "enc");
    const bool decrypt = dir.decrypting();
    StdinClaims stdin_claims;
    stdin_claims.claim(input, "the input");
    password.validate(stdin_claims);
    // Writes the chosen cipher into params and returns false for a name it does not know.
    if (!formats::enc::parse_cipher(cipher, params))
        throw UsageError("unknown cipher '" + cipher +
                         "': aes-128-cbc, aes-192-cbc, aes-256-cbc, aes-128-ctr, "
                         "aes-192-ctr or aes-256-ctr");
    // The upper bound is the largest 32-bit value, 4294967295; a count of 0 is refused.
    params.iterations = parse_count(iter, "iteration count", 1, 0xFFFFFFFFu);
    // This test has to precede the mapping below, which turns everything other than "md5" into
    // SHA-256 and would accept a misspelt name silently.
    if (md != "sha256" && md != "md5") throw UsageError("--md is sha256 or md5");
    params.md = md == "md5" ? PrfHash::md5 : PrfHash::sha256;
    // Decryption is exempt, as its result may well be text meant for the screen.
    if (!decrypt && output.empty() && !params.base64 && isatty(STDOUT_FILENO))
        throw UsageError("the output is binary and standard output is a terminal: give -a or -o FILE");

    LibrarySet libs;
    InputSource src(input);
    // Read at once in both directions, unlike in age decryption, which first looks at the header
    // to see whether a passphrase is needed.
    const SecretBytes pw = decrypt ? password.read() : password.read_new();
    try {
        // The lambda borrows params, pw and src, all of which live until run_to has returned.
        run_to(output, [&](Output &out) {
            if (decrypt)
                formats::enc::decrypt(src, out, pw, params, libs.dir());
            else
                formats::enc::encrypt(src, out, pw, params, formats::os_random, libs.dir());
        });
    } catch (const formats::enc::Error &e) {
        throw ToolError(std::string("enc: ") + e.what());
    }
    return kExitOk;
}

}  // namespace flatcrypt::tool
