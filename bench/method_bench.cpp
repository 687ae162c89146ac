// In-process figures. Each figure is a pair, A against its floor B, measured in adjacent
// stretches (A, then B, then A, ...) within one benchmark, so that the machine's drift falls on
// both alike; the figure is the median of the per-pair ratios, reported as the counter "ratio".
// The plain benchmarks after them give the absolute times for docs/performance.md.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "KRegistry.h"  // the kernel's own
#include "fakes/capture.h"
#include "orvex/KOrvex.h"
#include "orvex/MethodContext.h"
#include "orvex/OrvexMethod.h"

extern char** environ;

// Every heap allocation of the process is counted.
namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view getAgeName = "NO.ORVEX.ZEL.getAge";

OrvexMethod* method(std::string_view name) {
    OrvexMethod* m = KOrvex::findMethod(name);
    if (m == nullptr) {
        std::cerr << "method_bench: " << name << " is not registered" << std::endl;
        std::exit(1);
    }
    return m;
}

KInstancePtr instanceWithAge() {
    KInstancePtr instance = KInstance::create();
    instance->setValue("age", KValue(42L));
    return instance;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs `a` and `b` `calls` times each, alternately, `pairs` times, and reports the median ratio of
// their times and each one's median time per call.
void pair(benchmark::State& state, const std::function<void()>& a, const std::function<void()>& b,
          long calls, int pairs) {
    const auto time = [calls](const std::function<void()>& f) {
        const auto start = Clock::now();
        for (long i = 0; i < calls; ++i) {
            f();
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
               double(calls);
    };
    std::vector<double> ratios;
    std::vector<double> as;
    std::vector<double> bs;
    for (auto _ : state) {
        time(a);  // warm both
        time(b);
        for (int i = 0; i < pairs; ++i) {
            const double ta = time(a);
            const double tb = time(b);
            ratios.push_back(ta / tb);
            as.push_back(ta);
            bs.push_back(tb);
        }
    }
    state.counters["ratio"] = median(ratios);
    state.counters["a_ns"] = median(as);
    state.counters["b_ns"] = median(bs);
}

// getAge through the kernel by name, and directly on the same object and context.
void InvokeByNameVsDirect(benchmark::State& state) {
    KCallContext context(instanceWithAge());
    OrvexMethod* const getAge = method(getAgeName);
    pair(
        state,
        [&] {
            KOrvex::findMethod(getAgeName)->invoke(&context);
            benchmark::DoNotOptimize(context.result());
        },
        [&] {
            getAge->invoke(&context);
            benchmark::DoNotOptimize(context.result());
        },
        20000, 41);
}
BENCHMARK(InvokeByNameVsDirect)->Iterations(1)->Unit(benchmark::kMillisecond);

// getAge against its floor: one lookup of "age" in the instance and one copy into the result.
void GetAgeVsFloor(benchmark::State& state) {
    KCallContext context(instanceWithAge());
    OrvexMethod* const getAge = method(getAgeName);
    const KInstancePtr instance = instanceWithAge();
    KValue result;
    pair(
        state,
        [&] {
            getAge->invoke(&context);
            benchmark::DoNotOptimize(context.result());
        },
        [&] {
            const std::string name("age");
            result = instance.get()->getValue(name);
            benchmark::DoNotOptimize(result);
        },
        20000, 41);
}
BENCHMARK(GetAgeVsFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

// myPrint, and the same line written by hand, both to a stream that discards.
void MyPrintVsFloor(benchmark::State& state) {
    const StreamDiscard out(std::cout);
    OrvexMethod* const print = method("NO.ORVEX.ZEL.myPrint");
    KCallContext context;
    pair(
        state, [&] { print->invoke(&context); },
        [] { std::cout << "Zel's magnificent print function!" << std::endl; }, 20000, 41);
}
BENCHMARK(MyPrintVsFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

// Name lookup cycling through every name of a registry of 10,000, against lookups in a registry
// of the library's five names: a table whose names cluster cannot hide behind one name. Both
// read their names from a list of 10,000 strings (the small registry's five, each copied 2,000
// times), so that both read as much memory for the names they look up, and the figure is what
// the registry's size costs.
struct Dummy : OrvexMethod {
    void invoke(MethodContext*) override {}
};
void LookupEveryNameOf10000Vs5(benchmark::State& state) {
    const std::vector<std::string> five = {"NO.ORVEX.ZEL.executeDoc", "NO.ORVEX.ZEL.getAge",
                                           "NO.ORVEX.XR.helloDialog", "NO.ORVEX.ZEL.myPrint",
                                           "NO.ORVEX.QIM.UtilExpl"};
    std::vector<std::string> many = five;
    for (long i = 5; i < 10000; ++i) {
        many.push_back("NO.ORVEX.GEN.method" + std::to_string(i));
    }
    std::vector<std::string> fives;
    for (std::size_t i = 0; i < many.size(); ++i) {
        fives.push_back(five[i % five.size()]);
    }
    KRegistry small;
    KRegistry large;
    for (const std::string& name : five) {
        small.registerMethod(name, new Dummy);
    }
    for (const std::string& name : many) {
        large.registerMethod(name, new Dummy);
    }
    std::size_t i = 0;
    std::size_t j = 0;
    pair(
        state,
        [&] {
            benchmark::DoNotOptimize(large.findMethod(many[i]));
            i = i + 1 == many.size() ? 0 : i + 1;
        },
        [&] {
            benchmark::DoNotOptimize(small.findMethod(fives[j]));
            j = j + 1 == fives.size() ? 0 : j + 1;
        },
        20000, 41);
}
BENCHMARK(LookupEveryNameOf10000Vs5)->Iterations(1)->Unit(benchmark::kMillisecond);

// Lookups cycling through every name of registries from 5 to 100,000 names, in ns per lookup
// (no figure: it shows where the cost steps up, as the table and its names outgrow each level of
// the processor's caches).
void LookupBySize(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < size; ++i) {
        names.push_back("NO.ORVEX.GEN.method" + std::to_string(i));
    }
    KRegistry registry;
    for (const std::string& name : names) {
        registry.registerMethod(name, new Dummy);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(registry.findMethod(names[i]));
        i = i + 1 == names.size() ? 0 : i + 1;
    }
    state.counters["ns"] =
        benchmark::Counter(double(state.iterations()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(LookupBySize)
    ->Arg(5)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000);

// executeDoc starting the recorder, and posix_spawn of the same program and arguments. Both
// return once the program runs (its exec succeeded); the children are reaped afterwards.
void ExecuteDocStartVsSpawn(benchmark::State& state) {
    const KInstancePtr instance = KInstance::create();
    instance->setValue("application", KValue::fromUtf8(ORVEX_RECORDER));
    instance->setValue("document", KValue::fromUtf8("bench.odt"));
    KCallContext context(instance);
    OrvexMethod* const executeDoc = method("NO.ORVEX.ZEL.executeDoc");
    std::vector<pid_t> children;
    std::string program = ORVEX_RECORDER;
    std::string document = "bench.odt";
    char* argv[] = {program.data(), document.data(), nullptr};
    pair(
        state, [&] { executeDoc->invoke(&context); },
        [&] {
            pid_t pid = 0;
            if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) {
                children.push_back(pid);
            }
        },
        10, 61);
    for (const pid_t pid : children) {
        waitpid(pid, nullptr, 0);
    }
}
BENCHMARK(ExecuteDocStartVsSpawn)->Iterations(1)->Unit(benchmark::kMillisecond);

// Per-call cost at the start and at the end of a long session: the first and the last 100,000
// of 10,000,000 calls of getAge in one process.
void InvokeCostGrowth(benchmark::State& state) {
    KCallContext context(instanceWithAge());
    OrvexMethod* const getAge = method(getAgeName);
    constexpr long total = 10000000;
    constexpr long window = 100000;
    double first = 0;
    double last = 0;
    for (auto _ : state) {
        for (long i = 0; i < total; i += window) {
            const auto start = Clock::now();
            for (long k = 0; k < window; ++k) {
                getAge->invoke(&context);
            }
            const double ns =
                std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            if (i == 0) {
                first = ns;
            }
            last = ns;
        }
    }
    state.counters["ratio"] = last / first;
}
BENCHMARK(InvokeCostGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

void GetAgeAllocations(benchmark::State& state) {
    KCallContext context(instanceWithAge());
    OrvexMethod* const getAge = method(getAgeName);
    const long before = allocations.load();
    long calls = 0;
    for (auto _ : state) {
        getAge->invoke(&context);
        ++calls;
    }
    state.counters["allocations_per_call"] =
        calls == 0 ? 0.0 : double(allocations.load() - before) / double(calls);
}
BENCHMARK(GetAgeAllocations);

// What getAge must do beyond its floor: ask the context for the instance twice, each a counted
// handle that is released again (no figure: it explains getage_vs_floor).
void HandleRoundTrips(benchmark::State& state) {
    KCallContext context(instanceWithAge());
    MethodContext* const ctx = &context;
    for (auto _ : state) {
        benchmark::DoNotOptimize(static_cast<bool>(ctx->instance()));
        const KInstancePtr second = ctx->instance();
        benchmark::DoNotOptimize(second.get());
    }
}
BENCHMARK(HandleRoundTrips);

// Eight threads calling getAge on one shared instance, each with its own context: every handle
// copy writes the same reference count (no figure: docs/performance.md explains it).
void SharedInstanceEightThreads(benchmark::State& state) {
    const KInstancePtr shared = instanceWithAge();
    OrvexMethod* const getAge = method(getAgeName);
    constexpr long calls = 200000;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                KCallContext context(shared);
                for (long i = 0; i < calls; ++i) {
                    getAge->invoke(&context);
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        state.counters["ns_per_call"] =
            std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
    }
}
BENCHMARK(SharedInstanceEightThreads)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Where the recorder writes what it was started with (written, then renamed over).
    const std::string record = "/tmp/orvex-bench-record-" + std::to_string(::getpid());
    ::setenv("ORVEX_RECORD", record.c_str(), 1);
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    {
        const StreamDiscard err(std::cerr);  // the library's constructor lines
        KOrvex::loadLibrary(ORVEX_METHODS_LIBRARY);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(record.c_str());
    {
        const StreamDiscard err(std::cerr);
        KOrvex::destroyMethods();
    }
    return 0;
}
