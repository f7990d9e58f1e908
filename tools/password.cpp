/*
 * Fetches a password from a file, standard input or the terminal and returns it as SecretBytes.
 * add_to binds the options; validate has to run after parsing and before a read, since it rejects
 * conflicting sources and records the claim on standard input. Both public reads end in one
 * function that applies the rule on empty passwords whatever the source. The prompt shares the
 * terminal's saved settings with a signal handler through file-level variables.
 */
#include "password.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "input.hpp"

namespace flatcrypt::tool {

void StdinClaims::claim(const std::string &file, const std::string &what) {
    if (file != "-") return;
    // The refusal comes before the push, so the list holds at most one entry, and front() names
    // the earlier claimant.
    if (!claims_.empty())
        throw UsageError(claims_.front() + " and " + what +
                         " cannot both come from standard input; give one of them as a file");
    claims_.push_back(what);
}

void PasswordOptions::add_to(CLI::App &app) {
    app.add_option("--password-file", file_);
    app.add_flag("--password-stdin", stdin_);
    app.add_flag("--allow-empty-password", allow_empty_);
    // The empty group hides the option from the help text, yet it is still parsed, so validate can
    // refuse it with a reason.
    on_command_line_ = app.add_option("--password,--pass,-P", ignored_)->group("");
}

void PasswordOptions::validate(StdinClaims &stdin_claims) const {
    if (on_command_line_->count() > 0)
        throw UsageError(
            "a password on the command line shows in ps and shell history, so --password is not "
            "accepted; use --password-file, --password-stdin or the prompt");
    if (!file_.empty() && stdin_) throw UsageError("give --password-file or --password-stdin, not both");
    // With neither option given, file_ is empty and nothing is claimed: the prompt reads the
    // terminal device, which leaves standard input free for data.
    stdin_claims.claim(stdin_ ? "-" : file_, "the password");
}

namespace {

constexpr size_t kPasswordLimit = 1 << 20;

// Takes off one line end at most: "pw\r\n" becomes "pw", "pw\n\n" keeps one "\n", and a final "\r"
// with no "\n" after it stays.
void drop_line_end(SecretBytes &pw) {
    if (!pw.empty() && pw[pw.size() - 1] == '\n') {
        pw.shrink(1);
        if (!pw.empty() && pw[pw.size() - 1] == '\r') pw.shrink(1);
    }
}

// While echo is off, a signal that ends the program must not leave the
// terminal silent: the handler restores it and re-raises.
int g_tty = -1;
termios g_saved_tty;
volatile sig_atomic_t g_echo_off = 0;

void restore_tty_and_reraise(int sig) {
    if (g_echo_off) tcsetattr(g_tty, TCSAFLUSH, &g_saved_tty);
    signal(sig, SIG_DFL);
    raise(sig);
}

SecretBytes prompt_password(const char *prompt) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        throw ToolError("no terminal to ask for the password on (" + std::string(std::strerror(errno)) +
                        "): use --password-file FILE or --password-stdin");
    termios saved;
    const bool is_term = tcgetattr(tty, &saved) == 0;
    struct sigaction on_signal {
    }, previous[3];
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    if (is_term) {
        // The handler reads these globals, so they are filled before it is installed and before
        // echo goes off.
        g_tty = tty;
        g_saved_tty = saved;
        on_signal.sa_handler = restore_tty_and_reraise;
        sigemptyset(&on_signal.sa_mask);
        for (int i = 0; i < 3; i++) sigaction(signals[i], &on_signal, &previous[i]);
        termios quiet = saved;
        quiet.c_lflag &= tcflag_t(~(ECHO | ECHONL));
        // Canonical mode delivers whole lines, so the erase key is handled by the terminal and not
        // seen as a password byte.
        quiet.c_lflag |= ICANON;
        tcsetattr(tty, TCSAFLUSH, &quiet);
        g_echo_off = 1;
    }
    (void)!::write(tty, prompt, strlen(prompt));
    SecretBytes pw;
    uint8_t c;
    for (;;) {
        const ssize_t n = ::read(tty, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        pw.append(&c, 1);
    }
    wipe(&c, 1);
    if (is_term) {
        // Echo returns while the handler is still installed, so a signal arriving in between still
        // finds it in place.
        tcsetattr(tty, TCSAFLUSH, &saved);
        g_echo_off = 0;
        for (int i = 0; i < 3; i++) sigaction(signals[i], &previous[i], nullptr);
    }
    (void)!::write(tty, "\n", 1);
    ::close(tty);
    if (!pw.empty() && pw[pw.size() - 1] == '\r') pw.shrink(1);
    return pw;
}

}  // namespace

SecretBytes PasswordOptions::read() const { return read_checked(false); }

SecretBytes PasswordOptions::read_new() const { return read_checked(true); }

SecretBytes PasswordOptions::read_checked(bool confirm) const {
    SecretBytes pw;
    std::string from;
    if (stdin_ || !file_.empty()) {
        pw = read_secret_file(stdin_ ? "-" : file_, kPasswordLimit);
        drop_line_end(pw);
        from = stdin_ || file_ == "-" ? "standard input" : quote_name(file_);
    } else {
        pw = prompt_password("Password: ");
        from = "the prompt";
        // An empty entry that is not allowed skips the second prompt and goes straight to the
        // error below; an allowed one is confirmed like any other.
        if (confirm && !(pw.empty() && !allow_empty_)) {
            const SecretBytes again = prompt_password("Confirm password: ");
            if (again.size() != pw.size() || !equal_ct(again.data(), pw.data(), pw.size()))
                throw ToolError("the two passwords typed do not match");
        }
    }
    if (pw.empty() && !allow_empty_)
        throw ToolError("the password from " + from +
                        " is empty; give --allow-empty-password if an empty password is meant");
    return pw;
}

}  // namespace flatcrypt::tool
