// Allocation failure everywhere: the Nth heap allocation of the calling thread throws
// std::bad_alloc, for every N, while the library loads, while each method runs, and while the
// host's shell runs a line of each command. Every outcome must be the one the code promises, and
// (under LeakSanitizer) nothing may leak.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>

#include "orvex/KError.h"
#include "orvex/KOrvex.h"
#include "orvex/MethodContext.h"
#include "orvex/OrvexMethod.h"
#include "orvex/host/KHost.h"
#include "session.h"
#include "support/allocator.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/recording.h"

namespace {

const std::string library = ORVEX_METHODS_LIBRARY;
constexpr long sweepLimit = 100000;  // far beyond any step's allocations

// Runs `step` in a child process; the child's exit status is the step's verdict, and the child's
// own exit (with LeakSanitizer's check) must be clean.
int inChild(const std::function<int()>& step, std::string& output) {
    const std::string log = ::testing::TempDir() + "/fault-child-" + std::to_string(::getpid());
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (std::freopen(log.c_str(), "w", stderr) == nullptr ||
            std::freopen("/dev/null", "w", stdout) == nullptr) {
            std::_Exit(125);  // no verdict can be told
        }
        std::exit(step());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    output = text.str();
    std::remove(log.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

enum Verdict { notReached = 0, reported = 1, wrong = 2 };

TEST(FaultTest, LoadingReportsEveryAllocationFailureAndLeaksNothing) {
    long n = 1;
    for (; n < sweepLimit; ++n) {
        std::string output;
        const int verdict = inChild(
            [n] {
                int result = wrong;
                allocator::failNth(n);
                try {
                    KHost::loadLibrary(library);
                    result = notReached;
                } catch (const KLoadError& e) {
                    // A registrar's failure, handed on by the loader with the original message.
                    result = std::string(e.what()).find("std::bad_alloc") != std::string::npos
                                 ? reported
                                 : wrong;
                } catch (const std::bad_alloc&) {
                    result = reported;  // the loader's own work
                }
                const bool failed = allocator::stopFailing();
                if (failed != (result == reported)) {
                    result = wrong;
                }
                KHost::destroyMethods();
                return result;
            },
            output);
        ASSERT_TRUE(verdict == notReached || verdict == reported)
            << "allocation " << n << ": verdict " << verdict << "\n"
            << output;
        if (verdict == notReached) {
            break;
        }
    }
    EXPECT_GT(n, 5) << "the sweep should have met some allocations";
    std::cout << "load: " << n - 1 << " allocation failures injected" << std::endl;
}

class MethodFaults : public ::testing::Test {
protected:
    // helloDialog is not swept: Qt is not exception-safe, and a std::bad_alloc thrown inside a
    // QWidget's construction leaves Qt's own locks held.
    static void SetUpTestSuite() {
        StreamCapture err(std::cerr);
        KHost::loadLibrary(library);
    }
    static void TearDownTestSuite() {
        StreamCapture err(std::cerr);
        KHost::destroyMethods();
    }

    // Invokes `name` with the Nth allocation failing, for every N, and checks each outcome.
    static long sweep(const char* name, const KInstancePtr& instance, bool mayThrow) {
        OrvexMethod* method = KOrvex::findMethod(name);
        EXPECT_NE(method, nullptr) << name;
        const long references = instance ? instance->refCount() : 0;
        long n = 1;
        for (; n < sweepLimit; ++n) {
            KCallContext context(instance);
            context.result() = KValue(std::u16string(u"untouched"));
            bool threw = false;
            {
                const StreamDiscard out(std::cout);  // as the host's: writing allocates nothing
                allocator::failNth(n);
                try {
                    method->invoke(&context);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
            }
            const bool failed = allocator::stopFailing();
            EXPECT_TRUE(!threw || mayThrow) << name << ", allocation " << n;
            EXPECT_TRUE(!threw || failed) << name << ", allocation " << n;
            if (instance) {
                EXPECT_EQ(instance->refCount(), references + 1) << name << ", allocation " << n;
            }
            if (threw) {  // a failed assignment leaves the result as it was
                EXPECT_EQ(context.result(), KValue(std::u16string(u"untouched"))) << name;
            }
            if (!failed) {
                break;
            }
        }
        return n - 1;
    }
};

KInstancePtr instanceWith(std::initializer_list<std::pair<const char*, std::u16string>> values) {
    KInstancePtr instance = KInstance::create();
    for (const auto& [name, text] : values) {
        instance->setValue(name, KValue(text));
    }
    return instance;
}

// Texts long enough to live on the heap.
const std::u16string longText(80, u'x');

TEST_F(MethodFaults, ExecuteDocAlwaysReturnsNormally) {
    const ScratchFolder scratch("fault");
    ::setenv("ORVEX_RECORD", (scratch / "record").string().c_str(), 1);
    const KInstancePtr instance =
        instanceWith({{"application", QString(ORVEX_RECORDER).toStdU16String()},
                      {"document", u"Bl\u00e5b\u00e6r " + longText}});
    StreamCapture err(std::cerr);  // the tools' diagnostics
    const long n = sweep("NO.ORVEX.ZEL.executeDoc", instance, false);
    EXPECT_GT(n, 3);
    const KInstancePtr opening = instanceWith({{"document", longText}});
    ::setenv("ORVEX_OPEN_COMMAND", ORVEX_RECORDER, 1);
    EXPECT_GT(sweep("NO.ORVEX.ZEL.executeDoc", opening, false), 3);
    std::cout << "executeDoc: " << n << " allocation failures injected" << std::endl;
    // The programs it started write into the scratch folder, which goes with the test: they
    // must all have ended first, or one's record is left behind in a folder no one removes.
    EXPECT_TRUE(waitForChildrenToEnd(::getpid()));
}

TEST_F(MethodFaults, GetAgeLetsTheFailureThroughWithTheResultUntouched) {
    const KInstancePtr instance = instanceWith({{"age", longText}});
    EXPECT_GE(sweep("NO.ORVEX.ZEL.getAge", instance, true), 1);  // the copy of the text
    EXPECT_EQ(sweep("NO.ORVEX.ZEL.getAge", KInstancePtr(), true), 0);
}

TEST_F(MethodFaults, ConsoleMethodsAllocateNothing) {
    EXPECT_EQ(sweep("NO.ORVEX.ZEL.myPrint", KInstancePtr(), true), 0);
    EXPECT_EQ(sweep("NO.ORVEX.QIM.UtilExpl", KInstancePtr(), true), 0);
}

TEST(ShellFaults, EveryCommandSurvivesEveryAllocationFailure) {
    StreamCapture err(std::cerr);
    KHost::loadLibrary(library);
    const char* const lines[] = {
        "list",
        ("text document Bl\xc3\xa5"
         "b\xc3\xa6rsyltet\xc3\xb8y and a rather long document name.odt"),
        "text quoted \"a\\nb \\u00e5 and more text to go on the heap\"",
        "int age 42",
        "values",
        "invoke NO.ORVEX.ZEL.getAge",
        "invoke NO.ORVEX.ZEL.myPrint",
        "invoke NO.ORVEX.QIM.UtilExpl",
        "noinstance",
        "instance",
        "unset age",
        "help",
        "load /nonexistent/library/of/some/length.so",
        "frobnicate with arguments",
        "# comment",
        "quit",
    };
    long total = 0;
    for (const char* line : lines) {
        // How the line ends with no failure: a line that succeeds then must fail as a method
        // fails (status 1) when memory runs out; one that fails anyway keeps a failure status.
        int normal = 0;
        {
            std::ostringstream out;
            std::ostringstream errors;
            host::Session session(out, errors);
            session.runLine(line);
            normal = session.status();
        }
        for (long n = 1; n < sweepLimit; ++n) {
            std::ostringstream out;
            std::ostringstream errors;
            host::Session session(out, errors);
            session.runLine("text keep this value stays through the session");
            allocator::failNth(n);
            session.runLine(line);
            const bool failed = allocator::stopFailing();
            // The session goes on: the next line works and sees the values.
            session.runLine("values");
            EXPECT_NE(out.str().find("keep=\"this value stays through the session\""),
                      std::string::npos)
                << line << ", allocation " << n << "\n"
                << errors.str();
            if (!failed) {
                break;
            }
            if (normal == host::exitSuccess) {
                EXPECT_EQ(session.status(), host::exitMethodFailed) << line << ", allocation " << n;
            } else {
                EXPECT_NE(session.status(), host::exitSuccess) << line << ", allocation " << n;
            }
            ++total;
        }
    }
    EXPECT_GT(total, 20);
    std::cout << "shell: " << total << " allocation failures injected" << std::endl;
    KHost::destroyMethods();
}

}  // namespace
