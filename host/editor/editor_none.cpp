// Built without a line-editing library: a terminal gets the plain line reader and a prompt.

#include "editor.h"

namespace host {

std::unique_ptr<LineEditor> LineEditor::open(const std::string&, LineHandler, Completer,
                                             std::string, std::function<bool()>) {
    return nullptr;
}

}  // namespace host
