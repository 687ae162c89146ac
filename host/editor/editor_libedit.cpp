// Line editing with libedit's own interface (el_* and history), a key at a time from the event
// loop (its unbuffered mode), so that windows stay responsive while a line is being typed. Each
// call hands back libedit's line buffer, which is copied at once: nothing of ours points into it
// between calls. libedit is opened the first time a shell runs on a terminal: the other commands,
// and shells on pipes, do not pay for loading it and the libraries it needs.
//
// Signals while the editor is open are terminal.h's; once the host continues after Ctrl-Z, the
// prompt and the line are shown again. Keys are decoded, and the line shown, as UTF-8 whatever
// the process's locale (utf8_locale.h). The history is saved after each line, so that no way
// out loses it.

#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "completion.h"
#include "diagnostic.h"
#include "editor.h"
#include "history_file.h"
#include "libedit_library.h"
#include "lines.h"
#include "orvex/KError.h"
#include "orvex/KText.h"
#include "orvex/host/KPrintable.h"
#include "platform.h"
#include "terminal.h"
#include "utf8_locale.h"

namespace host {

namespace {

bool editorOpen = false;  // one editor at a time: libedit's terminal state is the process's

class LibeditEditor : public LineEditor {
public:
    LibeditEditor(const Libedit& edit, const std::string& prompt, LineHandler handler,
                  Completer completer, std::string history, std::function<bool()> interruptEnds)
        : edit_(edit),
          prompt_(prompt),
          handler_(std::move(handler)),
          completer_(std::move(completer)),
          historyFile_(usableHistoryFile(std::move(history))),
          interruptEnds_(std::move(interruptEnds)) {
        const Utf8Text utf8;  // libedit tells from the locale at its start whether text is UTF-8
        history_ = edit_.history_init();
        HistEvent event;
        edit_.history(history_, &event, H_SETSIZE, static_cast<int>(historyLines));
        edit_.history(history_, &event, H_SETUNIQUE, 1);
        // A file there that libedit cannot read is left as it is: saving would replace it.
        std::error_code ec;
        if (!historyFile_.empty() && std::filesystem::file_size(historyFile_, ec) > 0 && !ec &&
            edit_.history(history_, &event, H_LOAD, historyFile_.c_str()) < 0) {
            say(std::cerr, "the history file " + kQuoted(historyFile_) +
                               " cannot be read; the shell saves no history");
            historyFile_.clear();
        }
        terminal::state.haveTerminal = ::tcgetattr(STDIN_FILENO, &terminal::state.terminal) == 0;
        el_ = edit_.el_init("orvex-host", stdin, stdout, stderr);
        edit_.el_set(el_, EL_CLIENTDATA, this);
        edit_.el_set(el_, EL_EDITOR, "emacs");
        edit_.el_set(el_, EL_SIGNAL, 0);
        edit_.el_set(el_, EL_PROMPT, &LibeditEditor::promptText);
        edit_.el_set(el_, EL_HIST, edit_.history, history_);
        // The wide form takes the texts as they are (the narrow one copies them for good).
        edit_.el_wset(el_, EL_ADDFN, L"orvex-complete", L"complete a command or method name",
                      &LibeditEditor::complete);
        edit_.el_set(el_, EL_BIND, "^I", "orvex-complete", nullptr);
        edit_.el_set(el_, EL_GETCFN, static_cast<el_rfunc_t>(&LibeditEditor::readKeyOf));
        bindTerminalKeys();
        installSignals();
        // At the prompt from before it shows: a key typed once it shows is the prompt's.
        terminal::state.atPrompt = 1;
        edit_.el_set(el_, EL_UNBUFFERED, 1);  // shows the prompt
        editorOpen = true;
    }

    ~LibeditEditor() override {
        const Utf8Text utf8;
        terminal::state.atPrompt = 0;
        edit_.el_set(el_, EL_UNBUFFERED, 0);  // the terminal's own settings again
        edit_.el_end(el_);
        edit_.history_end(history_);
        restoreSignals();
        editorOpen = false;
    }

    void readAvailable() override {
        // Keys are taken while they are waiting, a line at most, then the event loop goes on.
        for (int keys = 0; !ended_ && keys < 4096; ++keys) {
            if (terminal::state.woken) {
                woken();  // Ctrl-C before the keys typed after it
                continue;
            }
            const int pending = !pushedBack_.empty() ? 1 : terminal::pendingInput();
            if (pending < 0) {
                end(false);  // hung up: nothing more can be shown
                return;
            }
            if (pending == 0) {
                return;  // nothing waits: reading now would hold the event loop until a key
            }
            std::string line;
            Entered entered;
            switch (readKey(line, entered)) {
                case Key::Editing:
                    continue;
                case Key::Entered:
                    lineEntered(entered);
                    return;
                case Key::EndOfInput:
                    end(true);
                    return;
                case Key::Failed:
                    end(false);
                    return;
            }
        }
    }

private:
    enum class Key { Editing, Entered, EndOfInput, Failed };

    // One key for libedit, decoded as UTF-8; what a line it completes gives goes to `entered`,
    // its text to `line`. A line that grows past the limit is emptied as it comes, and refused
    // when it ends.
    Key readKey(std::string& line, Entered& entered) {
        const Utf8Text utf8;
        // The wide buffer as it is: the narrow one would be converted whole on every key.
        // Unbuffered, libedit gives the line after each key: null for an empty one, with errno
        // set only when the terminal could not be read.
        int count = 0;
        errno = 0;
        const wchar_t* buffer = edit_.el_wgets(el_, &count);
        if (buffer == nullptr || count <= 0) {
            return errno == 0 || errno == EINTR ? Key::Editing : Key::Failed;
        }
        const std::wstring_view text(buffer, static_cast<std::size_t>(count));
        if (text == L"\x04" && !overlong_) {  // Ctrl-D on an empty line
            return Key::EndOfInput;
        }
        if (text.back() != L'\n') {
            if (text.size() > LineReader::maxLineLength) {
                overlong_ = true;
                edit_.el_deletestr(el_, count);
            }
            return Key::Editing;
        }
        const bool overlong = std::exchange(overlong_, false);
        if (std::ranges::any_of(text, isNotUtf8)) {
            entered = {Entered::Kind::NotUtf8, {}};
            return Key::Entered;
        }
        line = narrow(text.substr(0, text.size() - 1));
        if (overlong || line.size() > LineReader::maxLineLength) {
            entered = {Entered::Kind::Overlong, {}};
        } else {
            entered = {Entered::Kind::Line, line};
        }
        return Key::Entered;
    }

    // The keys that terminals send as escape sequences and libedit knows only in part: a
    // sequence it does not know would leave its tail in the line (PageUp as "~", Ctrl-Left as
    // "5D"). The arrows, Home and End with any modifier (xterm's CSI 1;m forms), the keys of the
    // CSI n~ form and the function keys: each bound, to what it means here or to nothing.
    void bindTerminalKeys() {
        const auto bind = [this](const std::string& keys, const char* function) {
            edit_.el_set(el_, EL_BIND, keys.c_str(), function, nullptr);
        };
        for (char m = '2'; m <= '8'; ++m) {
            const std::string csi = std::string("\x1b[1;") + m;
            const bool word = m == '3' || m == '5' || m == '7';  // Alt, Ctrl, Ctrl-Alt
            bind(csi + 'A', "ed-prev-history");
            bind(csi + 'B', "ed-next-history");
            bind(csi + 'C', word ? "em-next-word" : "ed-next-char");
            bind(csi + 'D', word ? "ed-prev-word" : "ed-prev-char");
            bind(csi + 'H', "ed-move-to-beg");
            bind(csi + 'F', "ed-move-to-end");
            for (const char f : {'P', 'Q', 'R', 'S'}) {
                bind(csi + f, "ed-unassigned");
            }
        }
        for (const char f : {'A', 'B', 'C', 'D', 'E'}) {
            bind(std::string("\x1b[[") + f, "ed-unassigned");  // F1 to F5 of the Linux console
        }
        for (const char* keys : {"\x1b[H", "\x1bOH", "\x1b[1~", "\x1b[7~"}) {
            bind(keys, "ed-move-to-beg");
        }
        for (const char* keys : {"\x1b[F", "\x1bOF", "\x1b[4~", "\x1b[8~"}) {
            bind(keys, "ed-move-to-end");
        }
        for (const char f : {'P', 'Q', 'R', 'S'}) {
            bind(std::string("\x1bO") + f, "ed-unassigned");  // F1 to F4
        }
        for (int n = 1; n <= 34; ++n) {
            const std::string key = "\x1b[" + std::to_string(n);
            const char* function = n == 1 || n == 7   ? "ed-move-to-beg"
                                   : n == 4 || n == 8 ? "ed-move-to-end"
                                   : n == 3           ? "ed-delete-next-char"
                                                      : "ed-unassigned";
            bind(key + "~", function);
            for (char m = '2'; m <= '8'; ++m) {
                bind(key + ";" + m + "~", function);
            }
        }
    }

    // libedit's reading of a key: the terminal's bytes as UTF-8 whatever the locale. A byte that
    // cannot be part of UTF-8 stands in the line as a character of its own (U+DC80 and on, which
    // no UTF-8 text holds, shown as its code): the line is refused when it ends if it still holds
    // one, and never changed without a word.
    static int readKeyOf(EditLine* el, wchar_t* c) { return of(el)->readCharacter(*c); }

    int readCharacter(wchar_t& c) {
        unsigned char bytes[4];
        int got = nextByte(bytes[0]);
        if (got != 1) {
            c = L'\0';
            return got;
        }
        const unsigned char lead = bytes[0];
        const std::size_t length = lead < 0x80                    ? 1
                                   : lead >= 0xc2 && lead <= 0xdf ? 2
                                   : lead >= 0xe0 && lead <= 0xef ? 3
                                   : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                                  : 0;
        for (std::size_t n = 1; n < length; ++n) {
            if ((got = nextByte(bytes[n])) != 1) {
                c = L'\0';
                return got;
            }
            if ((bytes[n] & 0xc0) != 0x80) {
                return notUtf8(c, bytes, n + 1);
            }
        }
        char32_t decoded = 0;
        if (length == 0 ||
            kDecodeUtf8(std::string_view(reinterpret_cast<const char*>(bytes), length), decoded) !=
                length) {
            return notUtf8(c, bytes, std::max<std::size_t>(length, 1));
        }
        c = static_cast<wchar_t>(decoded);
        return 1;
    }

    // The first of `count` bytes read is no start of a character: it stands for itself, and the
    // others are read again.
    int notUtf8(wchar_t& c, const unsigned char* bytes, std::size_t count) {
        for (std::size_t i = count; i-- > 1;) {
            pushedBack_.push_back(bytes[i]);
        }
        c = static_cast<wchar_t>(notUtf8Base + bytes[0]);
        return 1;
    }

    static constexpr wchar_t notUtf8Base = 0xdc00;
    static bool isNotUtf8(wchar_t c) { return c >= notUtf8Base + 0x80 && c <= notUtf8Base + 0xff; }

    // One byte of the terminal's: 1, 0 at its end, -1 when it cannot be read.
    int nextByte(unsigned char& byte) {
        if (!pushedBack_.empty()) {
            byte = pushedBack_.back();
            pushedBack_.pop_back();
            return 1;
        }
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
            if (n >= 0) {
                return static_cast<int>(n);
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p{STDIN_FILENO, POLLIN, 0};
                ::poll(&p, 1, -1);  // standard input left non-blocking by someone else
            } else if (errno != EINTR) {
                return -1;
            }
        }
    }

    // The end of input: after Ctrl-D, on a line of its own.
    void end(bool onNewLine) {
        if (ended_) {
            return;
        }
        const Utf8Text utf8;
        ended_ = true;
        terminal::state.atPrompt = 0;
        edit_.el_set(el_, EL_UNBUFFERED, 0);
        if (onNewLine) {
            std::cout << '\n' << std::flush;
        }
        handler_(Entered{});
    }

    // A line runs with the terminal's own settings and the process's locale; the handler says
    // whether more lines are wanted.
    void lineEntered(const Entered& entered) {
        terminal::state.atPrompt = 0;
        {
            const Utf8Text utf8;
            edit_.el_set(el_, EL_UNBUFFERED, 0);
        }
        if (entered.kind == Entered::Kind::Line &&
            entered.line.find_first_not_of(" \t") != std::string::npos) {
            HistEvent event;
            edit_.history(history_, &event, H_ENTER, std::string(entered.line).c_str());
            saveHistory();
        }
        ended_ = !handler_(entered);
        if (!ended_) {
            const Utf8Text utf8;
            terminal::state.atPrompt = 1;
            edit_.el_set(el_, EL_UNBUFFERED, 1);  // a fresh line and the prompt
        }
    }

    // After a stop, the editor's terminal settings again and the line shown as it was. Ctrl-C at
    // the prompt: the line typed so far is dropped and a fresh prompt shown, unless a window is
    // shown, when it ends the host.
    void woken() {
        terminal::state.woken = 0;
        char wakes[64];
        bool interrupted = false;
        bool continued = false;
        for (ssize_t n; (n = ::read(wake_[0], wakes, sizeof wakes)) > 0;) {
            for (const char w : std::string_view(wakes, static_cast<std::size_t>(n))) {
                interrupted = interrupted || w == terminal::Interrupted;
                continued = continued || w == terminal::Continued;
            }
        }
        if (ended_ || !terminal::state.atPrompt) {
            return;
        }
        const Utf8Text utf8;
        if (continued) {
            // The terminal's settings may be anything now: libedit's again, and the line shown.
            edit_.el_set(el_, EL_PREP_TERM, 0);
            edit_.el_set(el_, EL_PREP_TERM, 1);
            edit_.el_set(el_, EL_REFRESH);
        }
        if (!interrupted) {
            return;
        }
        if (interruptEnds_ && interruptEnds_()) {
            terminal::endWith(SIGINT);
        }
        edit_.el_set(el_, EL_UNBUFFERED, 0);
        std::cout << "^C\n" << std::flush;
        edit_.el_set(el_, EL_UNBUFFERED, 1);  // an empty line and the prompt
    }

    void saveHistory() {
        if (historyFile_.empty()) {
            return;
        }
        std::optional<std::string> failure;  // what follows the message: ": why", or nothing
        if (!foldersMade_) {
            const Result<> made = makeHistoryFolders(historyFile_);
            foldersMade_ = true;
            if (!made) {
                failure = ": " + made.reason();
            }
        }
        errno = 0;
        if (!failure && !writeHistory()) {
            failure = errno != 0 ? std::string(": ") + std::strerror(errno) : std::string();
        }
        if (failure && !saveFailed_) {
            saveFailed_ = true;
            say(std::cerr, "cannot save the history in " + kQuoted(historyFile_) + *failure);
        }
    }

    // The whole history into a new file beside the old one, readable by the user alone, which
    // then takes the old one's name: no way out leaves half of it. A history file that is a
    // symbolic link stays one: the file it names is the one replaced.
    bool writeHistory() {
        namespace fs = std::filesystem;
        fs::path followed = historyFile_;
        std::error_code ec;
        for (int links = 0; links < 40 && fs::is_symlink(followed, ec); ++links) {
            const fs::path link = fs::read_symlink(followed, ec);
            if (ec) {
                break;
            }
            followed = link.is_absolute() ? link : followed.parent_path() / link;
        }
        if (fs::is_symlink(followed, ec)) {
            errno = ELOOP;  // links that name one another: there is no file to replace
            return false;
        }
        const std::string target = followed.string();
        std::string temporary = target + ".XXXXXX";
        const int fd = ::mkstemp(temporary.data());
        if (fd < 0) {
            return false;
        }
        FILE* const out = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 ? ::fdopen(fd, "w") : nullptr;
        if (out == nullptr) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        HistEvent event;
        const bool written = edit_.history(history_, &event, H_SAVE_FP, out) >= 0;
        const bool closed = std::fclose(out) == 0;
        if (!written || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
            const int saved = errno;
            ::unlink(temporary.c_str());
            errno = saved;
            return false;
        }
        return true;
    }

    // The signals reach the event loop through a pipe of the editor's.
    void installSignals() {
        if (::pipe2(wake_.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
            terminal::state.wakeFd = wake_[1];
            wakeNotifier_.emplace(wake_[0], QSocketNotifier::Read);
            QObject::connect(&*wakeNotifier_, &QSocketNotifier::activated, [this] { woken(); });
        }
        terminal::installHandlers();
    }

    void restoreSignals() {
        terminal::restoreHandlers();
        terminal::state.wakeFd = -1;
        wakeNotifier_.reset();
        for (const int fd : wake_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    static LibeditEditor* of(EditLine* el) {
        void* self = nullptr;
        Libedit::get()->el_get(el, EL_CLIENTDATA, &self);
        return static_cast<LibeditEditor*>(self);
    }

    static char* promptText(EditLine* el) { return of(el)->prompt_.data(); }

    // Tab, as complete() says; file names by libedit's own completion.
    static unsigned char complete(EditLine* el, int key) {
        LibeditEditor& self = *of(el);
        const LineInfo* line = self.edit_.el_line(el);
        const Completion c = host::complete(
            std::string_view(line->buffer, static_cast<std::size_t>(line->cursor - line->buffer)),
            self.completer_);
        switch (c.kind) {
            case Completion::Kind::None:
                return CC_ERROR;  // the bell: nothing to complete
            case Completion::Kind::Files:
                return self.edit_.fileComplete != nullptr ? self.edit_.fileComplete(el, key)
                                                          : CC_ERROR;
            case Completion::Kind::Insert:
                self.edit_.el_insertstr(el, c.text.c_str());
                return CC_REFRESH;
            case Completion::Kind::List:
                break;
        }
        std::cout << '\n';
        for (const std::string& m : c.candidates) {
            std::cout << m << '\n';
        }
        std::cout << std::flush;
        return CC_REDISPLAY;
    }

    const Libedit& edit_;
    std::string prompt_;
    LineHandler handler_;
    Completer completer_;
    std::string historyFile_;
    std::function<bool()> interruptEnds_;
    History* history_ = nullptr;
    EditLine* el_ = nullptr;
    std::array<int, 2> wake_{-1, -1};
    std::optional<QSocketNotifier> wakeNotifier_;
    bool ended_ = false;
    bool overlong_ = false;                  // the line grew past the limit and is being dropped
    std::vector<unsigned char> pushedBack_;  // bytes read past a broken character, last first
    bool saveFailed_ = false;
    bool foldersMade_ = false;  // the history's folders, made before the first save
};

}  // namespace

std::unique_ptr<LineEditor> LineEditor::open(const std::string& prompt, LineHandler handler,
                                             Completer completer, std::string historyFile,
                                             std::function<bool()> interruptEnds) {
    // libedit turns editing off when its output is not a terminal, and then never hands over a
    // line: the editor only when both ends are terminals.
    if (!platform::isTerminal(0) || !platform::isTerminal(1) || editorOpen) {
        return nullptr;
    }
    if (!utf8Readable()) {
        return nullptr;  // lines are read as the bytes that come, which keeps UTF-8 whole
    }
    const Libedit* edit = Libedit::get();
    if (edit == nullptr) {
        return nullptr;  // no line editing: lines are read as they come
    }
    return std::make_unique<LibeditEditor>(*edit, prompt, std::move(handler), std::move(completer),
                                           std::move(historyFile), std::move(interruptEnds));
}

}  // namespace host
