// Line editing at a Windows console, from the console's key records: read a key at a time from the
// event loop (the console's input handle is waited on as a socket is on Linux), so that windows
// stay responsive while a line is being typed. The line is kept and drawn in UTF-16, as the
// console takes it, and handed on as UTF-8; the console shows the host's UTF-8 output while the
// editor is open.
//
// Keys at the prompt: the usual editing keys (Left, Right, Home, End, Backspace, Delete, Esc to
// clear the line, Ctrl-A, Ctrl-E, Ctrl-K, Ctrl-U and Ctrl-W as on Linux), Up and Down through the
// history (kept between sessions), Tab to complete. Ctrl-C cancels the line being typed, or ends
// the host when a window is shown; Ctrl-Z then Enter ends the input. While a line runs the console
// has its own settings back: Ctrl-C then ends the session once the line has run, and the host ends
// as a program that Ctrl-C ended does (status 0xC000013A) after its methods are destroyed; a second
// Ctrl-C ends it at once.

#include <windows.h>

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <utility>
#include <vector>

#include "completion.h"
#include "diagnostic.h"
#include "editor.h"
#include "history_file.h"
#include "lines.h"
#include "orvex/KText.h"
#include "orvex/host/KPrintable.h"
#include "platform.h"
#include "windows_text.h"

namespace host {

namespace {

constexpr int controlCExit = static_cast<int>(0xC000013AUL);  // STATUS_CONTROL_C_EXIT

class ConsoleEditor;
ConsoleEditor* openEditor = nullptr;  // one at a time: the console's modes are the process's
std::atomic<bool> atPrompt{false};
std::atomic<bool> interruptRequested{false};

// A C0 control: no key of a line but Ctrl-Z, and shown as ^X.
bool isControl(wchar_t c) {
    return c < 0x20;
}

class ConsoleEditor : public LineEditor {
public:
    ConsoleEditor(const std::string& prompt, LineHandler handler, Completer completer,
                  std::string historyFile, std::function<bool()> interruptEnds)
        : in_(::GetStdHandle(STD_INPUT_HANDLE)),
          out_(::GetStdHandle(STD_OUTPUT_HANDLE)),
          handler_(std::move(handler)),
          completer_(std::move(completer)),
          historyFile_(usableHistoryFile(std::move(historyFile))),
          interruptEnds_(std::move(interruptEnds)) {
        windows_text::widen(prompt, prompt_);
        ::GetConsoleMode(in_, &inputMode_);
        outputCodePage_ = ::GetConsoleOutputCP();
        ::SetConsoleOutputCP(CP_UTF8);  // the host's texts are UTF-8
        loadHistory();
        openEditor = this;
        interruptRequested = false;
        ::SetConsoleCtrlHandler(&ConsoleEditor::onControl, TRUE);
        showPrompt();
    }

    ~ConsoleEditor() override {
        atPrompt = false;
        ::SetConsoleCtrlHandler(&ConsoleEditor::onControl, FALSE);
        ::SetConsoleMode(in_, inputMode_);
        ::SetConsoleOutputCP(outputCodePage_);
        openEditor = nullptr;
    }

    void readAvailable() override {
        for (int keys = 0; !ended_ && keys < 4096; ++keys) {
            DWORD waiting = 0;
            if (!::GetNumberOfConsoleInputEvents(in_, &waiting)) {
                end();  // the console is gone
                return;
            }
            if (waiting == 0) {
                return;
            }
            INPUT_RECORD record{};
            DWORD read = 0;
            if (!::ReadConsoleInputW(in_, &record, 1, &read) || read == 0) {
                end();
                return;
            }
            if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) {
                continue;
            }
            const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
            for (WORD n = 0; n < std::max<WORD>(key.wRepeatCount, 1) && !ended_; ++n) {
                if (!press(key)) {
                    return;  // a line ran, or the input ended
                }
            }
        }
    }

    std::optional<int> interruptedStatus() const override { return interrupted_; }

private:
    // The key a record stands for: Enter, Tab and Backspace by their characters too (Ctrl-M,
    // Ctrl-J, Ctrl-I, Ctrl-H, DEL), whatever key code the console gives them.
    static WORD keyOf(const KEY_EVENT_RECORD& key) {
        switch (key.uChar.UnicodeChar) {
            case L'\r':
            case L'\n':
                return VK_RETURN;
            case L'\t':
                return VK_TAB;
            case 0x08:
            case 0x7f:
                return VK_BACK;
            default:
                return key.wVirtualKeyCode;
        }
    }

    // One key; false once a line was entered or the input ended.
    bool press(const KEY_EVENT_RECORD& key) {
        const wchar_t c = key.uChar.UnicodeChar;
        switch (keyOf(key)) {
            case VK_RETURN:
                return enter();
            case VK_TAB:
                tab();
                return true;
            case VK_BACK:
                if (cursor_ > 0) {
                    line_.erase(--cursor_, 1);
                }
                break;
            case VK_DELETE:
                if (cursor_ < line_.size()) {
                    line_.erase(cursor_, 1);
                }
                break;
            case VK_LEFT:
                cursor_ -= cursor_ > 0 ? 1 : 0;
                break;
            case VK_RIGHT:
                cursor_ += cursor_ < line_.size() ? 1 : 0;
                break;
            case VK_HOME:
                cursor_ = 0;
                break;
            case VK_END:
                cursor_ = line_.size();
                break;
            case VK_UP:
                recall(-1);
                break;
            case VK_DOWN:
                recall(+1);
                break;
            case VK_ESCAPE:
                line_.clear();
                cursor_ = 0;
                break;
            default:
                switch (c) {
                    case 0:
                        return true;  // Shift, Ctrl and other keys of their own
                    case 0x03:        // Ctrl-C (the console's own handling is off at the prompt)
                        return interrupt();
                    case 0x01:  // Ctrl-A
                        cursor_ = 0;
                        break;
                    case 0x05:  // Ctrl-E
                        cursor_ = line_.size();
                        break;
                    case 0x0b:  // Ctrl-K
                        line_.erase(cursor_);
                        break;
                    case 0x17: {  // Ctrl-W: the word before the cursor
                        std::size_t start = cursor_;
                        while (start > 0 && line_[start - 1] == L' ') {
                            --start;
                        }
                        while (start > 0 && line_[start - 1] != L' ') {
                            --start;
                        }
                        line_.erase(start, cursor_ - start);
                        cursor_ = start;
                        break;
                    }
                    case 0x15:  // Ctrl-U
                        line_.erase(0, cursor_);
                        cursor_ = 0;
                        break;
                    default:
                        if (isControl(c) && c != 0x1a) {
                            return true;  // not a key of the editor's
                        }
                        if (line_.size() >= LineReader::maxLineLength) {
                            overlong_ = true;  // dropped as it comes, refused when it ends
                            line_.clear();
                            cursor_ = 0;
                        }
                        line_.insert(cursor_++, 1, c);
                }
        }
        redraw();
        return true;
    }

    bool enter() {
        cursor_ = line_.size();
        redraw();
        write(L"\r\n");
        if (line_ == L"\x1a") {  // Ctrl-Z, Enter
            end();
            return false;
        }
        const std::string line = windows_text::narrow(line_);
        const bool overlong =
            std::exchange(overlong_, false) || line.size() > LineReader::maxLineLength;
        if (!overlong) {
            remember(line_);
        }
        atPrompt = false;
        ::SetConsoleMode(in_, inputMode_);  // the line runs with the console's own settings
        ended_ = !handler_(overlong ? Entered{Entered::Kind::Overlong, {}}
                                    : Entered{Entered::Kind::Line, line});
        if (!ended_ && interruptRequested) {
            interruptLine();
        }
        if (!ended_) {
            showPrompt();
        }
        return false;
    }

    // Ctrl-C at the prompt: the line is dropped, unless a window is shown: then the host ends.
    bool interrupt() {
        if (interruptEnds_ && interruptEnds_()) {
            write(L"^C\r\n");
            interrupted_ = controlCExit;
            end();
            return false;
        }
        write(L"^C\r\n");
        showPrompt();
        return true;
    }

    // Ctrl-C while a line ran: the session ends.
    void interruptLine() {
        interrupted_ = controlCExit;
        end();
    }

    void end() {
        if (ended_) {
            return;
        }
        ended_ = true;
        atPrompt = false;
        ::SetConsoleMode(in_, inputMode_);
        handler_(Entered{});
    }

    void tab() {
        const std::string before = windows_text::narrow(line_.substr(0, cursor_));
        const Completion c = complete(before, completer_);
        switch (c.kind) {
            case Completion::Kind::None:
            case Completion::Kind::Files:  // no file names here: the bell
                ::MessageBeep(MB_OK);
                write(L"\a");
                return;
            case Completion::Kind::Insert: {
                std::wstring added;
                windows_text::widen(c.text, added);
                line_.insert(cursor_, added);
                cursor_ += added.size();
                redraw();
                return;
            }
            case Completion::Kind::List:
                break;
        }
        std::wstring list = L"\r\n";
        for (const std::string& candidate : c.candidates) {
            std::wstring wide;
            windows_text::widen(candidate, wide);
            list += wide + L"\r\n";
        }
        const std::size_t cursor = cursor_;
        write(list);
        showPrompt(false);
        cursor_ = cursor;
        redraw();
    }

    // The prompt, on a line of the console's that the editor then owns; with `fresh`, an empty
    // line after it.
    void showPrompt(bool fresh = true) {
        if (fresh) {
            line_.clear();
            cursor_ = 0;
            browsing_ = history_.size();
        }
        shown_ = 0;
        atPrompt = true;
        // Keys as they are pressed, Ctrl-C among them, and no echo: the editor draws the line.
        ::SetConsoleMode(
            in_, (inputMode_ | ENABLE_EXTENDED_FLAGS) &
                     ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                         ENABLE_PROCESSED_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT));
        std::cout.flush();
        write(prompt_);
        home_ = cursorAt();
        if (!line_.empty()) {
            redraw();
        }
    }

    // The line from where it starts, blanks over what was longer, then the cursor in its place.
    void redraw() {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!::GetConsoleScreenBufferInfo(out_, &info)) {
            return;
        }
        const long width = std::max<long>(info.dwSize.X, 1);
        ::SetConsoleCursorPosition(out_, position(home_, width));
        std::wstring text = shown(line_);
        const std::size_t drawn = columns(text);
        const std::size_t blanks = shown_ > drawn ? shown_ - drawn : 0;
        text.append(blanks, L' ');
        write(text);
        // Writing at the bottom scrolls the screen: the line starts where the writing ended,
        // less the columns written.
        home_ = std::max<long>(cursorAt() - static_cast<long>(drawn + blanks), 0);
        shown_ = drawn;
        ::SetConsoleCursorPosition(
            out_,
            position(home_ + static_cast<long>(columns(shown(line_.substr(0, cursor_)))), width));
    }

    // The columns a text takes at the console: two for a wide character (East Asian wide and
    // full-width forms, and the pictographs beyond the first plane), none for a combining mark.
    static std::size_t columns(std::wstring_view text) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char32_t c = text[i];
            if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
                text[i + 1] <= 0xdfff) {
                c = 0x10000 + ((c - 0xd800) << 10) + (text[++i] - 0xdc00);
            }
            if ((c >= 0x0300 && c <= 0x036f) || (c >= 0x200b && c <= 0x200f) ||
                (c >= 0xfe00 && c <= 0xfe0f)) {
                continue;
            }
            const bool wide = (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) ||
                              (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
                              (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
                              (c >= 0xffe0 && c <= 0xffe6) || c >= 0x1f300;
            n += wide ? 2 : 1;
        }
        return n;
    }

    static std::wstring shown(std::wstring_view text) {
        std::wstring out;
        for (const wchar_t c : text) {
            if (isControl(c)) {
                out += L'^';
                out += static_cast<wchar_t>(c + L'@');
            } else {
                out += c;
            }
        }
        return out;
    }

    long cursorAt() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!::GetConsoleScreenBufferInfo(out_, &info)) {
            return 0;
        }
        return static_cast<long>(info.dwCursorPosition.Y) * std::max<long>(info.dwSize.X, 1) +
               info.dwCursorPosition.X;
    }

    static COORD position(long at, long width) {
        return COORD{static_cast<SHORT>(at % width), static_cast<SHORT>(at / width)};
    }

    void write(std::wstring_view text) const {
        DWORD written = 0;
        ::WriteConsoleW(out_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }

    // Up (-1) and Down (+1) through the history; the line being typed is kept below its end.
    void recall(int step) {
        if (step < 0 && browsing_ == 0) {
            return;
        }
        if (step > 0 && browsing_ >= history_.size()) {
            return;
        }
        if (browsing_ == history_.size()) {
            typed_ = line_;
        }
        browsing_ += step;
        line_ = browsing_ < history_.size() ? history_[browsing_] : typed_;
        cursor_ = line_.size();
    }

    void remember(const std::wstring& line) {
        if (line.find_first_not_of(L" \t") == std::wstring::npos ||
            (!history_.empty() && history_.back() == line)) {
            return;
        }
        history_.push_back(line);
        if (history_.size() > historyLines) {
            history_.erase(history_.begin(), history_.end() - historyLines);
        }
        saveHistory();
    }

    void loadHistory() {
        if (historyFile_.empty()) {
            return;
        }
        QFile file(QString::fromStdString(historyFile_));
        if (!file.open(QIODevice::ReadOnly)) {
            return;
        }
        for (const QByteArray& line : file.readAll().split('\n')) {
            std::wstring wide;
            if (!line.isEmpty() && windows_text::widen(line.toStdString(), wide)) {
                history_.push_back(wide);
            }
        }
        if (history_.size() > historyLines) {
            history_.erase(history_.begin(), history_.end() - historyLines);
        }
    }

    // The whole history, replacing the file at once: no way out leaves half of it.
    void saveHistory() {
        if (historyFile_.empty()) {
            return;
        }
        const Result<> made = makeHistoryFolders(historyFile_);
        QSaveFile file(QString::fromStdString(historyFile_));
        if (made && file.open(QIODevice::WriteOnly)) {
            for (const std::wstring& line : history_) {
                file.write(QByteArray::fromStdString(windows_text::narrow(line) + '\n'));
            }
            if (file.commit()) {
                return;
            }
        }
        if (!saveFailed_) {
            saveFailed_ = true;
            say(std::cerr, "cannot save the history in " + kQuoted(historyFile_) +
                               (made ? std::string() : ": " + made.reason()));
        }
    }

    // Ctrl-C and Ctrl-Break, on a thread of the system's: at the prompt Ctrl-C is a key; while a
    // line runs, the session ends once the line has run; a second one ends the host at once.
    static BOOL WINAPI onControl(DWORD type) {
        if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
            return FALSE;
        }
        if (atPrompt) {
            // A console that gives Ctrl-C as a signal all the same (Wine's, on a terminal whose
            // own signal keys are on): as the key.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [] {
                    if (openEditor != nullptr && atPrompt) {
                        openEditor->interrupt();
                    }
                },
                Qt::QueuedConnection);
            return TRUE;
        }
        // The line that runs ends first (its methods' state stays whole); the editor then ends
        // the session. A line that never returns cannot be waited for: a second Ctrl-C.
        return interruptRequested.exchange(true) ? FALSE : TRUE;
    }

    HANDLE in_;
    HANDLE out_;
    DWORD inputMode_ = 0;
    UINT outputCodePage_ = 0;
    std::wstring prompt_;
    LineHandler handler_;
    Completer completer_;
    std::string historyFile_;
    std::function<bool()> interruptEnds_;
    std::wstring line_;
    std::size_t cursor_ = 0;
    long home_ = 0;          // where the line starts, as a position in the screen buffer
    std::size_t shown_ = 0;  // how much of the console's line the editor drew last
    std::vector<std::wstring> history_;
    std::size_t browsing_ = 0;  // the history's entry shown; its size: the line being typed
    std::wstring typed_;
    bool ended_ = false;
    bool overlong_ = false;  // the line grew past the limit and is being dropped
    bool saveFailed_ = false;
    std::optional<int> interrupted_;
};

}  // namespace

std::unique_ptr<LineEditor> LineEditor::open(const std::string& prompt, LineHandler handler,
                                             Completer completer, std::string historyFile,
                                             std::function<bool()> interruptEnds) {
    if (!platform::isTerminal(0) || !platform::isTerminal(1) || openEditor != nullptr) {
        return nullptr;
    }
    return std::make_unique<ConsoleEditor>(prompt, std::move(handler), std::move(completer),
                                           std::move(historyFile), std::move(interruptEnds));
}

}  // namespace host
