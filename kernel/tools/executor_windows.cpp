// Starting programs on Windows: CreateProcessW with a command line quoted for
// CommandLineToArgvW (batch files through cmd.exe, quoted by its rules), and ShellExecuteExW for
// the desktop's file associations.

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "executor.h"
#include "orvex/KError.h"
#include "windows_text.h"

namespace executor {

namespace {

// One argument as CommandLineToArgvW reads it back: quoted when it has blanks or quotes or is
// empty; backslashes doubled only where they come before a quote.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

// The null device, inheritable, for a started program's standard streams.
class NullDevice {
public:
    NullDevice() {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        handle_ =
            ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherit, OPEN_EXISTING, 0, nullptr);
    }
    ~NullDevice() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    NullDevice(const NullDevice&) = delete;
    NullDevice& operator=(const NullDevice&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

bool isFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(windows_text::reachable(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool hasExtension(const std::wstring& name) {
    const std::size_t dot = name.rfind(L'.');
    return dot != std::wstring::npos && name.find_first_of(L"\\/", dot) == std::wstring::npos;
}

bool endsWith(const std::wstring& text, const wchar_t* suffix) {
    const std::size_t n = std::char_traits<wchar_t>::length(suffix);
    return text.size() >= n && ::CompareStringOrdinal(text.c_str() + text.size() - n, -1, suffix,
                                                      -1, TRUE) == CSTR_EQUAL;
}

// The entries of a list separated by ';' (PATH, PATHEXT), empty ones too.
std::vector<std::wstring> entriesOf(const std::wstring& list) {
    std::vector<std::wstring> entries;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(L';', start), list.size());
        entries.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

// The file to start for `program`: itself when it names a path (with ".exe" added when it has no
// extension, as CreateProcess does); otherwise the first such file in an absolute folder of PATH.
// The current folder, and empty or relative entries of PATH, are never searched: a program
// planted there is not started by a bare name. Empty when there is none.
std::wstring lookUp(const std::wstring& program) {
    const auto withExtension = [](const std::wstring& file) {
        if (isFile(file)) {
            return file;
        }
        return !hasExtension(file) && isFile(file + L".exe") ? file + L".exe" : std::wstring();
    };
    if (program.find_first_of(L"\\/:") != std::wstring::npos) {
        return withExtension(program);
    }
    std::wstring path(::GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
    path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    for (std::wstring folder : entriesOf(path)) {
        const bool absolute = (folder.size() >= 3 && folder[1] == L':' &&
                               (folder[2] == L'\\' || folder[2] == L'/')) ||
                              folder.starts_with(L"\\\\");
        if (!absolute) {
            continue;
        }
        if (folder.back() != L'\\' && folder.back() != L'/') {
            folder += L'\\';
        }
        if (std::wstring found = withExtension(folder + program); !found.empty()) {
            return found;
        }
    }
    return {};
}

// The system's command interpreter, which runs batch files.
std::wstring commandInterpreter() {
    return windows_text::systemFolder() + L"\\cmd.exe";
}

// The name the system runs `file` by, as its extension is tested: full, without the dots and
// spaces that the system drops from its end, and without the name of the data stream (a file
// named "rec.bat." or "rec.bat::$DATA" is run as rec.bat). Empty, with `why` set, for a name of
// another stream, which no program should be started by.
std::wstring runName(const std::wstring& file, std::string& why) {
    std::wstring name = windows_text::userForm(windows_text::fullPath(file));
    constexpr std::wstring_view data = L"::$DATA";
    if (name.size() > data.size() &&
        ::CompareStringOrdinal(name.c_str() + name.size() - data.size(), -1, data.data(), -1,
                               TRUE) == CSTR_EQUAL) {
        name.resize(name.size() - data.size());
    }
    const std::size_t folder = name.find_last_of(L"\\/");
    if (name.find(L':', folder == std::wstring::npos ? 2 : folder) != std::wstring::npos) {
        why = "a program cannot be started from a file's data stream";
        return {};
    }
    return name;
}

// The longest command line that cmd.exe takes, and the size of the one CreateProcessW takes,
// its terminating NUL included.
constexpr std::size_t commandInterpreterLimit = 8191;
constexpr std::size_t commandLineLimit = 32767;

// The command line that has `interpreter` run the batch file `file` with `argument`, or empty
// with `why` set when the argument cannot be passed safely. Inside double quotes cmd.exe takes & |
// < > ^ as they are, but it expands %...% everywhere, !...! with delayed expansion, and ends the
// command at a line break; a double quote would end the quoting. Such texts are refused, and so
// is a line longer than cmd.exe takes, which it would cut or fail on without a word.
std::wstring batchCommandLine(const std::wstring& interpreter, const std::wstring& file,
                              const std::wstring* argument, std::string& why) {
    const auto unsafe = [](const std::wstring& text) {
        return text.find_first_of(L"%!\"\r\n") != std::wstring::npos;
    };
    if (unsafe(file) || (argument != nullptr && unsafe(*argument))) {
        why = "a batch file cannot be given a text with %, !, a double quote or a line break";
        return {};
    }
    // /d: no AutoRun commands; /v:off: no delayed expansion; /s /c: the outer quotes go, and the
    // rest runs as it stands.
    std::wstring line = L"\"" + interpreter + L"\" /d /v:off /s /c \"\"" + file + L"\"";
    if (argument != nullptr) {
        line += L" \"" + *argument + L"\"";
    }
    line += L"\"";
    if (line.size() > commandInterpreterLimit) {
        why = "the command line would be " + std::to_string(line.size()) +
              " characters long, and cmd.exe, which runs batch files, takes at most " +
              std::to_string(commandInterpreterLimit);
        return {};
    }
    return line;
}

// Why the file `path` is opened by no association but run: it has no extension (the desktop
// then takes a program for a program), or one that PATHEXT names (a program, a batch file or a
// script). Empty for a document.
std::string notADocument(const std::wstring& path) {
    const std::size_t name = path.find_last_of(L"\\/");
    const std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || (name != std::wstring::npos && dot < name)) {
        return "a document without an extension has no association to open it by";
    }
    const std::wstring extension = path.substr(dot);
    // A program under another name is still run by some desktops (Wine's): its first bytes tell.
    const HANDLE file = ::CreateFileW(windows_text::reachable(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        char magic[2] = {};
        DWORD read = 0;
        const bool program = ::GetFileType(file) == FILE_TYPE_DISK &&
                             ::ReadFile(file, magic, sizeof magic, &read, nullptr) &&
                             read == sizeof magic && magic[0] == 'M' && magic[1] == 'Z';
        ::CloseHandle(file);
        if (program) {
            return "it is a program, which is started as the application, not opened as a "
                   "document";
        }
    }
    const std::optional<std::string> pathext = windows_text::environment("PATHEXT");
    std::wstring programs;
    if (!pathext || !windows_text::widen(*pathext, programs) || programs.empty()) {
        programs = L".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";
    }
    programs += L";.SCR;.PIF;.LNK";  // run by the desktop too, whatever PATHEXT says
    for (const std::wstring& program : entriesOf(programs)) {
        if (!program.empty() && ::CompareStringOrdinal(extension.c_str(), -1, program.c_str(), -1,
                                                       TRUE) == CSTR_EQUAL) {
            return "it is a program (" + windows_text::narrow(extension) +
                   "), which is started as the application, not opened as a document";
        }
    }
    return {};
}

}  // namespace

std::optional<std::string> environment(const char* name) {
    return windows_text::environment(name);
}

const char* defaultOpener() {
    return "";  // the desktop's file associations
}

std::string start(const std::string& program, const std::string* argument,
                  const std::string& directory) {
    std::wstring name;
    std::wstring value;
    std::wstring folder;
    if (!windows_text::widen(program, name) ||
        (argument != nullptr && !windows_text::widen(*argument, value)) ||
        !windows_text::widen(directory, folder)) {
        return "the text is not valid UTF-8";
    }
    if (name.find(L'"') != std::wstring::npos) {
        return "a program name cannot hold a double quote";
    }
    const std::wstring found = lookUp(name);
    if (found.empty()) {
        return windows_text::message(ERROR_FILE_NOT_FOUND);
    }
    std::string why;
    const std::wstring file = runName(found, why);
    if (file.empty()) {
        return why;
    }
    std::wstring line;
    std::wstring application = windows_text::startable(file);
    // The system runs through cmd.exe whatever name it is given ends in .bat or .cmd: the short
    // name of "rec.batch" may be REC~1.BAT.
    const auto isBatch = [](const std::wstring& name) {
        return endsWith(name, L".bat") || endsWith(name, L".cmd");
    };
    if (isBatch(file) || isBatch(application)) {
        application = commandInterpreter();
        line = batchCommandLine(application, file, argument != nullptr ? &value : nullptr, why);
        if (line.empty()) {
            return why;
        }
    } else {
        // The program's own name is read up to the next quote or blank, without escapes.
        line = L"\"" + name + L"\"";
        if (argument != nullptr) {
            line += L' ';
            appendQuoted(line, value);
        }
    }

    if (line.size() + 1 > commandLineLimit) {
        return "the command line would be " + std::to_string(line.size()) +
               " characters long, and Windows takes at most " +
               std::to_string(commandLineLimit - 1);
    }

    // Only the null device is inherited, as standard input, output and error.
    NullDevice null;
    if (null.get() == INVALID_HANDLE_VALUE) {
        return windows_text::message(::GetLastError());
    }
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string storage(size, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        return windows_text::message(::GetLastError());
    }
    HANDLE inherited = null.get();
    ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited,
                                sizeof inherited, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null.get();
    startup.StartupInfo.hStdOutput = null.get();
    startup.StartupInfo.hStdError = null.get();
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(
        application.c_str(), line.data(), nullptr, nullptr, TRUE,
        CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr,
        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &process);
    const DWORD error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    if (!started) {
        return windows_text::message(error) + windows_text::longProgramNote(application);
    }
    // Nothing to reap: the handles go at once and the program runs on by itself.
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {};
}

std::string openWithDesktop(const std::string& document, const std::string& directory) {
    std::wstring file;
    std::wstring folder;
    if (!windows_text::widen(document, file) || !windows_text::widen(directory, folder)) {
        return "the text is not valid UTF-8";
    }
    // A document is a file: its full path, from the folder given (or the current one), so that
    // the desktop opens that file by its association and never searches for a program by the
    // name (a bare "opened" would run .\opened.exe).
    const bool relative = !(file.size() >= 2 && file[1] == L':') && !file.starts_with(L"\\") &&
                          !file.starts_with(L"/");
    if (!folder.empty() && relative) {
        file = folder + L"\\" + file;
    }
    file = windows_text::userForm(windows_text::fullPath(file));
    const DWORD attributes = ::GetFileAttributesW(windows_text::reachable(file).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return windows_text::message(::GetLastError());
    }
    // A file that the desktop would run rather than open by an association: a program is started
    // as the application, never as a document.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if (const std::string why = notADocument(file); !why.empty()) {
            return why;
        }
    }
    // shell32 only when a document is opened: loaded at start, it brings COM and the display
    // driver into every start of the host.
    using ShellExecuteExFunction = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
    const HMODULE shell = ::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const auto shellExecuteEx =
        shell != nullptr ? reinterpret_cast<ShellExecuteExFunction>(reinterpret_cast<void (*)()>(
                               ::GetProcAddress(shell, "ShellExecuteExW")))
                         : nullptr;
    if (shellExecuteEx == nullptr) {
        return windows_text::message(::GetLastError());
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = file.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!shellExecuteEx(&info)) {
        return windows_text::message(::GetLastError());
    }
    return {};
}

}  // namespace executor
