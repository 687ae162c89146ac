#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <psapi.h>

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <string>

#include "marker_words.h"
#include "platform.h"
#include "windows_text.h"

// msvcrt's split of the wide command line (what the C runtime's wide start-up calls).
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int wildcards,
                              void* startup);

namespace host::platform {

const char* const libraryExtension = ".dll";
const char searchPathSeparator = ';';

bool isTerminal(int fd) noexcept {
    // _isatty() is true of any character device (NUL, a printer port) and gives no 1 for a
    // console: a console is what answers GetConsoleMode.
    DWORD mode = 0;
    return ::GetConsoleMode(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &mode) != 0;
}

const HelpWords helpWords = {
    .opener = "the desktop's file associations",
    .windowSystem = "the Windows desktop",
    .history = nullptr,  // no variable of its own: the user's local application data
    .historyFile = "%LOCALAPPDATA%\\orvex\\history",
    .cache = nullptr,
    .verdicts = "%LOCALAPPDATA%\\orvex\\probes\\",
    .endKey = "Ctrl-Z Enter",
    .warnsWritable = false,
};

std::string unsafeWriters(const std::string&) {
    return {};
}

std::string notPrivate(const std::string&) {
    return {};
}

bool hasLibraryName(const std::filesystem::path& file) {
    // File names on Windows do not tell case apart: METHODS.DLL is a DLL.
    return ::CompareStringOrdinal(file.extension().c_str(), -1, L".dll", -1, TRUE) == CSTR_EQUAL;
}

std::vector<FolderEntry> folderEntries(const std::filesystem::path& folder,
                                       std::error_code& error) {
    std::vector<FolderEntry> entries;
    std::wstring where = windows_text::reachable(folder.wstring());
    while (where.size() > 3 && (where.back() == L'\\' || where.back() == L'/')) {
        where.pop_back();  // "FOLDER\" names the folder; "FOLDER\\*" in the long form names none
    }
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW((where + L"\\*").c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        error.assign(static_cast<int>(::GetLastError()), std::system_category());
        return entries;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        FolderEntry& entry = entries.emplace_back();
        entry.path = std::filesystem::path(where) / name;
        // Through the link, if it is one; the status of a long path is read in its long form.
        entry.regularFile = std::filesystem::is_regular_file(
            std::filesystem::status(windows_text::reachable(entry.path.wstring()), entry.error));
    } while (::FindNextFileW(search, &found));
    const DWORD ended = ::GetLastError();
    ::FindClose(search);
    if (ended != ERROR_NO_MORE_FILES) {
        error.assign(static_cast<int>(ended), std::system_category());
        entries.clear();
    }
    return entries;
}

std::string unusableName(const std::filesystem::path& name) {
    const std::wstring text = name.wstring();
    if (!text.empty() && (text.back() == L'.' || text.back() == L' ')) {
        return "its name ends in a dot or a space, which Windows drops from a path";
    }
    // The devices' names, whatever follows them (COM1.dll is COM1), in any case.
    std::wstring base = text.substr(0, text.find(L'.'));
    while (!base.empty() && base.back() == L' ') {
        base.pop_back();
    }
    const auto is = [&](const wchar_t* device) {
        return ::CompareStringOrdinal(base.c_str(), -1, device, -1, TRUE) == CSTR_EQUAL;
    };
    const auto isPort = [&] {  // COM0 to COM9, LPT0 to LPT9, and their superscript 1 to 3
        if (base.size() != 4) {
            return false;
        }
        const std::wstring stem = base.substr(0, 3);
        const wchar_t n = base[3];
        return (::CompareStringOrdinal(stem.c_str(), -1, L"COM", -1, TRUE) == CSTR_EQUAL ||
                ::CompareStringOrdinal(stem.c_str(), -1, L"LPT", -1, TRUE) == CSTR_EQUAL) &&
               ((n >= L'0' && n <= L'9') || n == L'\u00B9' || n == L'\u00B2' || n == L'\u00B3');
    };
    const bool device = is(L"CON") || is(L"PRN") || is(L"AUX") || is(L"NUL") || is(L"CONIN$") ||
                        is(L"CONOUT$") || isPort();
    return device ? windows_text::narrow(base) + " is a device's name on Windows" : std::string();
}

void restrictLibrarySearch() noexcept {
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

void reopenClosedStandardStreams() noexcept {
    // A closed input or error output is the null device. A closed standard output becomes a pipe
    // that nobody reads, the Windows form of a device that refuses writes: what would be written
    // there fails and is reported instead of being lost without a word.
    const auto closed = [](int fd) {
        const intptr_t handle = ::_get_osfhandle(fd);
        return handle == -1 || handle == -2 || handle == 0;
    };
    const auto replace = [](int fd, int replacement, DWORD which) {
        if (replacement >= 0 && replacement != fd) {
            ::_dup2(replacement, fd);
            ::_close(replacement);
        }
        ::SetStdHandle(which, reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    };
    if (closed(0)) {
        replace(0, ::_open("NUL", _O_RDONLY | _O_BINARY), STD_INPUT_HANDLE);
    }
    if (closed(1)) {
        HANDLE reader = nullptr;
        HANDLE writer = nullptr;
        if (::CreatePipe(&reader, &writer, nullptr, 0)) {
            ::CloseHandle(reader);
            replace(1, ::_open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_WRONLY | _O_BINARY),
                    STD_OUTPUT_HANDLE);
        }
    }
    if (closed(2)) {
        replace(2, ::_open("NUL", _O_WRONLY | _O_BINARY), STD_ERROR_HANDLE);
    }
}

std::vector<std::string> arguments(int argc, char** argv) {
    // The C runtime's own split of the wide command line, as it made `argv` in the ANSI code
    // page (shell32's CommandLineToArgvW would bring that library and what it loads into every
    // start).
    struct StartupInfo {
        int newMode;
    } startup{0};
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    if (::__wgetmainargs(&count, &wide, &environment, 0, &startup) < 0 || wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(windows_text::narrow(wide[i]));
    }
    return result;
}

std::string programFile() {
    return windows_text::narrow(windows_text::moduleFile(nullptr));
}

std::string programFolder() {
    const std::wstring path = windows_text::userForm(windows_text::moduleFile(nullptr));
    return path.empty() ? std::string()
                        : windows_text::narrow(std::filesystem::path(path).parent_path().wstring());
}

std::vector<std::string> programCommand() {
    const std::string program = programFile();
    return program.empty() ? std::vector<std::string>() : std::vector<std::string>{program};
}

ChildEnd runChild(const std::vector<std::string>& command, int seconds,
                  const std::function<bool()>& progressed) {
    // QProcess quotes each argument for the program's command line as the C runtime reads it.
    // The child's output goes to a pipe that is drained and dropped: the C runtime takes the
    // null device for a console, and under Wine each write to it then takes milliseconds.
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args;
    for (std::size_t i = 1; i < command.size(); ++i) {
        args << QString::fromStdString(command[i]);
    }
    // A job object that ends every process in it when it is closed: whatever the child starts
    // and leaves running ends with it.
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    struct CloseJob {
        HANDLE job;
        ~CloseJob() {
            if (job != nullptr) {
                ::CloseHandle(job);
            }
        }
    } closeJob{job};
    std::wstring program;
    windows_text::widen(command.at(0), program);
    ChildEnd end;
    process.start(QString::fromStdWString(windows_text::startable(program)), args);
    if (!process.waitForStarted()) {
        end.how = process.errorString().toStdString();
        end.how += windows_text::longProgramNote(program);
        return end;
    }
    if (job != nullptr) {
        if (const HANDLE child = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE,
                                               static_cast<DWORD>(process.processId()))) {
            ::AssignProcessToJobObject(job, child);
            ::CloseHandle(child);
        }
    }
    const auto limit = std::chrono::seconds(seconds);
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!process.waitForFinished(5)) {
        process.readAll();  // dropped
        const auto now = std::chrono::steady_clock::now();
        if (progressed()) {
            deadline = now + limit;
        } else if (now >= deadline) {
            process.kill();
            process.waitForFinished();
            end.kind = ChildEnd::Kind::TimedOut;
            end.how = "no end within " + std::to_string(seconds) + " s";
            return end;
        }
    }
    const auto code = static_cast<unsigned long>(static_cast<DWORD>(process.exitCode()));
    if (process.exitStatus() == QProcess::CrashExit || code >= 0xC0000000UL) {
        char text[32];
        std::snprintf(text, sizeof text, "exception 0x%08lx", code);
        end.kind = ChildEnd::Kind::Signalled;
        end.fault = true;
        end.how = text;
    } else {
        end.kind = ChildEnd::Kind::Exited;
        end.how = "exit status " + std::to_string(code);
    }
    return end;
}

namespace {

// The Windows folder, lower-cased, ending in a backslash.
std::wstring windowsFolder() {
    wchar_t folder[MAX_PATH + 1];
    const UINT n = ::GetWindowsDirectoryW(folder, MAX_PATH);
    std::wstring text(folder, n > 0 && n <= MAX_PATH ? n : 0);
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    if (!text.empty() && text.back() != L'\\') {
        text += L'\\';
    }
    return text;
}

// The file of `module`, in UTF-8, when it is outside the Windows folder `windows` (as
// windowsFolder() gives it; empty: everything is outside); empty otherwise.
std::string outsideWindows(HMODULE module, const std::wstring& windows) {
    const std::wstring path = windows_text::moduleFile(module);
    std::wstring lower = path;
    for (wchar_t& c : lower) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return !path.empty() && (windows.empty() || !lower.starts_with(windows))
               ? windows_text::narrow(path)
               : std::string();
}

// The loaded modules' paths (not the program), but those in the Windows folder.
std::vector<std::string> modulesOutsideWindows() {
    std::vector<HMODULE> modules(1024);
    DWORD needed = 0;
    const HANDLE self = ::GetCurrentProcess();
    if (!::K32EnumProcessModules(self, modules.data(),
                                 static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed)) {
        return {};
    }
    modules.resize(std::min<std::size_t>(modules.size(), needed / sizeof(HMODULE)));
    const std::wstring system = windowsFolder();
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < modules.size(); ++i) {  // the first is the program
        if (std::string path = outsideWindows(modules[i], system); !path.empty()) {
            paths.push_back(std::move(path));
        }
    }
    return paths;
}

void (*probeReport)(int) = nullptr;
int probeFd = -1;

LONG WINAPI reportUnhandled(EXCEPTION_POINTERS*) {
    probeReport(probeFd);
    return EXCEPTION_CONTINUE_SEARCH;  // and the process ends with the exception
}

}  // namespace

std::vector<std::string> loadedLibraries() {
    return modulesOutsideWindows();
}

std::vector<std::string> neededBy(const std::vector<std::string>& loaded) {
    // Each module's import table, in its mapped image: the DLLs it names are loaded by now.
    const std::wstring windows = windowsFolder();
    std::vector<HMODULE> pending;
    for (const std::string& path : loaded) {
        std::wstring wide;
        HMODULE module = nullptr;
        if (windows_text::widen(path, wide) &&
            ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, wide.c_str(),
                                 &module)) {
            pending.push_back(module);
        }
    }
    std::vector<HMODULE> seen = pending;
    std::vector<std::string> needs;
    while (!pending.empty()) {
        const auto* base = reinterpret_cast<const unsigned char*>(pending.back());
        pending.pop_back();
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports =
            nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (imports.VirtualAddress == 0) {
            continue;
        }
        for (const auto* d =
                 reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             d->Name != 0; ++d) {
            HMODULE needed = ::GetModuleHandleA(reinterpret_cast<const char*>(base + d->Name));
            if (needed == nullptr || std::find(seen.begin(), seen.end(), needed) != seen.end()) {
                continue;
            }
            seen.push_back(needed);
            pending.push_back(needed);
            if (std::string file = outsideWindows(needed, windows); !file.empty()) {
                needs.push_back(std::move(file));
            }
        }
    }
    return needs;
}

void atProbeEnd(void (*report)(int fd), int fd) {
    probeReport = report;
    probeFd = fd;
    // No dialog for a fault, a missing file or a failed critical call: the probe just ends.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter(reportUnhandled);
    std::atexit([] { probeReport(probeFd); });
}

void writeLoadedSince(int fd, const char* prefix, const std::vector<std::string>& before) {
    for (const std::string& path : modulesOutsideWindows()) {
        if (!std::binary_search(before.begin(), before.end(), path)) {
            writeText(fd, prefix);
            writeText(fd, " ");
            marker::writeWord(fd, path);
            writeText(fd, "\n");
        }
    }
}

int openForAppending(const std::string& path) {
    std::wstring wide;
    if (!windows_text::widen(path, wide)) {
        return -1;
    }
    return ::_wopen(wide.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY);
}

void writeText(int fd, std::string_view text) {
    while (!text.empty()) {
        const int n = ::_write(fd, text.data(), static_cast<unsigned>(text.size()));
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string fileIdentity(const std::string& path) {
    std::wstring wide;
    if (!windows_text::widen(path, wide)) {
        return {};
    }
    const HANDLE file = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The time of the last change to the file or its attributes, which a program that sets the
    // time of writing back cannot set: a file rewritten in place changes it.
    FILE_BASIC_INFO basic{};
    const bool read =
        ::GetFileInformationByHandle(file, &info) != 0 &&
        ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) != 0;
    ::CloseHandle(file);
    if (!read) {
        return {};
    }
    char text[160];
    std::snprintf(text, sizeof text, "%lx:%lx%08lx:%lx%08lx:%lx%08lx:%llx",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow),
                  static_cast<unsigned long>(info.nFileSizeHigh),
                  static_cast<unsigned long>(info.nFileSizeLow),
                  static_cast<unsigned long>(info.ftLastWriteTime.dwHighDateTime),
                  static_cast<unsigned long>(info.ftLastWriteTime.dwLowDateTime),
                  static_cast<unsigned long long>(basic.ChangeTime.QuadPart));
    return text;
}

std::string cacheFolder() {
    const std::optional<std::string> local = environment("LOCALAPPDATA");
    return local && !local->empty() ? *local + "\\orvex" : std::string();
}

std::string stateFolder() {
    return cacheFolder();  // the user's local application data holds both
}

std::filesystem::path pathOf(const std::string& utf8) {
    std::wstring wide;
    windows_text::widen(utf8, wide);  // the arguments and the environment are UTF-8 already
    return windows_text::reachable(wide);
}

std::string utf8Of(const std::filesystem::path& path) {
    return windows_text::narrow(windows_text::userForm(path.wstring()));
}

std::optional<std::string> environment(const char* name) {
    return windows_text::environment(name);
}

}  // namespace host::platform
