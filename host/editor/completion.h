#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "editor.h"

namespace host {

// What Tab does to a line, for every line editor: the first word and the word after it complete
// to what the completer says (a command, a method name, a file name: every word after a command
// that completes files).
struct Completion {
    enum class Kind {
        None,    // nothing to complete: the bell
        Files,   // the editor's own file name completion
        Insert,  // `text` goes in at the cursor
        List,    // `candidates` are shown, the line stays as it is
    };
    Kind kind = Kind::None;
    std::string text;
    std::vector<std::string> candidates;
};

// The completion of the word before the cursor, given the line up to it (UTF-8). A unique
// completion is inserted with a blank after it; a common beginning is inserted; several
// candidates with nothing in common to add are listed.
Completion complete(std::string_view beforeCursor, const LineEditor::Completer& completer);

}  // namespace host
