// Eight threads call the methods at once, each on its own context, over one shared instance.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "orvex/KOrvex.h"
#include "orvex/MethodContext.h"
#include "orvex/OrvexMethod.h"
#include "orvex/host/KHost.h"
#include "support/files.h"
#include "support/recording.h"

namespace {

constexpr int threads = 8;
constexpr int callsPerThread = 10000;
// With 10000 calls a thread, i = 0, 100, ... 9900 take this branch: 100 starts per thread, 800
// over the eight.
constexpr int executeDocEvery = 100;  // each start is a real process

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    // Resumes one character after each match, not after its end, so overlapping matches would
    // count too.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Each thread walks the same i from 0 to 9999. Multiples of 100 go to executeDoc; since 100
// divides by 4, they take nothing from the two printing branches, which get 2500 calls each.
// getAge gets the remaining 4900. Over eight threads that makes 20000 lines of each text, which
// the checks at the end compare with the output file.
TEST(ConcurrencyTest, MethodsShareOneInstanceSafely) {
    const ScratchFolder scratch("concurrency");
    const std::string record = (scratch / "record").string();
    ::setenv("ORVEX_RECORD", record.c_str(), 1);
    {
        std::FILE* quiet = std::freopen("/dev/null", "w", stderr);  // the constructor lines
        ASSERT_NE(quiet, nullptr);
        KHost::loadLibrary(ORVEX_METHODS_LIBRARY);
    }
    OrvexMethod* const getAge = KOrvex::findMethod("NO.ORVEX.ZEL.getAge");
    OrvexMethod* const print = KOrvex::findMethod("NO.ORVEX.ZEL.myPrint");
    OrvexMethod* const util = KOrvex::findMethod("NO.ORVEX.QIM.UtilExpl");
    OrvexMethod* const executeDoc = KOrvex::findMethod("NO.ORVEX.ZEL.executeDoc");

    const KInstancePtr instance = KInstance::create();
    instance->setValue("age", KValue(42L));
    instance->setValue("application", KValue(QString(ORVEX_RECORDER).toStdU16String()));
    instance->setValue("document", KValue(std::u16string(u"shared.odt")));
    // The baseline is read before any context exists, as each context holds one more reference
    // while it lives.
    const long references = instance->refCount();

    // Standard output goes to a file, to count every line afterwards.
    const std::string output = (scratch / "output").string();
    std::fflush(stdout);
    // freopen closes the file behind stdout, so this duplicate is the only way back to the
    // original output.
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_NE(std::freopen(output.c_str(), "w", stdout), nullptr);

    std::atomic<int> wrongResults{0};
    std::atomic<int> prints{0};
    std::atomic<int> utils{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            // Lives inside the worker's lambda, so its reference to the instance is given up
            // before join returns.
            KCallContext context(instance);
            for (int i = 0; i < callsPerThread; ++i) {
                if (i % executeDocEvery == 0) {
                    executeDoc->invoke(&context);
                } else if (i % 4 == 1) {
                    print->invoke(&context);
                    ++prints;
                } else if (i % 4 == 2) {
                    util->invoke(&context);
                    ++utils;
                } else {
                    // Clears the 42 of the previous round; otherwise a getAge that wrote nothing
                    // would still pass the comparison.
                    context.result() = KValue();
                    getAge->invoke(&context);
                    if (context.result() != KValue(42L)) {
                        ++wrongResults;
                    }
                }
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    // Text still buffered must reach the file before the descriptor is switched back, or it would
    // be missing from the counts.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    EXPECT_EQ(wrongResults.load(), 0);
    // Holds only after the joins: an unequal count means a reference was lost or leaked by some
    // call.
    EXPECT_EQ(instance->refCount(), references);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    // The phrase must be found whole, so output from another thread landing inside it would lower
    // the count.
    EXPECT_EQ(occurrences(text.str(), "Zel's magnificent print function!"),
              std::size_t(prints.load()));
    EXPECT_EQ(occurrences(text.str(), "Heia QIM"), std::size_t(utils.load()));
    // Exactly one newline per printing call: 40000 for a full run. Anything else written to stdout
    // would show here.
    EXPECT_EQ(occurrences(text.str(), "\n"), std::size_t(prints.load() + utils.load()));
    // The programs executeDoc started write into the scratch folder, which goes with the test.
    EXPECT_TRUE(waitForChildrenToEnd(::getpid()));
    KHost::destroyMethods();
}

}  // namespace

// A method's worker thread looks names up while the host loads more libraries: each lookup of
// a name loaded before finds its method, and a library's name, once found, stays found.
TEST(ConcurrencyTest, LookupsRunWhileLibrariesLoad) {
    {
        std::FILE* quiet = std::freopen("/dev/null", "w", stderr);  // the constructor lines
        ASSERT_NE(quiet, nullptr);
        KHost::loadLibrary(ORVEX_METHODS_LIBRARY);
    }
    // Found before the worker starts, so the pointer is a fixed value to compare each later lookup
    // with.
    OrvexMethod* const getAge = KOrvex::findMethod("NO.ORVEX.ZEL.getAge");
    ASSERT_NE(getAge, nullptr);
    const struct {
        const char* path;
        const char* method;
    } libraries[] = {{ORVEX_OTHER_LIBRARY, "NO.ORVEX.TEST.other"},
                     {ORVEX_PLAIN_LIBRARY, "NO.ORVEX.TEST.plain"},
                     {ORVEX_EVENTS_LIBRARY, "NO.ORVEX.TEST.events"}};
    std::atomic<bool> loading{true};
    std::atomic<int> wrong{0};
    std::thread worker([&] {
        // Touched by the worker alone, so it needs no lock.
        std::vector<bool> seen(std::size(libraries), false);
        while (loading.load()) {
            if (KOrvex::findMethod("NO.ORVEX.ZEL.getAge") != getAge) {
                ++wrong;
            }
            for (std::size_t i = 0; i < std::size(libraries); ++i) {
                const bool found = KOrvex::findMethod(libraries[i].method) != nullptr;
                // Not found is fine until the first success. For the answers no, no, yes, no, only
                // the last one counts as wrong.
                if (seen[i] && !found) {
                    ++wrong;
                }
                seen[i] = seen[i] || found;
            }
        }
    });
    for (const auto& library : libraries) {
        KHost::loadLibrary(library.path);
    }
    // Cleared only after the last load, so the worker keeps looking names up throughout; it
    // finishes its current pass and ends.
    loading = false;
    worker.join();
    EXPECT_EQ(wrong.load(), 0);
    for (const auto& library : libraries) {
        EXPECT_NE(KOrvex::findMethod(library.method), nullptr) << library.method;
    }
}
