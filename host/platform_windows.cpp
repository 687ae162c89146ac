/*
 * Answers the host's questions about a Windows system and runs a child program, ending it when it
 * makes no progress for too long. Text crosses the border here: the system calls take and give
 * UTF-16, the rest of the host holds UTF-8, and windows_text converts between them. programCommand
 * supplies the start of the command line that probe.cpp completes and hands to runChild, and
 * fileIdentity supplies the key under which it keeps each verdict. Except for
 * reopenClosedStandardStreams, which changes the process's own streams, the functions leave no
 * state behind for one another.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <QProcess>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform.h"
#include "windows_text.h"

namespace host::platform {

const char* const libraryExtension = ".dll";

bool isTerminal(int fd) noexcept {
    // _isatty() is true of any character device (NUL, a printer port) and gives no 1 for a
    // console: a console is what answers GetConsoleMode.
    DWORD mode = 0;
    // A closed descriptor yields no valid handle, so the call fails and the answer is false.
    return ::GetConsoleMode(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &mode) != 0;
}

const HelpWords helpWords = {
    .opener = "the desktop's file associations",
    .windowSystem = "the Windows desktop",
    .history = nullptr,  // no variable of its own: the user's local application data
    .historyFile = "%LOCALAPPDATA%\\orvex\\history",
    .endKey = "Ctrl-Z Enter",
    .warnsWritable = false,
};

// No check is made here, so the answer is empty for every path; warnsWritable above is false to
// match.
std::string unsafeWriters(const std::string&) {
    return {};
}

bool hasLibraryName(const std::filesystem::path& file) {
    // File names on Windows do not tell case apart: METHODS.DLL is a DLL.
    return ::CompareStringOrdinal(file.extension().c_str(), -1, L".dll", -1, TRUE) == CSTR_EQUAL;
}

void reopenClosedStandardStreams() noexcept {
    // A closed input or error output is the null device. A closed standard output becomes a pipe
    // that nobody reads, the Windows form of a device that refuses writes: what would be written
    // there fails and is reported instead of being lost without a word.
    const auto closed = [](int fd) {
        // The C runtime gives -2 for a standard descriptor that has no stream, and -1 for an
        // invalid one.
        const intptr_t handle = ::_get_osfhandle(fd);
        return handle == -1 || handle == -2 || handle == 0;
    };
    // The C runtime's descriptor and the Win32 standard handle are separate records and are set
    // together: stdin_windows.cpp reads through descriptor 0 in one mode and asks GetStdHandle in
    // the other.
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
            // The descriptor takes over the writer handle, so the handle is not closed here;
            // closing it would leave the descriptor pointing at nothing.
            replace(1, ::_open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_WRONLY | _O_BINARY),
                    STD_OUTPUT_HANDLE);
        }
    }
    if (closed(2)) {
        replace(2, ::_open("NUL", _O_WRONLY | _O_BINARY), STD_ERROR_HANDLE);
    }
}

// argv comes in the ANSI code page, which cannot hold every character, so the command line is
// split again from its UTF-16 form. argv serves only if that split fails.
std::vector<std::string> arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(windows_text::narrow(wide[i]));
    }
    ::LocalFree(wide);
    return result;
}

std::string programFile() {
    return windows_text::narrow(windows_text::moduleFile(nullptr));
}

std::string programFolder() {
    // The parent is taken while the path is still wide: a path built from a narrow string would be
    // read in the ANSI code page, not as UTF-8.
    const std::wstring path = windows_text::moduleFile(nullptr);
    return path.empty() ? std::string()
                        : windows_text::narrow(std::filesystem::path(path).parent_path().wstring());
}

// Empty when the program's file cannot be told; the caller then has nothing to start.
std::vector<std::string> programCommand() {
    const std::string program = programFile();
    return program.empty() ? std::vector<std::string>() : std::vector<std::string>{program};
}

// command[0] is the program and the rest its arguments; an empty command makes at(0) throw.
// `progressed` is called about every 5 ms and must hold a function. The limit is on time without
// progress, not on the whole run.
ChildEnd runChild(const std::vector<std::string>& command, int seconds,
                  const std::function<bool()>& progressed) {
    // QProcess quotes each argument for the program's command line as the C runtime reads it.
    QProcess process;
    // With all three streams on the null device there is no pipe to drain, so the child cannot
    // block on its output.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QStringList args;
    for (std::size_t i = 1; i < command.size(); ++i) {
        args << QString::fromStdString(command[i]);
    }
    // A job object that ends every process in it when it is closed: whatever the child starts
    // and leaves running ends with it.
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    // Without a job the child still runs; only the processes it leaves behind are then not ended.
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    // Closes the job on every way out, an exception included. Being declared after `process`, it
    // is destroyed first.
    struct CloseJob {
        HANDLE job;
        ~CloseJob() {
            if (job != nullptr) {
                ::CloseHandle(job);
            }
        }
    } closeJob{job};
    ChildEnd end;
    process.start(QString::fromStdString(command.at(0)), args);
    if (!process.waitForStarted()) {
        end.how = process.errorString().toStdString();
        return end;
    }
    if (job != nullptr) {
        // These two rights are what assigning a process to a job requires. The handle can be
        // closed afterwards, as membership does not depend on it.
        if (const HANDLE child = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE,
                                               static_cast<DWORD>(process.processId()))) {
            ::AssignProcessToJobObject(job, child);
            ::CloseHandle(child);
        }
    }
    const auto limit = std::chrono::seconds(seconds);
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!process.waitForFinished(5)) {
        const auto now = std::chrono::steady_clock::now();
        // Progress is asked about before the deadline is checked, so a late step still counts.
        // With a limit of 10 s, a step seen at 8 s moves the deadline to 18 s.
        if (progressed()) {
            deadline = now + limit;
        } else if (now >= deadline) {
            process.kill();
            // Waits for the process to be really gone, as kill() does not wait itself.
            process.waitForFinished();
            end.kind = ChildEnd::Kind::TimedOut;
            end.how = "no end within " + std::to_string(seconds) + " s";
            return end;
        }
    }
    // Made unsigned before it is compared: an exit code of -1073741819 is 0xc0000005, above the
    // bound, and is told as an exception, while 3 is told as `exit status 3`.
    const auto code = static_cast<unsigned long>(static_cast<DWORD>(process.exitCode()));
    if (process.exitStatus() == QProcess::CrashExit || code >= 0xC0000000UL) {
        char text[32];
        std::snprintf(text, sizeof text, "exception 0x%08lx", code);
        end.kind = ChildEnd::Kind::Signalled;
        // probe.cpp keeps a verdict for a signalled end only when this is set.
        end.fault = true;
        end.how = text;
    } else {
        end.kind = ChildEnd::Kind::Exited;
        end.how = "exit status " + std::to_string(code);
    }
    return end;
}

std::string fileIdentity(const std::string& path) {
    std::wstring wide;
    if (!windows_text::widen(path, wide)) {
        return {};
    }
    // Access 0 is enough to query a file's details, so a file that may not be read still gets an
    // identity.
    const HANDLE file = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    if (!read) {
        return {};
    }
    char text[128];
    // The low halves are padded to eight digits to keep the joined numbers apart: unpadded, 1 and
    // 23 would read the same as 12 and 3. Seven values of up to eight digits and three colons make
    // at most 59 characters.
    std::snprintf(text, sizeof text, "%lx:%lx%08lx:%lx%08lx:%lx%08lx",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow),
                  static_cast<unsigned long>(info.nFileSizeHigh),
                  static_cast<unsigned long>(info.nFileSizeLow),
                  static_cast<unsigned long>(info.ftLastWriteTime.dwHighDateTime),
                  static_cast<unsigned long>(info.ftLastWriteTime.dwLowDateTime));
    return text;
}

std::string cacheFolder() {
    const std::optional<std::string> local = environment("LOCALAPPDATA");
    return local && !local->empty() ? *local + "\\orvex" : std::string();
}

std::filesystem::path pathOf(const std::string& utf8) {
    std::wstring wide;
    windows_text::widen(utf8, wide);  // the arguments and the environment are UTF-8 already
    return wide;
}

std::string utf8Of(const std::filesystem::path& path) {
    return windows_text::narrow(path.wstring());
}

std::optional<std::string> environment(const char* name) {
    std::wstring wideName;
    windows_text::widen(name, wideName);
    // This call counts the terminating null and the second does not: `abc` gives 4, then 3, and
    // resize drops the spare character. A variable set to nothing gives 1, then 0, and so an empty
    // string instead of nullopt.
    const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
    return windows_text::narrow(value);
}

}  // namespace host::platform
