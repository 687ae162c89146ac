#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "marker_words.h"
#include "platform.h"

namespace host::platform {

bool isTerminal(int fd) noexcept {
    return ::isatty(fd) == 1;
}

const char* const libraryExtension = ".so";
const char searchPathSeparator = ':';

const HelpWords helpWords = {
    .opener = "xdg-open",
    .windowSystem = "an X display in DISPLAY",
    .history = "where the shell keeps its history (default: ~/.local/state)",
    .historyFile = "$XDG_STATE_HOME/orvex/history",
    .cache = "where the probes' verdicts are kept (default: ~/.cache)",
    .verdicts = "$XDG_CACHE_HOME/orvex/probes/",
    .endKey = "Ctrl-D",
    .warnsWritable = true,
};

bool hasLibraryName(const std::filesystem::path& file) {
    return file.extension() == libraryExtension;
}

void restrictLibrarySearch() noexcept {}

std::vector<FolderEntry> folderEntries(const std::filesystem::path& folder,
                                       std::error_code& error) {
    std::vector<FolderEntry> entries;
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        FolderEntry& entry = entries.emplace_back();
        entry.path = it->path();
        entry.regularFile = std::filesystem::is_regular_file(it->status(entry.error));
    }
    if (error) {
        entries.clear();
    }
    return entries;
}

std::string unusableName(const std::filesystem::path&) {
    return {};
}

namespace {

// Who else than the user may change what `info` describes, as the end of a sentence; "" when no
// one may. With `rootTrusted`, a file of the administrator's counts as the user's; with
// `groupTrusted`, so do the writes its group may make when that group is the user's own (a
// group of the user alone, as most systems give each user).
std::string otherWriters(const struct stat& info, bool rootTrusted, bool groupTrusted) {
    if ((info.st_mode & S_IWOTH) != 0) {
        return "can be written by anyone";
    }
    if (info.st_uid != ::geteuid() && !(rootTrusted && info.st_uid == 0)) {
        return "belongs to another user (" + std::to_string(info.st_uid) + ")";
    }
    if ((info.st_mode & S_IWGRP) != 0 && !(groupTrusted && info.st_gid == ::getegid())) {
        return "can be written by its group (" + std::to_string(info.st_gid) + ")";
    }
    return {};
}

}  // namespace

std::string unsafeWriters(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
        return {};  // a device or a FIFO is refused as a library anyway
    }
    return otherWriters(info, /*rootTrusted=*/true, /*groupTrusted=*/true);
}

std::string notPrivate(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};  // what cannot be read is not used anyway
    }
    return otherWriters(info, /*rootTrusted=*/false, /*groupTrusted=*/false);
}

void reopenClosedStandardStreams() noexcept {
    const struct {
        int fd;
        const char* device;
        int flags;
    } streams[] = {
        {STDIN_FILENO, "/dev/null", O_RDONLY},
        {STDOUT_FILENO, "/dev/full", O_WRONLY},
        {STDERR_FILENO, "/dev/null", O_WRONLY},
    };
    for (const auto& s : streams) {
        if (::fcntl(s.fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number is this one: the numbers below it are open by now.
        const int fd = ::open(s.device, s.flags | O_NOCTTY);
        if (fd >= 0 && fd != s.fd) {
            ::dup2(fd, s.fd);
            ::close(fd);
        }
    }
}

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

namespace {

// The file mapped at the address of this function: the one that holds the host's code, which
// /proc/self/exe is not when the dynamic loader was started with the program as its argument.
std::string fileOfOwnCode() {
    std::ifstream maps("/proc/self/maps");
    const auto here = reinterpret_cast<std::uintptr_t>(&fileOfOwnCode);
    std::string line;
    while (std::getline(maps, line)) {
        // start-end perms offset dev inode path
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        const std::size_t dash = range.find('-');
        if (dash == std::string::npos || path.empty() || path.front() != '/') {
            continue;
        }
        const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (here >= start && here < end) {
            return path;
        }
    }
    return {};
}

}  // namespace

std::string programFile() {
    std::error_code ec;
    if (std::string own = fileOfOwnCode(); !own.empty()) {
        const std::filesystem::path real = std::filesystem::canonical(own, ec);
        if (!ec) {
            return real.string();
        }
    }
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        // Without /proc (a chroot, a sandbox): the file the kernel ran, when it was named by a
        // full path. A relative name would make the folder depend on the current one.
        const auto* ran = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
        if (ran == nullptr || *ran != '/') {
            return {};
        }
        self = std::filesystem::canonical(ran, ec);
        if (ec) {
            return {};
        }
    }
    return self.string();
}

std::string programFolder() {
    const std::string file = programFile();
    return file.empty() ? file : std::filesystem::path(file).parent_path().string();
}

std::vector<std::string> programCommand() {
    const std::string program = programFile();
    if (program.empty()) {
        return {};
    }
    std::error_code ec;
    const std::filesystem::path ran =
        std::filesystem::canonical(std::filesystem::read_symlink("/proc/self/exe", ec), ec);
    if (!ec && ran.string() != program) {
        return {ran.string(), program};  // started through the dynamic loader: so again
    }
    return {program};
}

namespace {

// The signals a program's own code raises (a fault, abort(), a trap), as opposed to those sent
// from outside.
bool isFault(int signal) {
    switch (signal) {
        case SIGSEGV:
        case SIGBUS:
        case SIGILL:
        case SIGFPE:
        case SIGABRT:
        case SIGTRAP:
        case SIGSYS:
            return true;
        default:
            return false;
    }
}

}  // namespace

ChildEnd runChild(const std::vector<std::string>& command, int seconds,
                  const std::function<bool()>& progressed) {
    ChildEnd end;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own, numbered as it is
    std::vector<char*> argv;
    for (const std::string& a : command) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        end.how = std::strerror(failed);
        return end;
    }
    // Its end, waited for in steps of at most 20 ms (woken at once by its end, through a
    // descriptor of the process where the system has them): the time left starts again when it
    // has moved on.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto limit = std::chrono::seconds(seconds);
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Its end is seen without reaping it, so that its process group is still its own when
    // what it left running is ended.
    const auto ended = [pid] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
               info.si_pid != 0;
    };
    int status = 0;
    while (!ended()) {
        if (process >= 0) {
            pollfd p{process, POLLIN, 0};
            ::poll(&p, 1, 20);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto now = std::chrono::steady_clock::now();
        if (progressed()) {
            deadline = now + limit;
        } else if (now >= deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            if (process >= 0) {
                ::close(process);
            }
            end.kind = ChildEnd::Kind::TimedOut;
            end.how = "no end within " + std::to_string(seconds) + " s";
            return end;
        }
    }
    if (process >= 0) {
        ::close(process);
    }
    ::kill(-pid, SIGKILL);  // what it started and left behind ends with it
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        end.kind = ChildEnd::Kind::Signalled;
        end.fault = isFault(WTERMSIG(status));
        const char* name = ::sigabbrev_np(WTERMSIG(status));
        end.how = name != nullptr ? std::string("SIG") + name
                                  : "signal " + std::to_string(WTERMSIG(status));
    } else {
        end.kind = ChildEnd::Kind::Exited;
        end.how = "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return end;
}

namespace {

bool inSystemFolder(std::string_view path) {
    for (const std::string_view folder : {"/lib/", "/lib32/", "/lib64/", "/usr/lib/", "/usr/lib32/",
                                          "/usr/lib64/", "/libx32/", "/usr/libx32/"}) {
        if (path.starts_with(folder)) {
            return true;
        }
    }
    return false;
}

// Calls `visit` with each loaded library's path (not the program, not the vDSO).
template <class Visit>
void forEachLoaded(Visit visit) {
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/' &&
                !inSystemFolder(info->dlpi_name)) {
                (*static_cast<Visit*>(data))(info->dlpi_name);
            }
            return 0;
        },
        &visit);
}

void (*probeReport)(int) = nullptr;
int probeFd = -1;

void reportAndEnd(int signal, siginfo_t* info, void*) {
    // A fault signal sent by another process (kill -SEGV) says nothing of the library.
    if (info != nullptr &&
        (info->si_code == SI_USER || info->si_code == SI_TKILL || info->si_code == SI_QUEUE) &&
        info->si_pid != ::getpid()) {
        writeText(probeFd, "outside\n");
    }
    probeReport(probeFd);
    ::raise(signal);  // the handler is reset: the process ends with the signal it got
}

// A loaded object as neededBy() walks them: its path, the name it answers to, what it needs.
struct Loaded {
    std::string path;
    std::string soname;
    std::vector<std::string> needed;
};

std::vector<Loaded> loadedObjects() {
    std::vector<Loaded> objects;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& list = *static_cast<std::vector<Loaded>*>(data);
            if (info->dlpi_name == nullptr || info->dlpi_name[0] != '/') {
                return 0;  // the program, the vDSO
            }
            Loaded& object = list.emplace_back();
            object.path = info->dlpi_name;
            const ElfW(Dyn)* dynamic = nullptr;
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
                    dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr +
                                                                 info->dlpi_phdr[i].p_vaddr);
                }
            }
            if (dynamic == nullptr) {
                return 0;
            }
            // The loader has made the string table's address absolute where it lies in the
            // object's own mapping.
            const char* strings = nullptr;
            for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
                if (d->d_tag == DT_STRTAB) {
                    const ElfW(Addr) at = d->d_un.d_ptr;
                    strings = reinterpret_cast<const char*>(
                        at < info->dlpi_addr ? at + info->dlpi_addr : at);
                }
            }
            if (strings == nullptr) {
                return 0;
            }
            for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
                if (d->d_tag == DT_NEEDED) {
                    object.needed.emplace_back(strings + d->d_un.d_val);
                } else if (d->d_tag == DT_SONAME) {
                    object.soname = strings + d->d_un.d_val;
                }
            }
            return 0;
        },
        &objects);
    return objects;
}

}  // namespace

std::vector<std::string> neededBy(const std::vector<std::string>& loaded) {
    const std::vector<Loaded> objects = loadedObjects();
    // A name in DT_NEEDED is the object's soname, or the last part of the path it was found by.
    const auto find = [&](const std::string& name) -> const Loaded* {
        for (const Loaded& object : objects) {
            const std::size_t slash = object.path.rfind('/');
            if (object.soname == name ||
                object.path.compare(slash + 1, std::string::npos, name) == 0) {
                return &object;
            }
        }
        return nullptr;
    };
    std::set<const Loaded*> seen;
    std::vector<const Loaded*> pending;
    for (const Loaded& object : objects) {
        if (std::find(loaded.begin(), loaded.end(), object.path) != loaded.end()) {
            pending.push_back(&object);
        }
    }
    std::vector<std::string> needs;
    while (!pending.empty()) {
        const Loaded* object = pending.back();
        pending.pop_back();
        for (const std::string& name : object->needed) {
            const Loaded* needed = find(name);
            if (needed != nullptr && seen.insert(needed).second) {
                pending.push_back(needed);
                if (!inSystemFolder(needed->path)) {
                    needs.push_back(needed->path);
                }
            }
        }
    }
    return needs;
}

std::vector<std::string> loadedLibraries() {
    std::vector<std::string> paths;
    forEachLoaded([&](const char* path) { paths.emplace_back(path); });
    return paths;
}

void atProbeEnd(void (*report)(int fd), int fd) {
    probeReport = report;
    probeFd = fd;
    // On a stack of its own: a library that overflowed its stack still has its report.
    static char stack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    ::sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_sigaction = reportAndEnd;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) {
        ::sigaction(signal, &action, nullptr);
    }
    std::atexit([] { probeReport(probeFd); });
    // A host that ends (killed, or by Ctrl-C at its terminal, which this process group does not
    // get) takes its probe with it; one that has ended already has left it to init.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) {
        ::_exit(2);
    }
}

void writeLoadedSince(int fd, const char* prefix, const std::vector<std::string>& before) {
    forEachLoaded([&](const char* path) {
        const auto known = std::lower_bound(
            before.begin(), before.end(), path,
            [](const std::string& a, const char* b) { return std::strcmp(a.c_str(), b) < 0; });
        if (known != before.end() && std::strcmp(known->c_str(), path) == 0) {
            return;
        }
        writeText(fd, prefix);
        writeText(fd, " ");
        marker::writeWord(fd, path);
        writeText(fd, "\n");
    });
}

int openForAppending(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

void writeText(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string fileIdentity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ctim.tv_sec) + "." +
           std::to_string(info.st_ctim.tv_nsec);
}

namespace {

// This program's folder in the user's XDG folder `variable` names, or in its default under the
// home folder (`underHome`); a setting that is not an absolute path is not used, as the XDG rules
// say.
std::string userFolder(const char* variable, const char* underHome) {
    if (const char* base = std::getenv(variable); base != nullptr && *base == '/') {
        return std::string(base) + "/orvex";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::string(home) + underHome + "/orvex";
    }
    return {};
}

}  // namespace

std::string cacheFolder() {
    return userFolder("XDG_CACHE_HOME", "/.cache");
}

std::string stateFolder() {
    return userFolder("XDG_STATE_HOME", "/.local/state");
}

std::filesystem::path pathOf(const std::string& utf8) {
    return utf8;  // a path is bytes here
}

std::string utf8Of(const std::filesystem::path& path) {
    return path.string();
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace host::platform
