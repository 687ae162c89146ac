#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// What the host needs of the operating system beyond Qt and the kernel.
namespace host::platform {

// Opens whichever of standard input, output and error is closed: input and error on the null
// device, output on a device that refuses every write, so that output the host cannot deliver is
// still reported as lost. Runs before anything else opens a file, so that no other file takes
// their numbers and receives what is meant for them.
void reopenClosedStandardStreams() noexcept;

// Keeps the current folder, and PATH, out of the search for libraries that anything in the
// process loads by a bare name (a method library's LoadLibraryW("helper.dll")): on Windows, only
// the program's folder, the system's and the folders added for it are searched. Nothing to do
// elsewhere, where the loader never searches the current folder unless told to.
void restrictLibrarySearch() noexcept;

// Whether the standard stream `fd` (0, 1 or 2) is a terminal: on Windows, a console.
bool isTerminal(int fd) noexcept;

// The file name suffix of method libraries here.
extern const char* const libraryExtension;

// Whether `file` is named as a method library is here (on Windows, the suffix in any case).
bool hasLibraryName(const std::filesystem::path& file);
// An entry of a folder: its path, whether it is a regular file (following symbolic links), and
// why that cannot be told.
struct FolderEntry {
    std::filesystem::path path;
    bool regularFile = false;
    std::error_code error;
};
// The entries of the folder at `folder`, in no order; none, with `error` set, when it cannot be
// read (on Windows also at any length: the C++ library's own listing stops at MAX_PATH).
std::vector<FolderEntry> folderEntries(const std::filesystem::path& folder, std::error_code& error);
// Why a file found in a folder under the name `name` cannot be opened by that name ("COM1 is a
// device's name"), as the end of a sentence; empty when it can (always, but on Windows).
std::string unusableName(const std::filesystem::path& name);

// Who else than the user and the system's administrator may change the file or folder at `path`
// (UTF-8), said as the end of a sentence ("can be written by anyone", "belongs to another user"),
// or "" when no one else may. On Windows, where access is a matter of access control lists, this
// is not told: "".
std::string unsafeWriters(const std::string& path);
// Why the file or folder at `path` is not its user's alone: someone else than the user may
// write it, or it belongs to someone else (said as by unsafeWriters()); empty when it is. On
// Windows, where access is a matter of access control lists, always empty.
std::string notPrivate(const std::string& path);

// What the help says where the platforms differ; a null text leaves the line out.
struct HelpWords {
    const char* opener;        // what opens documents when ORVEX_OPEN_COMMAND names nothing
    const char* windowSystem;  // what windows need when QT_QPA_PLATFORM names nothing
    const char* history;       // what XDG_STATE_HOME is for, where the history is kept by it
    const char* historyFile;   // the shell's history file at a terminal
    const char* cache;     // what XDG_CACHE_HOME is for, where the probes' verdicts are kept by it
    const char* verdicts;  // the folder of the probes' verdicts
    const char* endKey;    // the keys that end the input at a terminal
    bool warnsWritable;    // whether libraries anyone may write are warned about
};
extern const HelpWords helpWords;

// The separator of the entries of a search path (ORVEX_METHOD_PATH): ':', on Windows ';'.
extern const char searchPathSeparator;

// The program's arguments as UTF-8 (on Windows, from the wide command line: `argv` holds them in
// the ANSI code page, which loses what it cannot show).
std::vector<std::string> arguments(int argc, char** argv);

// The running program's file (the one that holds the host's code, also when it was started
// through the dynamic loader), and its folder, as absolute paths, or empty when they cannot be
// told.
std::string programFile();
std::string programFolder();
// How to start this program again: its file, after the dynamic loader that runs it when it was
// started through one; empty when it cannot be told.
std::vector<std::string> programCommand();

// How a program that runChild() started ended.
struct ChildEnd {
    enum class Kind { Exited, Signalled, TimedOut, NotStarted };
    Kind kind = Kind::NotStarted;
    std::string how;     // "exit status 3", "SIGSEGV", "exception 0xc0000005", why it did not start
    bool fault = false;  // Signalled by its own code's fault (SIGSEGV, SIGABRT, an exception), not
                         // by a signal from outside (SIGKILL, SIGTERM)
};
// Runs `command` (the program, then its arguments; no shell) in a process group of its own (on
// Windows, a job object), with its standard streams on the null device, and waits for it to end:
// at most `seconds`, counted again whenever `progressed()` says it has moved on. One still running
// then is killed; once it has ended, whatever it started and left running is ended too.
ChildEnd runChild(const std::vector<std::string>& command, int seconds,
                  const std::function<bool()>& progressed);

// For a probe process: the shared libraries loaded in this process now, by path, but those of
// the system's own folders (/lib, /usr/lib; on Windows, the Windows folder), which change only
// with the system.
std::vector<std::string> loadedLibraries();
// For a probe process: the files outside the system's folders that the libraries at `loaded`
// (loaded now) need, directly or through the libraries they need, whether those were loaded with
// them or before: a library that two loads need is each one's.
std::vector<std::string> neededBy(const std::vector<std::string>& loaded);
// For a probe process: makes `report` run when the process ends by a fault of its code (a
// signal such as SIGSEGV, which it then ends with all the same; on Windows an exception that
// nothing handles) or by exit(); and on Windows keeps the system's crash dialogs away. `report`
// is called with `fd`, and must do no more than a signal handler may. A fault signal that
// another process sent is written to `fd` as the line "outside" first. On Linux the process also
// ends when the host that started it does.
void atProbeEnd(void (*report)(int fd), int fd);
// For a probe process: the names of the libraries loaded since `before` was taken (a sorted list
// of loadedLibraries()), each written to `fd` as "PREFIX PATH\n", the path as marker::writeWord()
// writes it; what a signal handler may do.
void writeLoadedSince(int fd, const char* prefix, const std::vector<std::string>& before);
// Opens the file at `path` (UTF-8) for appending, for writeText(); -1 when it cannot be opened.
int openForAppending(const std::string& path);
// Writes all of `text` to `fd`; what a signal handler may do.
void writeText(int fd, std::string_view text);
// What changes when the file at `path` changes or is replaced (its device, file number, size and
// time of change), as a text without blanks; empty when the file cannot be read.
std::string fileIdentity(const std::string& path);

// The user's folder for this program's caches ($XDG_CACHE_HOME/orvex, ~/.cache/orvex;
// %LOCALAPPDATA%\orvex on Windows), or empty when there is none.
std::string cacheFolder();
// The user's folder for what this program keeps between sessions, the shell's history
// ($XDG_STATE_HOME/orvex, ~/.local/state/orvex; %LOCALAPPDATA%\orvex on Windows), or empty when
// there is none.
std::string stateFolder();

// Paths and environment texts as the host keeps them, in UTF-8 (on Windows, through the wide
// forms the system uses: a narrow std::filesystem::path or getenv would read the ANSI code page;
// and a path too long for MAX_PATH in its long form, "\\?\", which utf8Of() takes off again).
std::filesystem::path pathOf(const std::string& utf8);
std::string utf8Of(const std::filesystem::path& path);
// The environment variable `name`, or nothing when it is not set.
std::optional<std::string> environment(const char* name);

}  // namespace host::platform
