// In-process figures: each benchmark comes in a pair with the floor it is compared to.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "fakes/capture.h"
#include "hellodialog.h"
#include "orvex/KOrvex.h"
#include "orvex/KRegistry.h"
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

// getAge through the kernel by name, and directly on the same object and context.

void InvokeByName(benchmark::State& state) {
    KCallContext context(instanceWithAge());
    for (auto _ : state) {
        KOrvex::findMethod(getAgeName)->invoke(&context);
        benchmark::DoNotOptimize(context.result());
    }
}
BENCHMARK(InvokeByName);

void InvokeDirect(benchmark::State& state) {
    KCallContext context(instanceWithAge());
    OrvexMethod* const getAge = method(getAgeName);
    for (auto _ : state) {
        getAge->invoke(&context);
        benchmark::DoNotOptimize(context.result());
    }
}
BENCHMARK(InvokeDirect);

// The floor of getAge: one lookup of "age" in the instance and one copy into the result.
void GetAgeFloor(benchmark::State& state) {
    const KInstancePtr instance = instanceWithAge();
    KValue result;
    for (auto _ : state) {
        const std::string name("age");
        result = instance.get()->getValue(name);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(GetAgeFloor);

// What getAge must do beyond the floor: ask the context for the instance twice, each a counted
// handle that is released again (not one of the figures; it explains getage_vs_floor).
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

// Per-call cost over few and over many calls.
void InvokeCalls(benchmark::State& state) {
    KCallContext context(instanceWithAge());
    OrvexMethod* const getAge = method(getAgeName);
    for (auto _ : state) {
        getAge->invoke(&context);
    }
}
BENCHMARK(InvokeCalls)->Name("InvokeCalls/1000")->Iterations(1000);
BENCHMARK(InvokeCalls)->Name("InvokeCalls/1000000")->Iterations(1000000);

// myPrint, and the same line written by hand, both to a stream that discards.
void MyPrint(benchmark::State& state) {
    const StreamDiscard out(std::cout);
    OrvexMethod* const print = method("NO.ORVEX.ZEL.myPrint");
    KCallContext context;
    for (auto _ : state) {
        print->invoke(&context);
    }
}
BENCHMARK(MyPrint);

void MyPrintFloor(benchmark::State& state) {
    const StreamDiscard out(std::cout);
    for (auto _ : state) {
        std::cout << "Zel's magnificent print function!" << std::endl;
    }
}
BENCHMARK(MyPrintFloor);

// Name lookup in a registry of the five names and in one of 10,000.
struct Dummy : OrvexMethod {
    void invoke(MethodContext*) override {}
};

void Lookup(benchmark::State& state) {
    KRegistry registry;
    for (const char* name :
         {"NO.ORVEX.ZEL.executeDoc", "NO.ORVEX.ZEL.getAge", "NO.ORVEX.XR.helloDialog",
          "NO.ORVEX.ZEL.myPrint", "NO.ORVEX.QIM.UtilExpl"}) {
        registry.registerMethod(name, new Dummy);
    }
    for (long i = 5; i < state.range(0); ++i) {
        registry.registerMethod("NO.ORVEX.GEN.method" + std::to_string(i), new Dummy);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(registry.find(getAgeName));
    }
}
BENCHMARK(Lookup)->Arg(5)->Arg(10000);

// executeDoc starting the recorder, and posix_spawn of the same program and arguments. Both
// return once the program runs (its exec succeeded).
void ExecuteDocStart(benchmark::State& state) {
    const KInstancePtr instance = KInstance::create();
    instance->setValue("application", KValue(QString(ORVEX_RECORDER).toStdU16String()));
    instance->setValue("document", KValue(std::u16string(u"bench.odt")));
    KCallContext context(instance);
    OrvexMethod* const executeDoc = method("NO.ORVEX.ZEL.executeDoc");
    for (auto _ : state) {
        executeDoc->invoke(&context);
    }
}
BENCHMARK(ExecuteDocStart)->Iterations(100)->Unit(benchmark::kMicrosecond);

void PosixSpawn(benchmark::State& state) {
    std::vector<pid_t> children;
    children.reserve(state.max_iterations);
    std::string program = ORVEX_RECORDER;
    std::string document = "bench.odt";
    char* argv[] = {program.data(), document.data(), nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        waitpid(pid, nullptr, 0);
    }
}
BENCHMARK(PosixSpawn)->Iterations(100)->Unit(benchmark::kMicrosecond);

// The first show of the hello window, and of a bare widget with the same three children.
void WindowFirstShow(benchmark::State& state) {
    for (auto _ : state) {
        auto* dialog = new helloDialog;
        dialog->invoke(nullptr);
        QCoreApplication::processEvents();
        delete dialog;
    }
}
BENCHMARK(WindowFirstShow)->Unit(benchmark::kMicrosecond);

void BareWindowFirstShow(benchmark::State& state) {
    for (auto _ : state) {
        auto* window = new QWidget(nullptr, Qt::WindowFlags());
        auto* hello = new QPushButton(QString::fromLatin1("Hello"), window);
        hello->setGeometry(20, 20, 100, 30);
        auto* quit = new QPushButton(QString::fromLatin1("Quit"), window);
        quit->setGeometry(200, 20, 100, 30);
        auto* field = new QLineEdit(window);
        field->setGeometry(20, 60, 300, 30);
        field->setText(QString::fromLatin1("Hey, press the Hello Button!"));
        window->resize(400, 200);
        QObject::connect(quit, SIGNAL(clicked()), window, SLOT(hide()));
        window->show();
        QCoreApplication::processEvents();
        delete window;
    }
}
BENCHMARK(BareWindowFirstShow)->Unit(benchmark::kMicrosecond);

void dropDebugLines(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg) {
        std::cerr << message.toStdString() << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Where the recorder writes what it was started with (written, then renamed over).
    const std::string record = "/tmp/orvex-bench-record-" + std::to_string(::getpid());
    ::setenv("ORVEX_RECORD", record.c_str(), 1);
    qInstallMessageHandler(dropDebugLines);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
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
