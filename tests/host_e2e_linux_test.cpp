// orvex-host as a real process: what only Linux has (ELF files, /dev/full, the search path's
// separator and file names, the recorder's program).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include <QProcess>

#include "expected_methods.h"
#include "support/files.h"
#include "support/host_output.h"
#include "support/host_run.h"
#include "support/recording.h"

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

const std::vector<std::string>& methodNames = expectedMethods;

// A method that runs the event loop during its call: the lines sent meanwhile wait for it, and
// run in order once it returns.
TEST(LinuxHostTest, LinesSentWhileAMethodRunsTheEventLoopWaitForIt) {
    QProcess host;
    host.setProcessEnvironment(environmentWithoutDisplay());
    host.start(ORVEX_HOST, {"shell"});
    ASSERT_TRUE(host.waitForStarted());
    host.write("load " ORVEX_EVENTS_LIBRARY "\ninvoke NO.ORVEX.TEST.events\n");
    QByteArray out;
    while (!out.contains("NO.ORVEX.TEST.events\n") && host.waitForReadyRead(10000)) {
        out += host.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("NO.ORVEX.TEST.events\n")) << out.toStdString();
    // Sent while the call runs, the second line in two parts.
    host.write("invoke NO.ORVEX.ZEL.myPrint\ninv");
    host.waitForBytesWritten();
    host.write("oke NO.ORVEX.ZEL.myPrint\n");
    host.closeWriteChannel();
    ASSERT_TRUE(host.waitForFinished(20000));
    out += host.readAllStandardOutput();
    EXPECT_EQ(withNewlines(out.toStdString()),
              "NO.ORVEX.TEST.events\nNO.ORVEX.TEST.events done\n"
              "Zel's magnificent print function!\nZel's magnificent print function!\n");
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
}

// Without an X display, a method that shows a window fails, once and with the reason the host
// found (the kernel's windowProblem()); the shell goes on after its line.
TEST(LinuxHostTest, WithoutADisplayAWindowIsAFailureOfItsCall) {
    const HostRun invoke = runHost({"invoke", "NO.ORVEX.XR.helloDialog"});
    EXPECT_EQ(invoke.status, 1);
    EXPECT_THAT(hostErrors(invoke.err),
                ElementsAre(HasSubstr("NO.ORVEX.XR.helloDialog failed: the hello window needs a "
                                      "GUI")));
    EXPECT_EQ(invoke.out, "");

    const HostRun shell =
        runHost({"shell"}, "invoke NO.ORVEX.XR.helloDialog\ninvoke NO.ORVEX.QIM.UtilExpl\n");
    EXPECT_EQ(shell.status, 1);
    EXPECT_THAT(lines(shell.out), ElementsAre("Heia QIM"));
    EXPECT_THAT(hostErrors(shell.err),
                ElementsAre("orvex-host: line 1: NO.ORVEX.XR.helloDialog failed: the hello "
                            "window needs a GUI: no window can be shown: no X display: DISPLAY "
                            "is not set (set DISPLAY to a running X server, or "
                            "QT_QPA_PLATFORM=offscreen to run windows off screen)"));
}

TEST(LinuxHostTest, OutputThatCannotBeWrittenIsAFailure) {
    for (const QStringList& args : {QStringList{"list"}, QStringList{"shell"}}) {
        QProcess process;
        process.setProcessEnvironment(environmentWithoutDisplay());
        process.setStandardOutputFile("/dev/full");
        process.start(ORVEX_HOST, args);
        process.write("invoke NO.ORVEX.ZEL.myPrint\n");
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(30000));
        const std::string what = args.join(' ').toStdString();
        EXPECT_EQ(process.exitCode(), 1) << what;
        const auto errors = hostErrors(process.readAllStandardError().toStdString());
        ASSERT_FALSE(errors.empty()) << what;
        EXPECT_THAT(errors.front(), HasSubstr("cannot write")) << what;
    }
}

TEST(LinuxHostTest, HostileLibrariesEndInOneLineAndStatusThree) {
    const ScratchFolder scratch("hostile");
    const fs::path dir = scratch.path();
    std::ofstream(dir / "empty.so");
    std::ofstream text(dir / "text.so");
    for (int i = 0; i < 100; ++i) {
        text << "this is a text file, not a shared library\n";
    }
    text.close();
    {
        // Stripped: half of it is inside what the loader maps, in every build type.
        std::ifstream real(ORVEX_STRIPPED_METHODS_LIBRARY, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(real)), std::istreambuf_iterator<char>());
        std::ofstream(dir / "truncated.so", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    fs::copy_file(ORVEX_NEEDS_GHOST_LIBRARY, dir / "libneeds_ghost.so");  // without ghost/

    const struct {
        std::string file;
        const char* reason;
    } cases[] = {
        {(dir / "missing.so").string(), "No such file or directory"},
        {(dir / "empty.so").string(), "file too short"},
        {(dir / "text.so").string(), "invalid ELF header"},
        {(dir / "truncated.so").string(), "file is truncated"},
        {(dir / "libneeds_ghost.so").string(), "libghost.so: cannot open shared object file"},
    };
    for (const auto& c : cases) {
        const HostRun run = runHost(
            {"--no-default-libraries", "--library", QString::fromStdString(c.file), "list"});
        EXPECT_EQ(run.status, 3) << c.file;
        const auto errors = hostErrors(run.err);
        ASSERT_EQ(errors.size(), 1u) << c.file << "\n" << run.err;
        EXPECT_THAT(errors.front(), HasSubstr("cannot load method library '" + c.file + "'"));
        EXPECT_THAT(errors.front(), HasSubstr(c.reason)) << c.file;
        EXPECT_EQ(run.out, "");
    }
}

// A tree of the host's own (bin/, lib/, lib/orvex/), whose default folder can hold bad libraries,
// with a cache folder of its own; probes may take a second.
class CopiedHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path plugins = fs::path(ORVEX_METHODS_LIBRARY).parent_path();
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "lib" / "orvex");
        fs::create_directories(dir_ / "elsewhere");
        fs::copy_file(ORVEX_HOST, dir_ / "bin" / "orvex-host");
        for (const auto& entry : fs::directory_iterator(plugins.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("liborvex_") || name.starts_with("libqim_util")) {
                fs::copy(entry.path(), dir_ / "lib" / name, fs::copy_options::copy_symlinks);
            }
        }
        fs::copy_file(ORVEX_METHODS_LIBRARY, dir_ / "lib" / "orvex" / "liborvexmethods.so");
    }

    fs::path defaultFolder() const { return dir_ / "lib" / "orvex"; }
    fs::path elsewhere() const { return dir_ / "elsewhere"; }
    fs::path verdictFolder() const { return dir_ / "cache" / "orvex" / "probes"; }
    fs::path hostFile() const { return dir_ / "bin" / "orvex-host"; }

    // Runs the copied host; with `through`, that program with the host as its first argument.
    HostRun run(QStringList args, std::vector<std::pair<QString, QString>> env = {},
                const char* through = nullptr) {
        env.emplace_back("XDG_CACHE_HOME", QString::fromStdString((dir_ / "cache").string()));
        if (std::none_of(env.begin(), env.end(),
                         [](const auto& e) { return e.first == "ORVEX_PROBE_SECONDS"; })) {
            env.emplace_back("ORVEX_PROBE_SECONDS", "1");
        }
        // A sanitizer would catch the test libraries' signals and report leaks at their exit.
        env.emplace_back("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") +
                                             ":handle_segv=0:handle_abort=0:detect_leaks=0");
        const QString host = QString::fromStdString((dir_ / "bin" / "orvex-host").string());
        if (through != nullptr) {
            args.prepend(host);
            return runHost(args, {}, env, through);
        }
        return runHost(args, {}, env, host);
    }

private:
    const ScratchFolder scratch_{"copied"};
    const fs::path dir_ = scratch_.path();
};

// A library found by the host whose load fails after it registered methods (the real one, after
// a library in front of it in its folder took its third name): its methods are listed with it,
// and its one line says that its load failed, and why.
TEST_F(CopiedHostTest, ListLongShowsALoadThatFailedAfterRegisteringOnce) {
    const fs::path clash = defaultFolder() / "liba-clash.so";
    const fs::path methods = defaultFolder() / "liborvexmethods.so";
    fs::copy_file(ORVEX_CLASH_LIBRARY, clash);
    const HostRun list = run({"list", "--long"});
    EXPECT_EQ(list.status, 0) << list.err;
    const auto column = [](const std::string& first) {
        return first + std::string(25 - first.size(), ' ');
    };
    EXPECT_THAT(lines(list.out),
                ElementsAre(column("NO.ORVEX.XR.helloDialog") + clash.string(),
                            column("NO.ORVEX.ZEL.executeDoc") + methods.string(),
                            column("NO.ORVEX.ZEL.getAge") + methods.string(),
                            column("(load failed)") + "method library '" + methods.string() +
                                "' failed while registering its methods: cannot register method "
                                "\"NO.ORVEX.XR.helloDialog\": the name is already registered by '" +
                                clash.string() + "'"));
}

// A library that the host found by itself (in its default folder or on ORVEX_METHOD_PATH) and
// cannot load, or whose probe does not come back, is one warning naming it and why, and the
// others work; one the user named is the command's failure (status 3).
TEST_F(CopiedHostTest, ALibraryThatCannotLoadIsSkippedWhenFoundAndAFailureWhenNamed) {
    const struct {
        const char* what;
        const char* library;
        const char* reason;
    } libraries[] = {
        {"a failing registrar", ORVEX_FAILING_LIBRARY,
         "the constructor of NO.ORVEX.TEST.failing failed: the test method cannot start"},
        {"another interface version", ORVEX_FUTURE_LIBRARY, "it was built for kernel interface"},
        {"abort()", ORVEX_ABORTS_LIBRARY,
         "is refused: loading it in a probe process ended with SIGABRT"},
        {"a segfault", ORVEX_SEGFAULTS_LIBRARY,
         "is refused: loading it in a probe process ended with SIGSEGV"},
        {"a load that never returns", ORVEX_LOOPS_LIBRARY,
         "is refused: loading it in a probe process did not end within 1 s"},
        {"exit(0)", ORVEX_EXITS_LIBRARY,
         "is refused: loading it in a probe process ended that process with exit status 0"},
    };
    for (const auto& l : libraries) {
        const fs::path inDefault = defaultFolder() / "zz-bad.so";
        const fs::path onPath = elsewhere() / "bad.so";
        fs::copy_file(l.library, onPath, fs::copy_options::overwrite_existing);
        for (const bool inDefaultFolder : {true, false}) {
            const std::string what = std::string(l.what) +
                                     (inDefaultFolder ? ", default folder" : ", ORVEX_METHOD_PATH");
            std::vector<std::pair<QString, QString>> env;
            if (inDefaultFolder) {
                fs::copy_file(l.library, inDefault, fs::copy_options::overwrite_existing);
            } else {
                fs::remove(inDefault);
                env.emplace_back("ORVEX_METHOD_PATH", QString::fromStdString(onPath.string()));
            }
            const fs::path bad = inDefaultFolder ? inDefault : onPath;
            // Appended, not concatenated: GCC 12 warns (-Wrestrict) on "'" + string in Release.
            std::string quoted = "'";
            quoted.append(bad.string()).append("'");
            for (const bool cached : {false, true}) {  // the second time from the cache
                const HostRun list = run({"list", "--long"}, env);
                EXPECT_EQ(list.status, 0) << what << "\n" << list.err;
                const auto errors = hostErrors(list.err);
                ASSERT_EQ(errors.size(), 1u) << what << "\n" << list.err;
                EXPECT_THAT(errors.front(),
                            AllOf(HasSubstr("orvex-host: warning: "), HasSubstr(quoted),
                                  HasSubstr(l.reason), HasSubstr("it is skipped")))
                    << what << (cached ? ", cached" : "");
                const auto listed = lines(list.out);
                ASSERT_EQ(listed.size(), methodNames.size() + 1) << what << "\n" << list.out;
                EXPECT_THAT(listed.back(), AllOf(::testing::StartsWith("(not loaded)"),
                                                 HasSubstr(bad.string()), HasSubstr(l.reason)))
                    << what;
            }
            const HostRun invoke = run({"invoke", "NO.ORVEX.ZEL.getAge", "--int", "age=7"}, env);
            EXPECT_EQ(invoke.status, 0) << what;
            EXPECT_EQ(invoke.out, "result: 7\n") << what;
        }
        fs::remove(inDefault);
        const HostRun named = run({"--library", QString::fromStdString(onPath.string()), "list"});
        EXPECT_EQ(named.status, 3) << l.what;
        EXPECT_THAT(hostErrors(named.err), ElementsAre(HasSubstr(l.reason))) << l.what;
        EXPECT_EQ(named.out, "") << l.what;
    }
}

// A library is probed once until its file changes: the verdict comes from the cache.
TEST_F(CopiedHostTest, AVerdictIsTakenFromTheCacheUntilTheFileChanges) {
    const fs::path library = defaultFolder() / "libplain.so";
    fs::copy_file(ORVEX_PLAIN_LIBRARY, library);
    const fs::path loads = elsewhere() / "loads";
    const std::vector<std::pair<QString, QString>> env = {
        {"ORVEX_TEST_LOADS", QString::fromStdString(loads.string())}};
    const auto loadsSoFar = [&] { return lines(readFile(loads)).size(); };
    ASSERT_EQ(run({"invoke", "NO.ORVEX.TEST.plain"}, env).status, 0);
    EXPECT_EQ(loadsSoFar(), 2u);  // the probe's and the host's
    ASSERT_EQ(run({"invoke", "NO.ORVEX.TEST.plain"}, env).status, 0);
    EXPECT_EQ(loadsSoFar(), 3u);  // the host's alone
    fs::last_write_time(library, fs::last_write_time(library) + std::chrono::seconds(5));
    ASSERT_EQ(run({"invoke", "NO.ORVEX.TEST.plain"}, env).status, 0);
    EXPECT_EQ(loadsSoFar(), 5u);  // changed: probed again
    ASSERT_EQ(run({"--no-probe", "invoke", "NO.ORVEX.TEST.plain"}, env).status, 0);
    EXPECT_EQ(loadsSoFar(), 6u);
}

// A verdict file that is not one of ours, whatever is in its place: the host probes again,
// refuses what it must, and loads the rest.
TEST_F(CopiedHostTest, AVerdictThatIsNotOneIsIgnored) {
    const fs::path bad = defaultFolder() / "zz-bad.so";
    fs::copy_file(ORVEX_SEGFAULTS_LIBRARY, bad);
    ASSERT_EQ(run({"list"}).status, 0);
    fs::path verdict;
    for (const auto& entry : fs::directory_iterator(verdictFolder())) {
        if (readFile(entry.path()).find("SIGSEGV") != std::string::npos) {
            verdict = entry.path();
        }
    }
    ASSERT_FALSE(verdict.empty()) << "no verdict kept for the crashing library";
    const std::string good = readFile(verdict);
    const struct {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"truncated", [&] { std::ofstream(verdict) << good.substr(0, good.size() / 2); }},
        {"garbage",
         [&] {
             std::ofstream(verdict) << "\x7f"
                                       "ELF\1\1\1 and so on\n";
         }},
        {"another program's", [&] { std::ofstream(verdict) << "ok\n"; }},
        {"a line more",
         [&] { std::ofstream(verdict) << "orvex probe verdict 3\nok\nlimit 1\nok\n"; }},
        {"a folder",
         [&] {
             fs::remove(verdict);
             fs::create_directories(verdict / "inside");
         }},
        {"a verdict with a control character",
         [&] {
             std::ofstream(verdict)
                 << "orvex probe verdict 3\nloading it in a probe process \x1b[2J\nlimit 1\n";
         }},
    };
    for (const auto& c : cases) {
        fs::remove_all(verdict);
        c.spoil();
        const HostRun list = run({"list"});
        EXPECT_EQ(list.status, 0) << c.what << "\n" << list.err;
        EXPECT_THAT(lines(list.out), ElementsAreArray(methodNames)) << c.what;
        EXPECT_THAT(hostErrors(list.err), ElementsAre(HasSubstr("ended with SIGSEGV"))) << c.what;
        ASSERT_TRUE(fs::is_regular_file(verdict)) << c.what << ": not written anew";
        EXPECT_THAT(readFile(verdict), HasSubstr("SIGSEGV")) << c.what << ": not written anew";
    }
}

// Verdicts that someone else may change are not used: the folder, or a verdict, that anyone may
// write, is not read and not written, and said once; the host probes as if it had none.
TEST_F(CopiedHostTest, VerdictsOthersMayChangeAreNotUsed) {
    const fs::path bad = defaultFolder() / "zz-bad.so";
    fs::copy_file(ORVEX_SEGFAULTS_LIBRARY, bad);
    // A cache folder of the user's that others may read is made the user's alone.
    fs::create_directories(verdictFolder().parent_path());
    fs::permissions(verdictFolder().parent_path(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    ASSERT_EQ(run({"list"}).status, 0);
    EXPECT_EQ(fs::status(verdictFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(verdictFolder().parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    fs::path verdict;  // the crashing library's
    for (const auto& entry : fs::directory_iterator(verdictFolder())) {
        if (readFile(entry.path()).find("SIGSEGV") != std::string::npos) {
            verdict = entry.path();
        }
    }
    ASSERT_FALSE(verdict.empty());
    const struct {
        const char* what;
        fs::path opened;
        fs::perms writers;
        const char* says;
    } cases[] = {
        {"the cache folder", verdictFolder().parent_path(), fs::perms::others_write,
         "are not used: it can be written by anyone"},
        {"the verdicts' folder", verdictFolder(), fs::perms::others_write,
         "are not used: it can be written by anyone"},
        {"a verdict", verdict, fs::perms::others_write, "is not used: it can be written by anyone"},
        {"the verdicts' folder, by its group", verdictFolder(), fs::perms::group_write,
         "are not used: it can be written by its group"},
        {"a verdict, by its group", verdict, fs::perms::group_write,
         "is not used: it can be written by its group"},
    };
    for (const auto& c : cases) {
        std::ofstream(verdict) << "orvex probe verdict 3\nok\nlimit 1\n";  // planted: it passed
        fs::permissions(c.opened, c.writers, fs::perm_options::add);
        const HostRun list = run({"list"});
        fs::permissions(c.opened, c.writers, fs::perm_options::remove);
        EXPECT_EQ(list.status, 0) << c.what << "\n" << list.err;
        EXPECT_THAT(hostErrors(list.err),
                    ElementsAre(HasSubstr(c.says), HasSubstr("ended with SIGSEGV")))
            << c.what << "\n"
            << list.err;
    }
}

// What ORVEX_PROBE_SECONDS may be: a whole number of seconds from 1 to 600; anything else is one
// warning naming the variable, and the default holds.
TEST_F(CopiedHostTest, AProbeTimeLimitThatIsNoneIsSaidAndTheDefaultHolds) {
    fs::copy_file(ORVEX_PLAIN_LIBRARY, defaultFolder() / "libplain.so");
    for (const char* given : {"1e3", "4294967297", "601", "0", "-5", "10s", " 5", ""}) {
        fs::remove_all(verdictFolder());
        const HostRun list = run({"list"}, {{"ORVEX_PROBE_SECONDS", given}});
        EXPECT_EQ(list.status, 0) << given;
        EXPECT_THAT(hostErrors(list.err),
                    ElementsAre(AllOf(HasSubstr("ORVEX_PROBE_SECONDS is '"), HasSubstr(given),
                                      HasSubstr("the default, 10, is used"))))
            << given;
    }
    const HostRun list = run({"list"}, {{"ORVEX_PROBE_SECONDS", "600"}});
    EXPECT_THAT(hostErrors(list.err), ElementsAre()) << list.err;
}

// A time-out says nothing of the library: it is refused this time, and probed again the next.
TEST_F(CopiedHostTest, ATimeOutIsNotKept) {
    fs::copy_file(ORVEX_LOOPS_LIBRARY, defaultFolder() / "zz-loops.so");
    const HostRun first = run({"list"});  // within the fixture's 1 s
    EXPECT_THAT(hostErrors(first.err), ElementsAre(HasSubstr("did not end within 1 s")));
    for (const auto& entry : fs::directory_iterator(verdictFolder())) {
        EXPECT_THAT(readFile(entry.path()), Not(HasSubstr("did not end"))) << entry.path();
    }
    const HostRun again = run({"list"}, {{"ORVEX_PROBE_SECONDS", "2"}});
    EXPECT_THAT(hostErrors(again.err), ElementsAre(HasSubstr("did not end within 2 s")));
}

// New libraries are probed in one process, which starts again after one that ends it; what a
// library writes while it loads, however much, and a process it leaves running do not change
// its verdict, nor keep the host waiting.
TEST_F(CopiedHostTest, OneProbeForTheNewLibrariesWhateverTheyDo) {
    const fs::path loads = elsewhere() / "loads";
    const fs::path pids = elsewhere() / "pids";
    fs::copy_file(ORVEX_CHATTY_LIBRARY, defaultFolder() / "a-chatty.so");
    fs::copy_file(ORVEX_FORKS_LIBRARY, defaultFolder() / "b-forks.so");
    fs::copy_file(ORVEX_SEGFAULTS_LIBRARY, defaultFolder() / "c-segfaults.so");
    fs::copy_file(ORVEX_PLAIN_LIBRARY, defaultFolder() / "d-plain.so");
    const auto started = std::chrono::steady_clock::now();
    const HostRun list =
        run({"list"}, {{"ORVEX_TEST_LOADS", QString::fromStdString(loads.string())},
                       {"ORVEX_TEST_PIDS", QString::fromStdString(pids.string())}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_THAT(hostErrors(list.err), ElementsAre(HasSubstr("c-segfaults.so' is refused")));
    const auto listed = lines(list.out);
    for (const char* name :
         {"NO.ORVEX.TEST.chatty", "NO.ORVEX.TEST.forks", "NO.ORVEX.TEST.plain"}) {
        EXPECT_THAT(listed, Contains(name));
    }
    // Each loaded by the probe and then by the host; the crashing one by the probe alone, once
    // after the others and once first in a probe process of its own, before it is blamed.
    EXPECT_THAT(
        lines(readFile(loads)),
        ElementsAre("NO.ORVEX.TEST.chatty", "NO.ORVEX.TEST.forks", "NO.ORVEX.TEST.segfaults",
                    "NO.ORVEX.TEST.segfaults", "NO.ORVEX.TEST.plain", "NO.ORVEX.TEST.chatty",
                    "NO.ORVEX.TEST.forks", "NO.ORVEX.TEST.plain"));
    // The probe's helper process ended with it; the host's own is its business.
    const auto numbers = lines(readFile(pids));
    ASSERT_EQ(numbers.size(), 2u);
    // (Ended, it may stay a zombie where nothing reaps orphans.)
    const auto running = [](const std::string& pid) {
        const std::string stat = readFile("/proc/" + pid + "/stat");
        const std::size_t end = stat.rfind(')');
        return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
    };
    EXPECT_FALSE(running(numbers.front())) << "the probe's helper still runs";
    ::kill(std::stoi(numbers.back()), SIGKILL);
}

// The new libraries of every source of a start (the default folder, ORVEX_METHOD_PATH,
// --library) are probed in one process.
TEST_F(CopiedHostTest, OneProbeForTheNewLibrariesOfEverySource) {
    const fs::path loaders = elsewhere() / "loaders";
    fs::copy_file(ORVEX_PLAIN_LIBRARY, defaultFolder() / "libplain.so");
    fs::copy_file(ORVEX_EVENTS_LIBRARY, elsewhere() / "libevents.so");
    fs::copy_file(ORVEX_OTHER_LIBRARY, elsewhere() / "libother.so");
    const HostRun list =
        run({"--library", QString::fromStdString((elsewhere() / "libother.so").string()), "list"},
            {{"ORVEX_METHOD_PATH", QString::fromStdString((elsewhere() / "libevents.so").string())},
             {"ORVEX_TEST_LOADERS", QString::fromStdString(loaders.string())}});
    EXPECT_THAT(lines(list.out),
                AllOf(Contains("NO.ORVEX.TEST.plain"), Contains("NO.ORVEX.TEST.events"),
                      Contains("NO.ORVEX.TEST.other")))
        << list.err;
    const auto processes = lines(readFile(loaders));
    ASSERT_EQ(processes.size(), 6u);  // three loads in the probe, then three in the host
    EXPECT_THAT(processes, ElementsAre(processes[0], processes[0], processes[0], processes[3],
                                       processes[3], processes[3]));
    EXPECT_NE(processes[0], processes[3]);
}

// A verdict holds for the files the load brought in too: a library refused because the library
// it needs crashed is probed again once that one is replaced, and then loads.
TEST_F(CopiedHostTest, AVerdictNoLongerHoldsWhenWhatTheLoadNeededChanges) {
    fs::copy_file(ORVEX_NEEDS_DEP_LIBRARY, defaultFolder() / "libneeds_dep.so");
    const fs::path dependency = defaultFolder().parent_path() / "libprobe_dep.so";
    fs::copy_file(ORVEX_BAD_DEP, dependency);
    const HostRun refused = run({"list"});
    EXPECT_THAT(hostErrors(refused.err), ElementsAre(HasSubstr("ended with SIGSEGV")));
    const HostRun cached = run({"list"});
    EXPECT_THAT(hostErrors(cached.err), ElementsAre(HasSubstr("ended with SIGSEGV")));
    fs::remove(dependency);
    fs::copy_file(ORVEX_GOOD_DEP, dependency);
    const HostRun fixed = run({"list"});
    EXPECT_THAT(hostErrors(fixed.err), ElementsAre()) << fixed.err;
    EXPECT_THAT(lines(fixed.out), Contains("NO.ORVEX.TEST.needsDep"));
}

// Two libraries that need one library of ours: each verdict holds for it. A load that failed
// because it was missing keeps nothing; once it is there and crashes, both are refused; once it
// is good, both load; replaced by the crashing one again, both are probed again and refused.
TEST_F(CopiedHostTest, EveryVerdictHoldsForWhatItsLibraryNeeds) {
    fs::copy_file(ORVEX_NEEDS_DEP_LIBRARY, defaultFolder() / "libneeds_dep.so");
    fs::copy_file(ORVEX_NEEDS_DEP_TOO_LIBRARY, defaultFolder() / "libneeds_dep_too.so");
    const fs::path dependency = defaultFolder().parent_path() / "libprobe_dep.so";
    const HostRun missing = run({"list"});
    EXPECT_THAT(hostErrors(missing.err), ElementsAre(HasSubstr("libprobe_dep.so: cannot open"),
                                                     HasSubstr("libprobe_dep.so: cannot open")));
    const struct {
        const char* dependency;
        bool crashes;
    } steps[] = {{ORVEX_BAD_DEP, true}, {ORVEX_GOOD_DEP, false}, {ORVEX_BAD_DEP, true}};
    for (const auto& step : steps) {
        fs::remove(dependency);
        fs::copy_file(step.dependency, dependency);
        const HostRun list = run({"list"});
        EXPECT_EQ(list.status, 0) << list.err;
        if (step.crashes) {
            EXPECT_THAT(hostErrors(list.err), ElementsAre(HasSubstr("ended with SIGSEGV"),
                                                          HasSubstr("ended with SIGSEGV")));
        } else {
            EXPECT_THAT(hostErrors(list.err), ElementsAre()) << list.err;
            EXPECT_THAT(lines(list.out), AllOf(Contains("NO.ORVEX.TEST.needsDep"),
                                               Contains("NO.ORVEX.TEST.needsDepToo")));
        }
    }
}

// A path that holds a line of the probe's own ("\nreturned 0\n") is a path and nothing more: the
// library under it, whose dependency crashes, is refused, and then so from its verdict.
TEST_F(CopiedHostTest, APathIsNeverALineOfTheProbes) {
    const fs::path folder = elsewhere() / "x\nreturned 0\nneed 0 y";
    fs::create_directories(folder / "plugins");
    fs::copy_file(ORVEX_NEEDS_DEP_LIBRARY, folder / "plugins" / "libneeds_dep.so");
    fs::copy_file(ORVEX_BAD_DEP, folder / "libprobe_dep.so");
    for (const char* attempt : {"probed", "from its verdict"}) {
        const HostRun list = run(
            {"--library", QString::fromStdString((folder / "plugins" / "libneeds_dep.so").string()),
             "list"});
        EXPECT_EQ(list.status, 3) << attempt;
        EXPECT_THAT(hostErrors(list.err), ElementsAre(HasSubstr("ended with SIGSEGV"))) << attempt;
    }
}

// A pass holds under time limits as long as the one it was made under: a library that takes
// 1.5 s to load passes under 3 s, and is probed again, and refused, under 1 s.
TEST_F(CopiedHostTest, APassHoldsOnlyUnderLimitsAsLongAsItsOwn) {
    fs::copy_file(ORVEX_SLOW_LIBRARY, defaultFolder() / "libslow.so");
    const HostRun passed = run({"list"}, {{"ORVEX_PROBE_SECONDS", "3"}});
    EXPECT_THAT(hostErrors(passed.err), ElementsAre()) << passed.err;
    EXPECT_THAT(lines(passed.out), Contains("NO.ORVEX.TEST.slow"));
    const HostRun shorter = run({"list"}, {{"ORVEX_PROBE_SECONDS", "1"}});
    EXPECT_THAT(hostErrors(shorter.err), ElementsAre(HasSubstr("did not end within 1 s")));
}

// The probe ends with its host (killed while a load never returns); and a fault signal that
// another process sends it is no verdict on the library.
TEST_F(CopiedHostTest, TheProbeEndsWithItsHostAndASignalFromOutsideIsNoVerdict) {
    fs::copy_file(ORVEX_LOOPS_LIBRARY, defaultFolder() / "zz-loops.so");
    const fs::path loaders = elsewhere() / "loaders";
    QProcessEnvironment environment = environmentWithoutDisplay();
    environment.insert("XDG_CACHE_HOME", QString::fromStdString(
                                             verdictFolder().parent_path().parent_path().string()));
    environment.insert("ORVEX_PROBE_SECONDS", "600");
    environment.insert("ORVEX_TEST_LOADERS", QString::fromStdString(loaders.string()));
    // A killed host cannot remove its temporary files: they stay in the test's folder.
    environment.insert("TMPDIR", QString::fromStdString(elsewhere().string()));
    // The probe's number, once its load of the library has started.
    const auto probeOf = [&](QProcess& host, std::size_t nth) {
        host.setProcessEnvironment(environment);
        host.start(QString::fromStdString(hostFile().string()), {"list"});
        for (int i = 0; i < 1000 && lines(readFile(loaders)).size() < nth; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto numbers = lines(readFile(loaders));
        return numbers.size() >= nth ? std::stoi(numbers[nth - 1]) : -1;
    };
    const auto running = [](int pid) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t end = stat.rfind(')');
        return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
    };
    {
        QProcess host;
        const int probe = probeOf(host, 1);
        ASSERT_GT(probe, 0);
        host.kill();
        host.waitForFinished();
        for (int i = 0; i < 500 && running(probe); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(running(probe)) << "the probe outlived its host";
    }
    {
        QProcess host;
        const int probe = probeOf(host, 2);
        ASSERT_GT(probe, 0);
        ::kill(probe, SIGSEGV);
        ASSERT_TRUE(host.waitForFinished(30000));
        EXPECT_THAT(host.readAllStandardError().toStdString(), HasSubstr("ended with SIGSEGV"));
    }
    const HostRun again = run({"list"});  // probed again, under the fixture's 1 s
    EXPECT_THAT(hostErrors(again.err), ElementsAre(HasSubstr("did not end within 1 s")));
}

// Where no probe can start (here the host's own file is gone, so it cannot be started again),
// the host says so before it loads the library: the line is there even when the library then
// takes the host with it.
TEST_F(CopiedHostTest, AProbeThatCannotStartIsSaidBeforeTheLoad) {
    QProcessEnvironment environment = environmentWithoutDisplay();
    environment.insert("XDG_CACHE_HOME", QString::fromStdString(
                                             verdictFolder().parent_path().parent_path().string()));
    environment.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") +
                                           ":handle_segv=0:handle_abort=0:detect_leaks=0");
    QProcess host;
    host.setProcessEnvironment(environment);
    host.start(QString::fromStdString(hostFile().string()), {"--no-default-libraries", "shell"});
    ASSERT_TRUE(host.waitForStarted());
    fs::remove(hostFile());
    host.write(QByteArray("load ") + ORVEX_SEGFAULTS_LIBRARY + "\n");
    host.closeWriteChannel();
    ASSERT_TRUE(host.waitForFinished(60000));
    EXPECT_EQ(host.exitStatus(), QProcess::CrashExit);
    EXPECT_THAT(host.readAllStandardError().toStdString(),
                HasSubstr("no probe process could load '" + std::string(ORVEX_SEGFAULTS_LIBRARY)));
}

// --forget-probes, with a command or alone: every library is probed again.
TEST_F(CopiedHostTest, ForgottenVerdictsAreProbedAgain) {
    const fs::path loads = elsewhere() / "loads";
    fs::copy_file(ORVEX_PLAIN_LIBRARY, defaultFolder() / "libplain.so");
    const std::vector<std::pair<QString, QString>> env = {
        {"ORVEX_TEST_LOADS", QString::fromStdString(loads.string())}};
    ASSERT_EQ(run({"list"}, env).status, 0);
    ASSERT_EQ(run({"list"}, env).status, 0);
    EXPECT_EQ(lines(readFile(loads)).size(), 3u);
    const HostRun forgot = run({"--forget-probes", "list"}, env);
    EXPECT_EQ(forgot.status, 0) << forgot.err;
    EXPECT_EQ(lines(readFile(loads)).size(), 5u);
    const HostRun alone = run({"--forget-probes"}, env);  // and nothing else
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.out, "");
    ASSERT_EQ(run({"list"}, env).status, 0);
    EXPECT_EQ(lines(readFile(loads)).size(), 7u);
}

// Started through the dynamic loader, the host probes with its own program (through the same
// loader), not with the loader alone: every verdict is a true one.
TEST_F(CopiedHostTest, StartedThroughTheDynamicLoaderItProbesWithItself) {
    const char* const loader = "/lib64/ld-linux-x86-64.so.2";
    if (!fs::exists(loader)) {
        GTEST_SKIP() << "no " << loader;
    }
    const HostRun through = run({"list"}, {}, loader);
    EXPECT_EQ(through.status, 0) << through.err;
    EXPECT_THAT(lines(through.out), ElementsAreArray(methodNames)) << through.err;
    const HostRun direct = run({"list"});
    EXPECT_THAT(lines(direct.out), ElementsAreArray(methodNames)) << direct.err;
}

// A library linked without the tools library it calls: the symbol it misses as C++ writes it,
// and the library that has it.
TEST(LinuxHostTest, AMissingSymbolOfOursNamesTheLibraryThatHasIt) {
    const HostRun run = runHost({"--library", ORVEX_NEEDS_TOOLS_LIBRARY, "list"});
    EXPECT_EQ(run.status, 3);
    EXPECT_THAT(hostErrors(run.err),
                ElementsAre(AllOf(HasSubstr("undefined symbol: KStrCvt::toStr("),
                                  HasSubstr("(it is in Orvex::tools: link the library with it, "
                                            "-lorvex_tools)"))));
}

// A library that registers nothing loads, and says so: it is most likely not what was meant.
TEST(LinuxHostTest, ALibraryThatRegistersNothingIsOneWarning) {
    const std::string empty = ORVEX_EMPTY_LIBRARY;
    const struct {
        QStringList args;
        std::vector<std::pair<QString, QString>> env;
        std::string warning;
    } cases[] = {
        {{"--library", ORVEX_EMPTY_LIBRARY, "list"},
         {},
         "orvex-host: warning: method library '" + empty + "' registered no methods"},
        {{"list"},
         {{"ORVEX_METHOD_PATH", ORVEX_EMPTY_LIBRARY}},
         "orvex-host: warning: method library '" + empty +
             "' registered no methods (found through ORVEX_METHOD_PATH)"},
    };
    for (const auto& c : cases) {
        const HostRun run = runHost(c.args, {}, c.env);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(lines(run.out), ElementsAreArray(methodNames));
        EXPECT_THAT(hostErrors(run.err), ElementsAre(c.warning));
    }
}

// A folder's libraries load in the order of their names, not in the order the folder lists
// them: two libraries named so that the folder lists them the other way round.
TEST(LinuxHostTest, AFoldersLibrariesLoadInNameOrder) {
    const ScratchFolder scratch("name-order");
    const fs::path dir = scratch.path() / "libraries";
    std::optional<std::pair<std::string, std::string>> names;  // first, second by name
    // Made in either order: a file system that lists by hash has some pair out of name order,
    // one that lists in the order of making has the pair made the other way round.
    for (char first = 'a'; first <= 'z' && !names; ++first) {
        for (const bool secondMadeFirst : {false, true}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
            const std::string a = std::string(1, first) + "-plain.so";
            const std::string b = std::string(1, static_cast<char>(first + 1)) + "-events.so";
            if (secondMadeFirst) {
                fs::copy_file(ORVEX_EVENTS_LIBRARY, dir / b);
            }
            fs::copy_file(ORVEX_PLAIN_LIBRARY, dir / a);
            if (!secondMadeFirst) {
                fs::copy_file(ORVEX_EVENTS_LIBRARY, dir / b);
            }
            if (fs::directory_iterator(dir)->path().filename() == b) {
                names.emplace(a, b);  // the folder lists the second name first
                break;
            }
        }
    }
    ASSERT_TRUE(names) << "no pair of names that this file system lists out of order";
    const HostRun run = runHost(
        {"--no-default-libraries", "--library", QString::fromStdString(dir.string()), "list"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "NO.ORVEX.TEST.plain\nNO.ORVEX.TEST.events\n") << names->first;
}

// Where libraries come from: the default folder, ORVEX_METHOD_PATH, then --library; folders load
// every library in them in name order, and a library reached twice is loaded once.
TEST(LinuxHostTest, LibrariesAreFoundAsAPluginHostFindsThem) {
    const ScratchFolder scratch("discovery");
    const fs::path dir = scratch.path();
    fs::create_directories(dir / "folder");
    fs::copy_file(ORVEX_CLASH_LIBRARY, dir / "clash.so");  // never loaded: only the folder is named
    fs::copy_file(ORVEX_OTHER_LIBRARY, dir / "folder" / "b-other.so");
    std::ofstream(dir / "folder" / "notes.txt") << "not a library\n";
    const std::string methods = ORVEX_METHODS_LIBRARY;
    std::vector<std::string> andOther = methodNames;
    andOther.push_back("NO.ORVEX.TEST.other");
    const struct {
        const char* what;
        QStringList args;
        std::vector<std::pair<QString, QString>> env;
        std::vector<std::string> listed;
        int status;  // 1 when the other library's method fails to be destroyed at the end
    } cases[] = {
        {"the default folder", {"list"}, {}, methodNames, 0},
        {"ORVEX_METHOD_PATH after it, empty and missing entries skipped",
         {"list"},
         {{"ORVEX_METHOD_PATH", ":" + QString::fromStdString((dir / "missing").string()) +
                                    "::" + QString::fromStdString((dir / "folder").string())}},
         andOther,
         1},
        {"the same library twice, by other paths",
         {"--library", QString::fromStdString(methods), "--library",
          QString::fromStdString(fs::path(methods).parent_path().string() + "/../orvex/" +
                                 fs::path(methods).filename().string()),
          "list"},
         {},
         methodNames,
         0},
        {"only what --library names",
         {"--no-default-libraries", "--library", QString::fromStdString((dir / "folder").string()),
          "list"},
         {{"ORVEX_METHOD_PATH", QString::fromStdString(methods)}},
         {"NO.ORVEX.TEST.other"},
         1},
    };
    for (const auto& c : cases) {
        const HostRun run = runHost(c.args, {}, c.env);
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.err;
        EXPECT_THAT(lines(run.out), ElementsAreArray(c.listed)) << c.what;
    }
}

class HostExecuteDocTest : public ::testing::Test {
protected:
    void SetUp() override { record_ = dir_ / "record"; }

    std::vector<std::pair<QString, QString>> env() const {
        return {{"ORVEX_RECORD", QString::fromStdString(record_.string())},
                {"ORVEX_OPEN_COMMAND", ORVEX_RECORDER}};
    }

    const ScratchFolder scratch_{"host-exec"};
    const fs::path dir_ = scratch_.path();
    fs::path record_;
};

TEST_F(HostExecuteDocTest, StartsTheNamedApplicationWithTheDocument) {
    const std::string document = "My \"report\"; $(touch " + (dir_ / "MARKER").string() + ").odt";
    const HostRun run = runHost(
        {"invoke", "NO.ORVEX.ZEL.executeDoc", "--text", QString("application=") + ORVEX_RECORDER,
         "--text", QString::fromStdString("document=" + document)},
        {}, env());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    const auto recording = waitForRecording(record_);
    ASSERT_TRUE(recording);
    EXPECT_THAT(recording->arguments, ElementsAre(document));
    EXPECT_FALSE(fs::exists(dir_ / "MARKER"));
}

TEST_F(HostExecuteDocTest, OpensTheDocumentWhenNoApplicationIsNamed) {
    const HostRun run = runHost({"invoke", "NO.ORVEX.ZEL.executeDoc", "--text",
                                 "document=Bl\u00e5b\u00e6rsyltet\u00f8y.odt"},
                                {}, env());
    EXPECT_EQ(run.status, 0);
    const auto recording = waitForRecording(record_);
    ASSERT_TRUE(recording);
    EXPECT_THAT(recording->arguments, ElementsAre("Bl\xc3\xa5"
                                                  "b\xc3\xa6rsyltet\xc3\xb8y.odt"));
}

TEST_F(HostExecuteDocTest, FailureToStartIsTheToolsLineAndANormalReturn) {
    const HostRun run = runHost({"invoke", "NO.ORVEX.ZEL.executeDoc", "--text",
                                 "application=/nonexistent/app", "--text", "document=doc"},
                                {}, env());
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.err, HasSubstr("orvex-tools: cannot start '/nonexistent/app'"));
    EXPECT_THAT(hostErrors(run.err), ::testing::IsEmpty());
}

}  // namespace
