// The ELF check against the dynamic loader itself: each file of a folder (a fuzzer's corpus)
// that the check accepts is opened with dlopen in a child process. A child that the
// dynamic loader ends (a fault in ld.so's own code, or one of its assertions) is a file that the
// check should have refused; a fault in the library's own code, which runs when it loads, is the
// probe's business, not the check's.
//   elf_check_vs_dlopen FOLDER
// prints each such file and exits 1 when there is one.

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "elf_check.h"

namespace {

constexpr int faultInTheLoader = 86;

// True when the instruction at `pc` is an indirect call or jump (FF /2 to /5, after a REX
// prefix or not): one to an address that cannot be one faults on the instruction itself, and
// in the loader that is a call of the library's own initialiser or finaliser.
bool callsThrough(const unsigned char* pc) {
    if ((pc[0] & 0xf0) == 0x40) {
        ++pc;
    }
    const unsigned operation = (pc[1] >> 3) & 7;
    return pc[0] == 0xff && operation >= 2 && operation <= 5;
}

// In the child: a fault whose instruction lies in the dynamic loader ends it with a status of
// its own; any other fault ends it as usual.
void onFault(int signal, siginfo_t*, void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    const auto pc = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
    Dl_info info{};
    if (::dladdr(pc, &info) != 0 && info.dli_fname != nullptr &&
        std::strstr(info.dli_fname, "ld-linux") != nullptr &&
        !callsThrough(static_cast<const unsigned char*>(pc))) {
        ::_exit(faultInTheLoader);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: elf_check_vs_dlopen FOLDER\n", stderr);
        return 2;
    }
    int accepted = 0;
    int wrong = 0;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        const std::string file = entry.path().string();
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        elf_check::Facts facts;
        const bool refused = fd < 0 || !elf_check::problemOf(fd, entry.file_size(), facts).empty();
        if (fd >= 0) {
            ::close(fd);
        }
        if (refused) {
            continue;
        }
        ++accepted;
        const pid_t child = ::fork();
        if (child == 0) {
            struct sigaction action {};
            action.sa_sigaction = onFault;
            action.sa_flags = SA_SIGINFO;
            for (const int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
                ::sigaction(s, &action, nullptr);
            }
            ::alarm(10);
            ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // ld.so's assertions end the process with 127 after "Inconsistency detected by ld.so".
        if (WIFEXITED(status) &&
            (WEXITSTATUS(status) == faultInTheLoader || WEXITSTATUS(status) == 127)) {
            std::printf("the check accepts %s, and the dynamic loader fails on it (%s)\n",
                        file.c_str(),
                        WEXITSTATUS(status) == 127 ? "an assertion" : "a fault in ld.so");
            ++wrong;
        }
    }
    std::printf("%d files accepted, %d of them failing in the dynamic loader\n", accepted, wrong);
    return wrong == 0 ? 0 : 1;
}
