#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/KInstance.h"
#include "outcome.h"

class OrvexMethod;

// What the host does with the kernel, for the command line and the shell alike: each operation
// returns its outcome, and the caller reports it.
namespace host {

// How the host came to a path of method libraries.
enum class Found {
    ByName,           // the user named it (--library, the shell's load)
    InDefaultFolder,  // the default folder, beside the program
    OnSearchPath,     // an entry of ORVEX_METHOD_PATH
};

// Loads the method libraries at `path`: a folder gives every regular file in it whose name ends in
// the platform's library suffix (".so"), in name order; anything else is one library. A library
// loaded already (by any path) is skipped without an error. A path that does not exist is a load
// failure, or, on the search path, skipped with a warning, as is a path that exists but cannot
// be reached. An entry of a folder that cannot be told a file (a symbolic link loop) is skipped
// with a warning, and a library or folder that someone else than the user or root may write gives
// one.
//
// A library that cannot be loaded ends the load with its failure when the user named it; one
// that the host found by itself is skipped with a warning that says why (the methods it
// registered before its failure stay), and the others are loaded; listMethods() shows it.
// What is known before any library is loaded (that a library will be loaded without a probe, or
// that someone else may write it) is handed to `beforeLoading` first, when it is given, so that
// it is said even when a library then takes the process with it.
Outcome loadMethodLibraries(const std::string& path, Found found = Found::ByName,
                            const std::function<void(const Outcome&)>& beforeLoading = {});
// A path of method libraries, and how the host came to it.
struct Source {
    std::string path;
    Found found;
};
// Loads each source in order as the one above does, with one probe for the new libraries of
// them all: what is known before any of them loads goes to `beforeLoading` (once, when there is
// something to say), then each source's outcome to `loaded`, which returns whether to go on. A
// source whose files cannot be listed ends the list: those after it are not looked at.
void loadMethodLibraries(const std::vector<Source>& sources,
                         const std::function<void(const Outcome&)>& beforeLoading,
                         const std::function<bool(const Outcome&)>& loaded);
// Invokes the method registered under `name` once, with a new context on `instance` (which may
// be empty); the result, when the call gives one, is the line "result: VALUE". The outcome is
// written into `outcome`, whatever it held before: a shell reuses one for all its lines, so that
// the common line, one call and one short answer, makes no outcome of its own.
void invokeMethod(std::string_view name, const KInstancePtr& instance, Outcome& outcome);
// The same, of `method`, already found under `name`.
void invokeMethod(OrvexMethod& method, std::string_view name, const KInstancePtr& instance,
                  Outcome& outcome);
// The registered method names, in registration order; with `withLibraries`, each followed by the
// library it came from ("-" for a method registered otherwise), then a line "(not loaded)" with
// why, naming the library, for each library that was skipped.
Outcome listMethods(bool withLibraries = false);

}  // namespace host
