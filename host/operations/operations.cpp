/*
 * Carries out the host's operations (loading libraries, calling a method, listing methods) and
 * reports each as an Outcome instead of printing. Loading has two stages: filesOf() turns the
 * sources into files and the probe looks at them together, then loadFiles() loads source by
 * source. Exceptions caught on the way become a status and a failure text. The list `skipped` ties
 * loading to listing: loadFiles() adds to it and listMethods() shows it, so libraries must be
 * loaded before they are listed.
 */
#include "operations.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

#include "near_miss.h"
#include "orvex/KError.h"
#include "orvex/KOrvex.h"
#include "orvex/KText.h"
#include "orvex/MethodContext.h"
#include "orvex/OrvexMethod.h"
#include "orvex/host/KHost.h"
#include "orvex/host/KPrintable.h"
#include "platform.h"
#include "probe.h"
#include "values.h"

namespace host {

namespace {

// Anyone who may write a library, or the folder it is found in, may put code into the host.
void warnIfOthersMayWrite(const std::string& path, const char* what,
                          std::vector<std::string>& warnings) {
    // An empty answer means there is nothing to warn of; otherwise it completes the sentence after
    // the path.
    if (const std::string who = platform::unsafeWriters(path); !who.empty()) {
        warnings.push_back("the method " + std::string(what) + " " + kQuoted(path, kShownPath) +
                           " " + who);
    }
}

// Where a warning about a file says the host found it: the search path is the user's setting,
// and easily forgotten.
std::string foundThrough(Found found) {
    return found == Found::OnSearchPath ? " (found through ORVEX_METHOD_PATH)" : "";
}

// Each library that loadMethodLibraries() skipped, and why (a line that names it), in the order it
// met them.
struct Skipped {
    // The path as filesOf() gave it. Both the check for duplicates and listMethods() compare it
    // letter for letter.
    std::string file;
    std::string why;
};
// Kept for the life of the process; nothing here removes an entry.
std::vector<Skipped> skipped;

// The library files of one source, in the order they load; what is said of the source (a path
// that is not there, entries that cannot be told, libraries others may write) goes to `outcome`,
// and so does a failure, which leaves no files.
std::vector<std::string> filesOf(const std::string& path, Found found, Outcome& outcome) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    try {
        std::error_code ec;
        const fs::path where = platform::pathOf(path);
        // With an error code instead of an exception, so that a path that cannot be examined is a
        // matter of `found` and not a failure at once.
        const fs::file_status status = fs::status(where, ec);
        // Also true when the status could not be found out, for example for lack of permission;
        // `ec` then gives the reason. A path given by name passes on and fails when it is loaded.
        if (found == Found::OnSearchPath && !fs::exists(status)) {
            // A name that cannot be used explains more than the system's error, so it is asked
            // first; "no such file" stands in when no error was set.
            std::string why = platform::unusableName(where.filename());
            if (why.empty()) {
                why = ec ? ec.message()
                         : std::make_error_code(std::errc::no_such_file_or_directory).message();
            }
            outcome.warnings.push_back(kQuoted(path, kShownPath) +
                                       " in ORVEX_METHOD_PATH is skipped: " + why);
            return {};
        }
        // System calls end a path at its first NUL, so the status of such a path may belong to
        // another file. It is not listed as a folder but handed on whole.
        if (fs::is_directory(status) && path.find('\0') == std::string::npos) {
            warnIfOthersMayWrite(path, "folder", outcome.warnings);
            std::error_code listing;
            std::vector<platform::FolderEntry> entries = platform::folderEntries(where, listing);
            // A folder gives its entries in no fixed order; sorting them makes the warnings come
            // out the same each time.
            std::sort(entries.begin(), entries.end(),
                      [](const auto& a, const auto& b) { return a.path < b.path; });
            for (const platform::FolderEntry& entry : entries) {
                // Other files in the folder are passed over without a word; the warnings below are
                // for files that look like libraries.
                if (!platform::hasLibraryName(entry.path)) {
                    continue;
                }
                const std::string file = platform::utf8Of(entry.path);
                if (const std::string why = platform::unusableName(entry.path.filename());
                    !why.empty()) {
                    outcome.warnings.push_back(kQuoted(file, kShownPath) + " is skipped: " + why +
                                               foundThrough(found));
                } else if (entry.error) {
                    outcome.warnings.push_back(kQuoted(file, kShownPath) + " is skipped: " +
                                               entry.error.message() + foundThrough(found));
                } else if (entry.regularFile) {
                    files.push_back(file);
                } else {
                    outcome.warnings.push_back(kQuoted(file, kShownPath) +
                                               " is skipped: it is not a regular file" +
                                               foundThrough(found));
                }
            }
            // Looked at after the loop, as entries read before the error may already have given
            // warnings. The files found until then are dropped, so a folder is not loaded in part.
            // For a folder given by name the throw ends in the handler below and fails the source.
            if (listing) {
                const std::string why = "the folder " + kQuoted(path, kShownPath) +
                                        " cannot be read: " + listing.message();
                if (found == Found::ByName) {
                    throw KLoadError(why);
                }
                outcome.warnings.push_back(why + "; it is skipped" + foundThrough(found));
                return {};
            }
            // Sorts the names as UTF-8 bytes, and this is the order they load in.
            std::sort(files.begin(), files.end());
            // An empty folder is worth a warning just when the user named it; on the search path
            // it is normal.
            if (files.empty() && found == Found::ByName) {
                outcome.warnings.push_back("the folder " + kQuoted(path, kShownPath) +
                                           " holds no method library (no file named *" +
                                           platform::libraryExtension + ")");
            }
        } else {
            // A single file, or a named path that does not exist: the loader reports the latter.
            files.push_back(path);
        }
        for (const std::string& file : files) {
            warnIfOthersMayWrite(file, "library", outcome.warnings);
        }
        return files;
    } catch (...) {
        outcome.status = exitLoadFailed;
        outcome.failure = kDescribe(std::current_exception());
        return {};
    }
}

// Loads `files`, found as `found`, but those the probe refused.
void loadFiles(const std::vector<std::string>& files, Found found,
               const std::map<std::string, std::string>& refused, Outcome& outcome) {
    // Two levels of handlers: the inner one decides by `found` whether a KLoadError skips one file
    // or fails the source, the outer one turns what leaves the loop into the outcome. Another kind
    // of exception goes to the outer one directly and ends the source even on the search path.
    try {
        for (const std::string& file : files) {
            const auto load = [&] {
                // A refusal is thrown as a load error, so it is recorded and reported like a
                // library that failed to load. Within this `if`, `found` is the iterator and hides
                // the parameter.
                if (const auto found = refused.find(file); found != refused.end()) {
                    throw KLoadError("method library " + kQuoted(file, kShownPath) +
                                     " is refused: " + found->second);
                }
                // Compared after the load to notice a library that added nothing. When
                // loadLibraryOnce() returns false the count is not looked at.
                const std::size_t before = KOrvex::methodCount();
                if (KHost::loadLibraryOnce(file) && KOrvex::methodCount() == before) {
                    outcome.warnings.push_back("method library " + kQuoted(file, kShownPath) +
                                               " registered no methods" + foundThrough(found));
                }
            };
            try {
                load();
            } catch (const KLoadError& e) {
                // For list --long, once, whether it was found or named.
                if (std::none_of(skipped.begin(), skipped.end(),
                                 [&](const Skipped& s) { return s.file == file; })) {
                    skipped.push_back({file, e.what()});
                }
                // A library the user asked for must load: the rethrow leaves the remaining files
                // unloaded. One from the search path costs a warning, and the loop goes on.
                if (found == Found::ByName) {
                    throw;
                }
                outcome.warnings.push_back(std::string(e.what()) + "; it is skipped" +
                                           foundThrough(found));
            }
        }
    } catch (...) {
        outcome.status = exitLoadFailed;
        outcome.failure = kDescribe(std::current_exception());
    }
}

}  // namespace

// Calls `beforeLoading` at most once, with the warnings of all listed sources, then `loaded` once
// for each source until it returns false. If the second of three sources cannot be listed, the
// first is loaded, the second is only reported and the third is not looked at.
void loadMethodLibraries(const std::vector<Source>& sources,
                         const std::function<void(const Outcome&)>& beforeLoading,
                         const std::function<bool(const Outcome&)>& loaded) {
    // Every source is listed first, up to one that fails, so that one probe process takes the
    // new libraries of them all, and what is known of them is said before any of them loads.
    std::vector<Outcome> outcomes;
    // Runs parallel to `outcomes` and `sources`: the same index means the same source. Both
    // vectors may be shorter than `sources`, so the loading loop counts by `outcomes`.
    std::vector<std::vector<std::string>> files;
    Outcome early;
    std::vector<std::string> all;
    for (const Source& source : sources) {
        Outcome& outcome = outcomes.emplace_back();
        files.push_back(filesOf(source.path, source.found, outcome));
        // Moved out of the source's own outcome, so that `loaded` does not repeat what
        // `beforeLoading` has already said.
        std::move(outcome.warnings.begin(), outcome.warnings.end(),
                  std::back_inserter(early.warnings));
        outcome.warnings.clear();
        for (const std::string& file : files.back()) {
            // A file that two sources share is probed once; it stays in both file lists, and
            // loadLibraryOnce() deals with the second.
            if (std::find(all.begin(), all.end(), file) == all.end()) {
                all.push_back(file);
            }
        }
        if (outcome.status != exitSuccess) {
            break;
        }
    }
    // Also given the early warnings, so it has to run before they are tested for being empty.
    const std::map<std::string, std::string> refused = probe::refusals(all, early.warnings);
    if (!early.warnings.empty()) {
        beforeLoading(early);
    }
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // A source whose listing failed has nothing to load, but its failure still reaches
        // `loaded`.
        if (outcomes[i].status == exitSuccess) {
            loadFiles(files[i], sources[i].found, refused, outcomes[i]);
        }
        if (!loaded(outcomes[i])) {
            return;
        }
    }
}

// The form for one source, which gathers the results of both callbacks into one Outcome. With
// `beforeLoading`, the early warnings go to it and are not in the returned outcome; without it,
// they come first there, followed by those of the load.
Outcome loadMethodLibraries(const std::string& path, Found found,
                            const std::function<void(const Outcome&)>& beforeLoading) {
    Outcome outcome;
    loadMethodLibraries(
        {{path, found}},
        [&](const Outcome& early) {
            if (beforeLoading) {
                beforeLoading(early);
            } else {
                outcome.warnings = early.warnings;
            }
        },
        [&](const Outcome& loaded) {
            outcome.warnings.insert(outcome.warnings.end(), loaded.warnings.begin(),
                                    loaded.warnings.end());
            outcome.status = loaded.status;
            outcome.failure = loaded.failure;
            return true;
        });
    return outcome;
}

// Looks the method up and calls it. An unknown name is a usage error, not a failed method, and its
// message suggests similar names.
void invokeMethod(std::string_view name, const KInstancePtr& instance, Outcome& outcome) {
    OrvexMethod* const method = KOrvex::findMethod(name);
    if (method == nullptr) {
        outcome.status = exitUsage;
        outcome.failure = "unknown method " + quoteWord(name) +
                          didYouMean(name, KOrvex::methodNames(), " (see 'list')");
        // The caller may use one Outcome for many calls, so what the last call left is removed.
        outcome.output.clear();
        outcome.warnings.clear();
        return;
    }
    invokeMethod(*method, name, instance, outcome);
}

void invokeMethod(OrvexMethod& method, std::string_view name, const KInstancePtr& instance,
                  Outcome& outcome) {
    // Resets each field before the call, for the same reuse of the outcome.
    outcome.status = exitSuccess;
    outcome.failure.clear();
    outcome.output.clear();
    outcome.warnings.clear();
    try {
        KCallContext context = KCallContext::borrowing(instance);  // the caller holds it
        method.invoke(&context);
        const KValue& result = std::as_const(context).result();
        if (result.type() == KValue::Type::Integer) {
            // The common answer, without building the intermediate texts.
            char line[40] = "result: ";
            // "result: " takes 8 characters, so the digits start there; 31 bytes remain before the
            // one kept for the newline, and a 64-bit long needs at most 20. The value 42 gives
            // "result: 42" and a newline, the same as the general branch below would. An empty
            // result matches neither branch and leaves the output empty.
            char* const end = std::to_chars(line + 8, line + sizeof line - 1, result.intVal()).ptr;
            *end = '\n';
            outcome.output.assign(line, end + 1);
        } else if (!result.isEmpty()) {
            outcome.output = "result: " + formatValue(result) + '\n';
        }
    } catch (...) {
        // A failed call reports no result, even if the exception came after one was written.
        outcome.output.clear();
        outcome.status = exitMethodFailed;
        outcome.failure = std::string(name) + " failed: ";
        outcome.failure += kPrintable(kDescribe(std::current_exception()), kShownReason);
    }
}

// Writes one line for each method in registration order and, with libraries, a second column and
// then one line for each skipped library. The widths are measured first, because the column
// depends on names and states together.
Outcome listMethods(bool withLibraries) {
    Outcome outcome;
    const std::vector<std::string> names = KOrvex::methodNames();
    // A skipped library is not loaded, or, when it registered methods before it failed, its load
    // failed: its methods are listed with it, and its line says why it failed.
    constexpr std::string_view notLoaded = "(not loaded)";
    constexpr std::string_view loadFailed = "(load failed)";
    // Parallel to `names`, and filled only when the libraries are wanted.
    std::vector<std::string> libraries;
    // The libraries' column starts after the longest name, up to this many bytes: a longer name
    // pushes its own library to the right, not every line's.
    constexpr std::size_t widestColumn = 64;
    // The blanks after an entry, at least two. With width 10, an entry of 4 bytes gets 8 and one
    // of 10 gets 2, so both second columns start at byte 12; an entry wider than the column gets
    // 2.
    const auto padding = [](std::size_t width, std::size_t size) {
        return size < width ? width + 2 - size : 2;
    };
    std::size_t width = 0;
    for (const std::string& name : names) {
        // With names of 12 and 90 bytes the width is 64, not 90.
        width = std::max(width, std::min(name.size(), widestColumn));
        if (withLibraries) {
            libraries.push_back(KHost::methodLibrary(name));
        }
    }
    std::vector<std::string_view> states;
    if (withLibraries) {
        for (const Skipped& s : skipped) {
            // A skipped file that some method names as its library did register something before
            // its load failed.
            const bool registered =
                std::find(libraries.begin(), libraries.end(), s.file) != libraries.end();
            states.push_back(registered ? loadFailed : notLoaded);
            width = std::max(width, states.back().size());
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        outcome.output += names[i];
        if (withLibraries) {
            outcome.output.append(padding(width, names[i].size()), ' ');
            // A method without a library gets "-", so that the column is not left blank.
            outcome.output +=
                libraries[i].empty() ? std::string("-") : kPrintable(libraries[i], kShownPath);
        }
        outcome.output += '\n';
    }
    // `states` was filled from `skipped` in order, so one index serves both; it is empty when
    // libraries are not wanted, and nothing is added.
    for (std::size_t i = 0; i < states.size(); ++i) {
        outcome.output += states[i];
        outcome.output.append(padding(width, states[i].size()), ' ');
        outcome.output += kPrintable(skipped[i].why, kShownLine);
        outcome.output += '\n';
    }
    return outcome;
}

}  // namespace host
