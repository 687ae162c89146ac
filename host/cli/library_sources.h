#pragma once

#include <QStringList>
#include <string>
#include <vector>

#include "operations.h"

namespace host {

// The default folder of method libraries, relative to the program's own; empty when the
// program's folder cannot be told (it is never taken relative to the current folder).
std::string defaultLibraryFolder();

// Where the method libraries come from, in order, and how the host came to each: the default
// folder and each entry of ORVEX_METHOD_PATH (unless `defaults` is false), then each of
// `libraries` (the values of --library).
std::vector<Source> librarySources(bool defaults, const QStringList& libraries);

}  // namespace host
