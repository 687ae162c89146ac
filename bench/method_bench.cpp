// In-process figures. Each figure is a pair, A against its floor B, measured in adjacent
// stretches (A, then B, then A, ...) within one benchmark, so that the machine's drift falls on
// both alike; the figure is the median of the per-pair ratios, reported as the counter "ratio".
// The plain benchmarks after them give the absolute times for docs/performance.md.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlfcn.h>

#include <absl/container/flat_hash_map.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KRegistry.h"  // the kernel's own
#include "library_names.h"
#include "orvex/KOrvex.h"
#include "orvex/MethodContext.h"
#include "orvex/OrvexMethod.h"
#include "orvex/host/KHost.h"
#include "support/allocator.h"
#include "support/capture.h"

extern char** environ;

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

// An instance as the host makes it: kept for the process, so that its contexts lend it without
// counting.
KInstancePtr instanceWithAge() {
    KInstancePtr instance = KHost::createInstance();
    instance->setValue("age", KValue(42L));
    return instance;
}

// The call's result as the host reads it: through the context's inline accessor.
const KValue& resultOf(const KCallContext& context) {
    return context.result();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ns per call of `calls` calls of `f`, inlined into the loop.
template <class F>
double timePerCall(F& f, long calls) {
    const auto start = Clock::now();
    for (long i = 0; i < calls; ++i) {
        f();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(calls);
}

// The medians of `pairs` stretches of `calls` calls of `a`, then of `b`, after one of each to warm
// them: the ratio of each pair's times, and each one's time per call.
struct Pairs {
    double ratio;
    double aNs;
    double bNs;
};
template <class A, class B>
Pairs timePairs(A& a, B& b, long calls, int pairs) {
    timePerCall(a, calls);
    timePerCall(b, calls);
    std::vector<double> ratios;
    std::vector<double> as;
    std::vector<double> bs;
    for (int i = 0; i < pairs; ++i) {
        const double ta = timePerCall(a, calls);
        const double tb = timePerCall(b, calls);
        ratios.push_back(ta / tb);
        as.push_back(ta);
        bs.push_back(tb);
    }
    return {median(ratios), median(as), median(bs)};
}

// Reports timePairs() of `a` and `b` as the counters "ratio", "a_ns" and "b_ns".
template <class A, class B>
void pair(benchmark::State& state, A a, B b, long calls, int pairs) {
    for (auto _ : state) {
        const Pairs measured = timePairs(a, b, calls, pairs);
        state.counters["ratio"] = measured.ratio;
        state.counters["a_ns"] = measured.aNs;
        state.counters["b_ns"] = measured.bNs;
    }
}

// getAge through the kernel by name, and directly on the same object and context.
void InvokeByNameVsDirect(benchmark::State& state) {
    KCallContext context(instanceWithAge());
    OrvexMethod* const getAge = method(getAgeName);
    pair(
        state,
        [&] {
            KOrvex::findMethod(getAgeName)->invoke(&context);
            benchmark::DoNotOptimize(resultOf(context));
        },
        [&] {
            getAge->invoke(&context);
            benchmark::DoNotOptimize(resultOf(context));
        },
        20000, 41);
}
BENCHMARK(InvokeByNameVsDirect)->Iterations(1)->Unit(benchmark::kMillisecond);

// getAge against its floor: one lookup of "age" in the instance and one copy into a result, read
// alike on both sides. Each getAge call has a context of its own, made and destroyed as the
// host's invoke does; each floor call a result of its own.
void GetAgeVsFloor(benchmark::State& state) {
    OrvexMethod* const getAge = method(getAgeName);
    const KInstancePtr instance = instanceWithAge();
    pair(
        state,
        [&] {
            KCallContext context = KCallContext::borrowing(instance);
            getAge->invoke(&context);
            benchmark::DoNotOptimize(resultOf(context));
        },
        [&] {
            const std::string name("age");
            KValue result;
            result = instance.get()->getValue(name);
            benchmark::DoNotOptimize(std::as_const(result));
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

// Lookups as a host makes them: one name a command, so that each lookup waits for its own cache
// misses. The walk visits the names in a random order. Its keys arrive as a host's commands do:
// the text of all of them (each name ended by a NUL) is read block by block into one input
// buffer, copied as read(2) copies, and each key is a view of its bytes there. Each key is chosen
// by the previous answer (whether it was null, 0, is added to the key's position), so that no
// lookup starts before the one before it has ended; the object found is not read.
struct Dummy : OrvexMethod {
    void invoke(MethodContext*) override {}
};

std::vector<std::string> generatedNames(std::size_t count) {
    std::vector<std::string> names = libraryNames;
    names.resize(std::min(names.size(), count));
    for (std::size_t i = names.size(); i < count; ++i) {
        names.push_back("NO.ORVEX.GEN.method" + std::to_string(i));
    }
    return names;
}

// The keys of a walk over `names`: each name `rounds` times, shuffled.
class Walk {
public:
    Walk(const std::vector<std::string>& names, std::size_t rounds, unsigned seed) {
        std::vector<std::size_t> order;
        for (std::size_t r = 0; r < rounds; ++r) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                order.push_back(i);
            }
        }
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
        for (const std::size_t i : order) {
            text_ += names[i];
            text_ += '\0';
            lengths_.push_back(static_cast<std::uint8_t>(names[i].size()));
        }
        buffer_.resize(bufferSize);
    }

    // The next key, placed by the previous answer's zero; NUL-terminated.
    std::string_view next(std::size_t zero) noexcept {
        const std::size_t length = lengths_[key_];
        if (at_ + length + 1 > filled_) {
            refill();
        }
        const std::string_view key(buffer_.data() + at_ + zero, length);
        at_ += length + 1;
        key_ = key_ + 1 == lengths_.size() ? 0 : key_ + 1;
        return key;
    }

    std::size_t size() const noexcept { return lengths_.size(); }

private:
    static constexpr std::size_t bufferSize = 64 * 1024;  // as the host's reads

    // The next block of whole keys, from where the last one ended (from the start, at the end).
    void refill() noexcept {
        if (read_ == text_.size()) {
            read_ = 0;
        }
        std::size_t n = std::min(bufferSize, text_.size() - read_);
        if (read_ + n < text_.size()) {
            n = text_.rfind('\0', read_ + n - 1) + 1 - read_;
        }
        std::memcpy(buffer_.data(), text_.data() + read_, n);
        read_ += n;
        filled_ = n;
        at_ = 0;
    }

    std::string text_;
    std::vector<std::uint8_t> lengths_;  // of each key, in the walk's order
    std::vector<char> buffer_;
    std::size_t filled_ = 0;  // bytes of buffer_ in use
    std::size_t at_ = 0;      // where the next key starts in buffer_
    std::size_t read_ = 0;    // where the next block starts in text_
    std::size_t key_ = 0;
};

// std::string keys found by std::string_view, as a host would look its words up.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>()(s);
    }
};

// A registry of `names`, as a finished load leaves it.
struct LoadedRegistry {
    explicit LoadedRegistry(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            registry.registerMethod(name, new Dummy);
        }
        registry.finishLoading();
    }
    KRegistry registry;
};

// 0, for an answer that is not null: the next key depends on it.
std::size_t zeroOf(const void* found) {
    return found == nullptr ? 1 : 0;
}

constexpr std::size_t walkLength = 10000;

// The walk over a registry of 10,000 names, against the same walk (10,000 keys, each one of the
// five names) over a registry of the library's five.
void LookupShuffled10000Vs5(benchmark::State& state) {
    const std::vector<std::string> many = generatedNames(10000);
    const std::vector<std::string> five = generatedNames(5);
    const LoadedRegistry large(many);
    const LoadedRegistry small(five);
    Walk manyKeys(many, 1, 1);
    Walk fiveKeys(five, walkLength / five.size(), 2);
    std::size_t zeroA = 0;
    std::size_t zeroB = 0;
    pair(
        state, [&] { zeroA = zeroOf(large.registry.findMethod(manyKeys.next(zeroA))); },
        [&] { zeroB = zeroOf(small.registry.findMethod(fiveKeys.next(zeroB))); }, 20000, 41);
}
BENCHMARK(LookupShuffled10000Vs5)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same walk over 10,000 and over 100,000 names, in the registry and in what a user might
// pick instead: the dynamic loader's symbol lookup (dlsym of a library exporting the 10,000
// names; at 10,000 alone), a std::unordered_map, absl::flat_hash_map, and QHash keyed by QString
// (its keys made beforehand) and by QByteArray (a view of the key's bytes). "vs_X" is the
// registry's time over theirs.
void LookupAgainstAlternatives(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> names = generatedNames(size);
    const LoadedRegistry ours(names);
    std::vector<std::unique_ptr<Dummy>> objects;
    std::unordered_map<std::string, Dummy*, StringHash, std::equal_to<>> map;
    absl::flat_hash_map<std::string, Dummy*> flat;
    QHash<QString, Dummy*> hash;
    QHash<QByteArray, Dummy*> bytes;
    for (const std::string& name : names) {
        objects.push_back(std::make_unique<Dummy>());
        map.emplace(name, objects.back().get());
        flat.emplace(name, objects.back().get());
        hash.insert(QString::fromStdString(name), objects.back().get());
        bytes.insert(QByteArray::fromStdString(name), objects.back().get());
    }
    void* const symbols =
        size == 10000 ? ::dlopen(ORVEX_SYMBOLS_LIBRARY, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (size == 10000 && symbols == nullptr) {
        state.SkipWithError(::dlerror());
        return;
    }
    Walk walk(names, 1, 4);
    Walk again(names, 1, 4);  // the same order, keys of its own
    // QHash's keys are QStrings, made beforehand in the walk's order.
    std::vector<QString> qtKeys;
    Walk forQt(names, 1, 4);
    for (std::size_t i = 0; i < forQt.size(); ++i) {
        const std::string_view key = forQt.next(0);
        qtKeys.push_back(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
    }
    std::size_t zeroA = 0;
    std::size_t zeroB = 0;
    auto registry = [&] { zeroA = zeroOf(ours.registry.findMethod(walk.next(zeroA))); };
    const auto against = [&](const char* name, auto lookup) {
        state.counters[name] = timePairs(registry, lookup, 20000, 41).ratio;
    };
    for (auto _ : state) {
        if (symbols != nullptr) {
            against("vs_dlsym",
                    [&] { zeroB = zeroOf(::dlsym(symbols, again.next(zeroB).data())); });
        }
        against("vs_unordered_map", [&] { zeroB = zeroOf(map.find(again.next(zeroB))->second); });
        against("vs_absl", [&] {
            const std::string_view key = again.next(zeroB);
            zeroB = zeroOf(flat.find(absl::string_view(key.data(), key.size()))->second);
        });
        std::size_t at = 0;
        against("vs_qhash", [&] {
            at = at + 1 == qtKeys.size() ? 0 : at + 1;
            zeroB = zeroOf(hash.value(qtKeys[at + zeroB]));
        });
        against("vs_qhash_bytes", [&] {
            const std::string_view key = again.next(zeroB);
            zeroB = zeroOf(bytes.value(
                QByteArray::fromRawData(key.data(), static_cast<qsizetype>(key.size()))));
        });
    }
}
BENCHMARK(LookupAgainstAlternatives)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The walk over registries from 5 to 100,000 names, in ns per lookup (no figure: it shows where
// the cost steps up, as the table and its names outgrow each level of the processor's caches).
void LookupBySize(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> names = generatedNames(size);
    const LoadedRegistry registry(names);
    Walk walk(names, std::max<std::size_t>(1, walkLength / size), 5);
    std::size_t zero = 0;
    for (auto _ : state) {
        zero = zeroOf(registry.registry.findMethod(walk.next(zero)));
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

// Reaps the programs handed to it as they end, on a thread of its own: what a program that starts
// programs and goes on running must do, as executeDoc's tools do for it.
class ChildReaper {
public:
    ChildReaper() : thread_([this] { run(); }) {}
    ~ChildReaper() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    void adopt(pid_t pid) {
        {
            const std::lock_guard lock(mutex_);
            children_.push_back(pid);
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return done_ || !children_.empty(); });
            if (children_.empty()) {
                return;
            }
            const pid_t pid = children_.back();
            children_.pop_back();
            lock.unlock();
            waitpid(pid, nullptr, 0);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<pid_t> children_;
    bool done_ = false;
    std::thread thread_;
};

// executeDoc starting the recorder, and posix_spawn of the same program and arguments. Both
// return once the program runs (its exec succeeded), and on both sides the programs are reaped as
// they end, while the starts go on: executeDoc's by the tools' reaper, the floor's by one of its
// own.
void ExecuteDocStartVsSpawn(benchmark::State& state) {
    const KInstancePtr instance = KInstance::create();
    instance->setValue("application", KValue::fromUtf8(ORVEX_RECORDER));
    instance->setValue("document", KValue::fromUtf8("bench.odt"));
    KCallContext context(instance);
    OrvexMethod* const executeDoc = method("NO.ORVEX.ZEL.executeDoc");
    ChildReaper reaper;
    std::string program = ORVEX_RECORDER;
    std::string document = "bench.odt";
    char* argv[] = {program.data(), document.data(), nullptr};
    pair(
        state, [&] { executeDoc->invoke(&context); },
        [&] {
            pid_t pid = 0;
            if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) {
                reaper.adopt(pid);
            }
        },
        10, 61);
}
BENCHMARK(ExecuteDocStartVsSpawn)->Iterations(1)->Unit(benchmark::kMillisecond);

// Per-call cost at the start and at the end of a long session: 10,000,000 calls of getAge in one
// process, in windows of 100,000, windows 2 to 11 (the first is the warm-up) against the last ten.
// Each window's time is taken against a reference stretch run right after it (getAge's floor,
// whose cost cannot grow), so that the machine's drift over the session is not read as growth.
void InvokeCostGrowth(benchmark::State& state) {
    KCallContext context(instanceWithAge());
    OrvexMethod* const getAge = method(getAgeName);
    const KInstancePtr instance = instanceWithAge();
    KValue result;
    auto call = [&] {
        getAge->invoke(&context);
        benchmark::DoNotOptimize(resultOf(context));
    };
    auto reference = [&] {
        const std::string name("age");
        result = instance.get()->getValue(name);
        benchmark::DoNotOptimize(std::as_const(result));
    };
    constexpr long total = 10000000;
    constexpr long window = 100000;
    std::vector<double> windows;
    for (auto _ : state) {
        for (long i = 0; i < total; i += window) {
            const double ns = timePerCall(call, window);
            windows.push_back(ns / timePerCall(reference, window));
        }
    }
    const std::vector<double> early(windows.begin() + 1, windows.begin() + 11);
    const std::vector<double> late(windows.end() - 10, windows.end());
    state.counters["ratio"] = median(late) / median(early);
}
BENCHMARK(InvokeCostGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

void GetAgeAllocations(benchmark::State& state) {
    KCallContext context(instanceWithAge());
    OrvexMethod* const getAge = method(getAgeName);
    const long before = allocator::count();
    long calls = 0;
    for (auto _ : state) {
        getAge->invoke(&context);
        ++calls;
    }
    state.counters["allocations_per_call"] =
        calls == 0 ? 0.0 : double(allocator::count() - before) / double(calls);
}
BENCHMARK(GetAgeAllocations);

// What getAge must do beyond its floor: ask the context for the instance twice, each a borrowed
// handle (no figure: it explains getage_vs_floor).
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

// The processor time the calling thread has used, in seconds.
double threadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Threads calling getAge on one shared instance, each call with a context of its own as the
// host's invoke makes them, on as many threads as there are cores, up to eight; against one
// thread doing the same, in alternating stretches. The figure is the ratio of the per-call time
// of a thread: 1 when the threads do not slow each other down. It shows contention only where
// the threads ran at the same time: "overlap" is how many did, on average (the threads'
// processor time over the stretch's wall time), which fewer free cores than threads keep low.
void Contended8ThreadsVs1(benchmark::State& state) {
    const KInstancePtr shared = instanceWithAge();
    OrvexMethod* const getAge = method(getAgeName);
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, 8U);
    constexpr long calls = 200000;
    struct Stretch {
        double perCall;  // ns per call of each thread, their median
        double overlap;  // threads that ran at once, on average
    };
    // `n` threads started together.
    const auto stretch = [&](unsigned n) {
        std::vector<double> times(n);
        std::vector<double> busy(n);
        std::atomic<unsigned> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> running;
        for (unsigned t = 0; t < n; ++t) {
            running.emplace_back([&, t] {
                ready.fetch_add(1);
                while (!go.load()) {
                }
                auto call = [&] {
                    KCallContext context = KCallContext::borrowing(shared);
                    getAge->invoke(&context);
                    benchmark::DoNotOptimize(resultOf(context));
                };
                const double before = threadSeconds();
                times[t] = timePerCall(call, calls);
                busy[t] = threadSeconds() - before;
            });
        }
        while (ready.load() < n) {
        }
        const auto start = std::chrono::steady_clock::now();
        go.store(true);
        for (std::thread& t : running) {
            t.join();
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return Stretch{median(times), std::accumulate(busy.begin(), busy.end(), 0.0) / wall};
    };
    std::vector<double> ratios;
    std::vector<double> ones;
    std::vector<double> manys;
    std::vector<double> overlaps;
    for (auto _ : state) {
        stretch(threads);
        for (int i = 0; i < 15; ++i) {
            const double one = stretch(1).perCall;
            const Stretch many = stretch(threads);
            ratios.push_back(many.perCall / one);
            ones.push_back(one);
            manys.push_back(many.perCall);
            overlaps.push_back(many.overlap);
        }
    }
    state.counters["ratio"] = median(ratios);
    state.counters["threads"] = threads;
    state.counters["overlap"] = median(overlaps);
    state.counters["one_thread_ns"] = median(ones);
    state.counters["each_thread_ns"] = median(manys);
}
BENCHMARK(Contended8ThreadsVs1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Where the recorder writes what it was started with (written, then renamed over).
    const std::string record = "/tmp/orvex-bench-record-" + std::to_string(::getpid());
    ::setenv("ORVEX_RECORD", record.c_str(), 1);
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    {
        const StreamDiscard err(std::cerr);  // the library's constructor lines
        KHost::loadLibrary(ORVEX_METHODS_LIBRARY);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(record.c_str());
    {
        const StreamDiscard err(std::cerr);
        KHost::destroyMethods();
    }
    return 0;
}
