// Small method libraries for the loader's tests, one method each, named by ORVEX_TEST_METHOD:
// "clash" takes the name of the real library's third method, so that loading the real library
// after it fails at its third registration; "other" has a name of its own, and a destructor that
// fails; "future" is built for a kernel interface of a later major version; "failing" has a
// constructor that fails ("escapes" with a terminal's control sequence in its message,
// "out_of_memory" with std::bad_alloc); "plain" has a name of its own and nothing else.
// ORVEX_TEST_AT_LOAD makes one that, while it loads, aborts (1), gets SIGSEGV (2), never returns
// (3), exits (4), writes a MiB to standard output (5), starts a process that lives on, its
// number written to the file ORVEX_TEST_PIDS names (6; on Windows, the command line that
// ORVEX_TEST_HELPER holds), faults once its method is registered (7: Windows catches the fault
// and fails the load), or, on Windows, says on its ORVEX_TEST_LOADS line whether the system's
// crash dialogs are off in its process (8), or, on Windows, loads orvex_planted.dll by its bare
// name and says on its ORVEX_TEST_LOADS line whether it was found (9), or takes 1.5 s (10). With
// ORVEX_TEST_LOADS set, each writes a line to that file whenever it is loaded; with
// ORVEX_TEST_LOADERS set, the number of the process that loads it. ORVEX_TEST_RUNS_EVENTS makes one
// whose call runs the host's event loop for half a second; ORVEX_TEST_NO_REGISTRAR one that
// registers nothing; ORVEX_TEST_NEEDS_DEP one that calls the library of probe_dep.cpp.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#if defined(_WIN32) && (ORVEX_TEST_AT_LOAD >= 6 && ORVEX_TEST_AT_LOAD != 7)
#include <windows.h>
#endif

#ifdef _WIN32
#include <process.h>
#define ORVEX_TEST_PROCESS_ID _getpid
#else
#include <unistd.h>
#define ORVEX_TEST_PROCESS_ID getpid
#endif

#ifdef ORVEX_TEST_KERNEL_MAJOR
#include "orvex/KVersion.h"
#undef ORVEX_KERNEL_VERSION_MAJOR
#define ORVEX_KERNEL_VERSION_MAJOR ORVEX_TEST_KERNEL_MAJOR
#endif

#ifdef ORVEX_TEST_RUNS_EVENTS
#include <QCoreApplication>
#endif

#include "orvex/MethodRegistrar.h"

#ifdef ORVEX_TEST_NEEDS_DEP
int orvexTestDependency();  // in probe_dep.cpp's library
#endif
#include "orvex/OrvexMethod.h"

namespace {

#ifndef ORVEX_TEST_CONSTRUCTOR_FAILS
#define ORVEX_TEST_CONSTRUCTOR_FAILS 0
#endif
#ifndef ORVEX_TEST_AT_LOAD
#define ORVEX_TEST_AT_LOAD 0
#endif

class TestMethod : public OrvexMethod {
public:
    TestMethod() {
#ifdef ORVEX_TEST_NEEDS_DEP
        orvexTestDependency();
#endif
        // Each load, in a probe or in the host, as a line of the file ORVEX_TEST_LOADS names.
        if (const char* loads = std::getenv("ORVEX_TEST_LOADS")) {
            std::ofstream line(loads, std::ios::app);
            line << ORVEX_TEST_METHOD;
#if defined(_WIN32) && ORVEX_TEST_AT_LOAD == 8
            line << ((::GetErrorMode() & SEM_NOGPFAULTERRORBOX) != 0 ? " dialogs off"
                                                                     : " dialogs on");
#elif defined(_WIN32) && ORVEX_TEST_AT_LOAD == 9
            line << (::LoadLibraryW(L"orvex_planted.dll") != nullptr ? " planted found"
                                                                     : " planted not found");
#endif
            line << '\n';
        }
        if (const char* loaders = std::getenv("ORVEX_TEST_LOADERS")) {
            std::ofstream(loaders, std::ios::app) << ORVEX_TEST_PROCESS_ID() << '\n';
        }
        if (ORVEX_TEST_CONSTRUCTOR_FAILS == 3) {  // as when memory runs out
            throw std::bad_alloc();
        }
        if (ORVEX_TEST_CONSTRUCTOR_FAILS == 2) {  // with a message that clears a terminal
            throw std::runtime_error("the test method \x1b[2J cannot start");
        }
        if (ORVEX_TEST_CONSTRUCTOR_FAILS) {
            throw std::runtime_error("the test method cannot start");
        }
#if ORVEX_TEST_AT_LOAD == 1
        std::abort();
#elif ORVEX_TEST_AT_LOAD == 2
        std::raise(SIGSEGV);
#elif ORVEX_TEST_AT_LOAD == 3
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
#elif ORVEX_TEST_AT_LOAD == 4
        std::exit(0);
#elif ORVEX_TEST_AT_LOAD == 5
        const std::string line(1023, 'x');
        for (int i = 0; i < 1024; ++i) {  // a MiB
            std::cout << line << '\n';
        }
        std::cout.flush();
#elif ORVEX_TEST_AT_LOAD == 10
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
#elif ORVEX_TEST_AT_LOAD == 6 && defined(_WIN32)
        // A process of its own that lives on, started from the command line ORVEX_TEST_HELPER
        // holds.
        if (const char* helper = std::getenv("ORVEX_TEST_HELPER")) {
            std::string command = helper;
            STARTUPINFOA startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION started{};
            if (::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &started)) {
                ::CloseHandle(started.hThread);
                ::CloseHandle(started.hProcess);
            }
        }
#elif ORVEX_TEST_AT_LOAD == 6
        // A process of its own that lives on: its number in the file ORVEX_TEST_PIDS names.
        if (const pid_t child = ::fork(); child == 0) {
            ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        } else if (const char* pids = std::getenv("ORVEX_TEST_PIDS")) {
            std::ofstream(pids, std::ios::app) << child << '\n';
        }
#endif
    }
    ~TestMethod() override {
        if (ORVEX_TEST_DESTRUCTOR_FAILS) {
            throw std::runtime_error("the test method cannot let go");
        }
    }
    void invoke(MethodContext*) override {
        std::cout << ORVEX_TEST_METHOD << std::endl;
#ifdef ORVEX_TEST_RUNS_EVENTS
        // Runs the host's event loop for a while, as a method with a progress window does.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::cout << ORVEX_TEST_METHOD << " done" << std::endl;
#endif
    }
};

#ifndef ORVEX_TEST_NO_REGISTRAR
MethodRegistrar<TestMethod> registrar(ORVEX_TEST_METHOD);
#endif

#if ORVEX_TEST_AT_LOAD == 7
// Initialised after the registrar: a write through a pointer the compiler cannot see is null.
struct FaultsAfterRegistering {
    FaultsAfterRegistering() {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
} faultsAfterRegistering;
#endif

}  // namespace
