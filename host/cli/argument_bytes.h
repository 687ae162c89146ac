#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

// The command line's arguments as Qt's parser takes them. A path is bytes, as the system takes
// it, on every way in (--library, ORVEX_METHOD_PATH, the shell's load): in an argument, a byte
// that is not part of valid UTF-8 travels through Qt's parser as the lone surrogate
// U+DC00 + byte, and libraryPath() gives it back.
namespace host {

// `bytes` as an argument: valid UTF-8 as its characters, any other byte escaped.
QString escapedPath(std::string_view bytes);

// The path an argument names: its escaped bytes as they were, the rest as UTF-8.
std::string libraryPath(const QString& argument);

// The arguments (each in UTF-8, as platform::arguments() gives them) decoded unit for unit
// (QString::fromUtf16 would take a leading U+FEFF for a byte-order mark). Texts must be valid
// UTF-8; the value of --library is a path. A failure says which argument is not.
Result<QStringList> decodeArguments(const std::vector<std::string>& utf8);

}  // namespace host
