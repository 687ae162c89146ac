// Line editing with libedit's readline interface, driven a character at a time from the event
// loop (its callback interface), so that windows stay responsive while a line is being typed.
// libedit is opened the first time a shell runs on a terminal: the other commands, and shells on
// pipes, do not pay for loading it and the libraries it needs.

#include <dlfcn.h>
#include <editline/readline.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "editor.h"

namespace host {

namespace {

// The part of libedit that the editor uses, each a function or a variable of its own, or null when
// libedit cannot be opened.
#define ORVEX_LIBEDIT_SYMBOLS(X)        \
    X(using_history)                    \
    X(stifle_history)                   \
    X(read_history)                     \
    X(write_history)                    \
    X(add_history)                      \
    X(rl_callback_handler_install)      \
    X(rl_callback_handler_remove)       \
    X(rl_callback_read_char)            \
    X(rl_completion_matches)            \
    X(rl_line_buffer)                   \
    X(rl_attempted_completion_function) \
    X(rl_attempted_completion_over)

struct Libedit {
#define ORVEX_DECLARE(name) decltype(&::name) name;
    ORVEX_LIBEDIT_SYMBOLS(ORVEX_DECLARE)
#undef ORVEX_DECLARE

    static const Libedit* get() {
        static const Libedit* const library = open();
        return library;
    }

private:
    static const Libedit* open() {
        void* handle = ::dlopen(ORVEX_LIBEDIT_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            return nullptr;
        }
        static Libedit l;
        bool complete = true;
#define ORVEX_RESOLVE(name)                                              \
    l.name = reinterpret_cast<decltype(l.name)>(::dlsym(handle, #name)); \
    complete = complete && l.name != nullptr;
        ORVEX_LIBEDIT_SYMBOLS(ORVEX_RESOLVE)
#undef ORVEX_RESOLVE
        return complete ? &l : nullptr;  // the library stays loaded for the process's life
    }
};

class LibeditEditor;
LibeditEditor* current = nullptr;  // the library's callbacks are plain functions

class LibeditEditor : public LineEditor {
public:
    LibeditEditor(const Libedit& edit, const std::string& prompt, LineHandler handler,
                  std::vector<std::string> words, Candidates candidates, std::string history)
        : edit_(edit),
          prompt_(prompt),
          handler_(std::move(handler)),
          words_(std::move(words)),
          candidates_(std::move(candidates)),
          history_(std::move(history)) {
        current = this;
        edit_.using_history();
        edit_.stifle_history(1000);
        if (!history_.empty()) {
            edit_.read_history(history_.c_str());
        }
        *edit_.rl_attempted_completion_function = &LibeditEditor::complete;
        edit_.rl_callback_handler_install(prompt_.c_str(), &LibeditEditor::lineEntered);
    }

    ~LibeditEditor() override {
        edit_.rl_callback_handler_remove();
        if (!history_.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(history_).parent_path(), ec);
            edit_.write_history(history_.c_str());
        }
        current = nullptr;
    }

    void readAvailable() override {
        lineDone_ = false;
        edit_.rl_callback_read_char();
        if (lineDone_ && current == this && !ended_) {
            // After a line, libedit goes back to reading a whole line at a time, which would
            // hold the event loop until Enter, and shows no prompt until the next key. Installing
            // the handler again reads a key at a time and shows the prompt now.
            edit_.rl_callback_handler_install(prompt_.c_str(), &LibeditEditor::lineEntered);
        }
    }

private:
    static void lineEntered(char* line) {
        current->lineDone_ = true;
        if (line == nullptr) {
            current->ended_ = true;
            current->handler_(std::nullopt);
            return;
        }
        if (*line != '\0') {
            current->edit_.add_history(line);
        }
        const std::string text = line;
        std::free(line);
        current->handler_(text);
    }

    // The first word completes to a command; the word after `invoke` to a method name; other
    // words to nothing (`load` keeps the library's file name completion).
    static char** complete(const char* text, int start, int /*end*/) {
        const Libedit& edit = current->edit_;
        const std::string_view before(*edit.rl_line_buffer, static_cast<std::size_t>(start));
        const auto first = before.find_first_not_of(" \t");
        current->matches_.clear();
        if (first == std::string_view::npos) {
            current->matches_ = current->words_;
        } else {
            const std::string_view rest = before.substr(first);
            const std::string_view command = rest.substr(0, rest.find_first_of(" \t"));
            const bool secondWord =
                rest.find_first_not_of(" \t", command.size()) == std::string_view::npos;
            if (command == "load") {
                return nullptr;  // file names
            }
            if (secondWord) {
                current->matches_ = current->candidates_(command);
            }
        }
        *edit.rl_attempted_completion_over = 1;
        current->next_ = 0;
        return edit.rl_completion_matches(text, &LibeditEditor::nextMatch);
    }

    static char* nextMatch(const char* text, int /*state*/) {
        const std::size_t length = std::strlen(text);
        while (current->next_ < current->matches_.size()) {
            const std::string& candidate = current->matches_[current->next_++];
            if (candidate.compare(0, length, text) == 0) {
                return ::strdup(candidate.c_str());
            }
        }
        return nullptr;
    }

    const Libedit& edit_;
    std::string prompt_;
    LineHandler handler_;
    std::vector<std::string> words_;
    Candidates candidates_;
    std::string history_;
    std::vector<std::string> matches_;
    std::size_t next_ = 0;
    bool lineDone_ = false;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<LineEditor> LineEditor::open(const std::string& prompt, LineHandler handler,
                                             std::vector<std::string> commandWords,
                                             Candidates candidates, std::string historyFile) {
    if (::isatty(STDIN_FILENO) != 1 || current != nullptr) {
        return nullptr;
    }
    const Libedit* edit = Libedit::get();
    if (edit == nullptr) {
        return nullptr;  // no line editing: lines are read as they come
    }
    return std::make_unique<LibeditEditor>(*edit, prompt, std::move(handler),
                                           std::move(commandWords), std::move(candidates),
                                           std::move(historyFile));
}

std::string historyFile() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && *state == '/') {
        return std::string(state) + "/orvex/history";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/') {
        return std::string(home) + "/.local/state/orvex/history";
    }
    return {};
}

}  // namespace host
