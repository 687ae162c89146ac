// Line editing with libedit's readline interface, driven a character at a time from the event
// loop (its callback interface), so that windows stay responsive while a line is being typed.

#include <editline/readline.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "editor.h"

namespace host {

namespace {

class LibeditEditor;
LibeditEditor* current = nullptr;  // the library's callbacks are plain functions

class LibeditEditor : public LineEditor {
public:
    LibeditEditor(const std::string& prompt, LineHandler handler, std::vector<std::string> words,
                  Candidates candidates, std::string history)
        : prompt_(prompt),
          handler_(std::move(handler)),
          words_(std::move(words)),
          candidates_(std::move(candidates)),
          history_(std::move(history)) {
        current = this;
        using_history();
        stifle_history(1000);
        if (!history_.empty()) {
            read_history(history_.c_str());
        }
        rl_attempted_completion_function = &LibeditEditor::complete;
        rl_callback_handler_install(prompt_.c_str(), &LibeditEditor::lineEntered);
    }

    ~LibeditEditor() override {
        rl_callback_handler_remove();
        if (!history_.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(history_).parent_path(), ec);
            write_history(history_.c_str());
        }
        current = nullptr;
    }

    void readAvailable() override {
        lineDone_ = false;
        rl_callback_read_char();
        if (lineDone_ && current == this && !ended_) {
            // After a line, libedit goes back to reading a whole line at a time, which would
            // hold the event loop until Enter, and shows no prompt until the next key. Installing
            // the handler again reads a key at a time and shows the prompt now.
            rl_callback_handler_install(prompt_.c_str(), &LibeditEditor::lineEntered);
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
            add_history(line);
        }
        const std::string text = line;
        std::free(line);
        current->handler_(text);
    }

    // The first word completes to a command; the word after `invoke` to a method name; other
    // words to nothing (`load` keeps the library's file name completion).
    static char** complete(const char* text, int start, int /*end*/) {
        const std::string_view before(rl_line_buffer, static_cast<std::size_t>(start));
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
        rl_attempted_completion_over = 1;
        current->next_ = 0;
        return rl_completion_matches(text, &LibeditEditor::nextMatch);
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
    return std::make_unique<LibeditEditor>(prompt, std::move(handler), std::move(commandWords),
                                           std::move(candidates), std::move(historyFile));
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
