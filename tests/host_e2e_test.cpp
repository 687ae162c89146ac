// orvex-host as a real process, against the real method library.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <limits>

#include "expected_methods.h"
#include "orvex/KVersion.h"
#include "support/files.h"
#include "support/host_output.h"
#include "support/host_run.h"

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

// The order of these names matters: the tests compare them with the output of list element by
// element, so a method that moves in the library's registration order fails them even when the set
// of names is unchanged.
const std::vector<std::string>& methodNames = expectedMethods;
// What the methods write on standard error: the constructors' lines, then the destructors'.
const std::vector<std::string> lifeCycle = [] {
    // The constructors' lines must come first, because the tests that use the joined list compare
    // the whole of standard error with it in order. One extra or missing line fails them.
    std::vector<std::string> all = expectedConstructorLines;
    all.insert(all.end(), expectedDestructorLines.begin(), expectedDestructorLines.end());
    return all;
}();

TEST(HostTest, ListPrintsTheNamesInOrderAndTheLifeCycleOnStandardError) {
    const HostRun run = runHost({"list"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(lines(run.out), ElementsAreArray(methodNames));
    // list invokes nothing, yet each method is still constructed and destroyed, so both halves of
    // the life cycle appear.
    EXPECT_THAT(lines(run.err), ElementsAreArray(lifeCycle));
}

TEST(HostTest, InvokePrintsTheResult) {
    // The smallest integer, as long is on this platform (64 bits on Linux, 32 on Windows).
    const QString longMin = QString::number(std::numeric_limits<long>::min());
    const struct {
        QStringList args;
        std::string out;
    } cases[] = {
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--int", "age=42"}, "result: 42\n"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--int", "age=" + longMin},
         "result: " + longMin.toStdString() + "\n"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--text", "age=forty \"two\""},
         "result: \"forty \\\"two\\\"\"\n"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--text", "age=Bl\u00e5b\u00e6r"},
         "result: \"Bl\xc3\xa5"
         "b\xc3\xa6r\"\n"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--text", "age=\ufeffBOM"},
         "result: \"\xef\xbb\xbf"
         "BOM\"\n"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--no-instance"}, "result: -1\n"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--real", "age=41.5"}, "result: 41.5\n"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--real", "age=3"}, "result: 3.0\n"},
        {{"invoke", "NO.ORVEX.ZEL.getAge"}, ""},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--text", "other=1"}, ""},
        {{"invoke", "NO.ORVEX.ZEL.myPrint"}, "Zel's magnificent print function!\n"},
        {{"invoke", "NO.ORVEX.QIM.UtilExpl", "--no-instance"}, "Heia QIM\n"},
        {{"invoke", "NO.ORVEX.ZEL.executeDoc", "--no-instance"}, ""},
    };
    for (const auto& c : cases) {
        const HostRun run = runHost(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(run.status, 0) << what;
        EXPECT_EQ(run.out, c.out) << what;
        // Invoking one method still creates and destroys them all, so standard error is the same
        // full life cycle in each case, whatever the arguments.
        EXPECT_THAT(lines(run.err), ElementsAreArray(lifeCycle)) << what;
    }
}

TEST(HostTest, UserErrorsEndInOneLineAndTheirStatus) {
    // message is looked for as a substring, so a row may hold just the part that matters, and the
    // unknown method NO.ORVEX.ZEL.nothing has two rows for two parts of one message. The numeric
    // rows sit outside the type's range: 99999999999999999999 has 20 digits, while a 64-bit long
    // ends near 9.2e18, and 1e-400 is below the smallest positive double, so it is refused rather
    // than rounded to 0.
    const struct {
        QStringList args;
        int status;
        const char* message;
    } cases[] = {
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"list", "extra"}, 2, "'list' takes no arguments"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "extra"}, 2, "'invoke' takes one METHOD"},
        // Every message in the host's own words; a near miss names what was meant.
        {{"--bogus", "list"}, 2, "orvex-host: unknown option --bogus (see --help)"},
        {{"-bogus", "list"}, 2, "orvex-host: unknown option -bogus (see --help)"},
        {{"--lon", "list"}, 2, "orvex-host: unknown option --lon; did you mean --long?"},
        {{"--long=yes", "list"}, 2, "orvex-host: --long takes no value (see --help)"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--list"},
         2,
         "orvex-host: unknown option --list (see --help)"},  // two edits from --int: too far
        {{"list", "--library"}, 2, "orvex-host: --library needs PATH (see --help)"},
        {{"lst"}, 2, "orvex-host: unknown command 'lst'; did you mean list?"},
        {{"invoke", "NO.ORVEX.ZEL.getage"},
         2,
         "orvex-host: unknown method 'NO.ORVEX.ZEL.getage'; did you mean NO.ORVEX.ZEL.getAge?"},
        {{"invoke", "NO.ORVEX.ZEL.gtAeg"},
         2,
         "orvex-host: unknown method 'NO.ORVEX.ZEL.gtAeg'; did you mean NO.ORVEX.ZEL.getAge?"},
        {{"invoke"}, 2, "'invoke' needs a METHOD"},
        {{"invoke", "NO.ORVEX.ZEL.nothing"}, 2, "unknown method 'NO.ORVEX.ZEL.nothing'"},
        {{"invoke", "NO.ORVEX.ZEL.nothing"}, 2, "'NO.ORVEX.ZEL.nothing' (see 'list')"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--int", "age=12x"}, 2, "'12x' is not an integer"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--int", "age=99999999999999999999"},
         2,
         "not an integer in the range of long"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--int", "age"},
         2,
         "--int needs NAME=INTEGER, not 'age'"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--text", "=x"}, 2, "--text: '' is not a value name"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--real", "x=1e-400"},
         2,
         "--real x: '1e-400' is not a finite real number in the range of double"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--int", "age=1", "--text", "age=x"},
         2,
         "the value 'age' is given twice"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--no-instance", "--int", "age=1"},
         2,
         "--no-instance cannot be combined"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--text"},
         2,
         "orvex-host: --text needs NAME=VALUE (see --help)"},
        {{"list", "--int", "a=1"}, 2, "--int belongs to invoke"},
        {{"invoke", "NO.ORVEX.ZEL.getAge", "--real", "age=inf"},
         2,
         "--real age: 'inf' is not a finite real number"},
        {{"--library", "/nonexistent/lib.so", "list"},
         3,
         "cannot load method library '/nonexistent/lib.so'"},
    };
    for (const auto& c : cases) {
        const HostRun run = runHost(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(run.status, c.status) << what;
        const auto errors = hostErrors(run.err);
        // This has to be an ASSERT, since front() on an empty vector is undefined. It leaves the
        // test at once, so the cases after a failing one are not run.
        ASSERT_EQ(errors.size(), 1u) << what << "\n" << run.err;
        EXPECT_THAT(errors.front(), HasSubstr(c.message)) << what;
        // A failed command leaves standard output empty, so a caller that captures it never takes
        // part of an error for a result.
        EXPECT_EQ(run.out, "") << what;
    }
}

TEST(HostTest, FailedRegistrationEndsWithStatusThreeAndCreatesNoLaterMethods) {
    // The clash library has to come first, so that it holds NO.ORVEX.XR.helloDialog when the
    // methods library tries to register the same name. Without the default libraries, the two
    // given here are the only ones that can meet.
    const HostRun run = runHost({"--no-default-libraries", "--library", ORVEX_CLASH_LIBRARY,
                                 "--library", ORVEX_METHODS_LIBRARY, "list"});
    EXPECT_EQ(run.status, 3);
    const auto errors = hostErrors(run.err);
    ASSERT_EQ(errors.size(), 1u) << run.err;
    EXPECT_THAT(errors.front(), HasSubstr(ORVEX_METHODS_LIBRARY));
    // The library that holds the name is named too.
    EXPECT_THAT(errors.front(),
                HasSubstr("\"NO.ORVEX.XR.helloDialog\": the name is already registered by '" +
                          std::string(ORVEX_CLASH_LIBRARY) + "'"));
    // Registration stops at the clash. ExecuteDoc comes before helloDialog and has been
    // constructed by then; myPrint and UtilExpl come after it and must leave no trace on standard
    // error.
    EXPECT_THAT(run.err, HasSubstr("ExecuteDoc constructor."));
    EXPECT_THAT(run.err, Not(HasSubstr("myPrint")));
    EXPECT_THAT(run.err, Not(HasSubstr("UtilExpl")));
    EXPECT_EQ(run.out, "");
}

TEST(HostTest, AMethodThatFailsToBeDestroyedIsOneLineAndTheOthersAreDestroyed) {
    const HostRun run = runHost({"--no-default-libraries", "--library", ORVEX_OTHER_LIBRARY,
                                 "--library", ORVEX_METHODS_LIBRARY, "list"});
    // The listing itself succeeds and is printed in full; the status is 1 only because of the
    // failure while the methods are destroyed.
    EXPECT_EQ(run.status, 1);
    // Methods are listed in the order their libraries are given, so the other library's one name
    // precedes those of the methods library.
    std::vector<std::string> listed = {"NO.ORVEX.TEST.other"};
    listed.insert(listed.end(), methodNames.begin(), methodNames.end());
    EXPECT_THAT(lines(run.out), ElementsAreArray(listed));
    // hostErrors picks out the host's own messages, so the lines the constructors and destructors
    // write to the same stream don't count here.
    EXPECT_THAT(hostErrors(run.err),
                ElementsAre("orvex-host: destroying method \"NO.ORVEX.TEST.other\" failed: the "
                            "test method cannot let go"));
    EXPECT_THAT(run.err, HasSubstr("myPrint destructor.\nUtilExpl destructor.\n"));
}

TEST(HostTest, ListLongNamesTheLibraryOfEachMethod) {
    const HostRun run = runHost({"--no-default-libraries", "--library", ORVEX_METHODS_LIBRARY,
                                 "--library", ORVEX_OTHER_LIBRARY, "list", "--long"});
    std::vector<std::string> expected;
    for (const std::string& name : methodNames) {
        // The name column is 25 characters wide: NO.ORVEX.ZEL.getAge has 19, so 6 spaces follow. A
        // name longer than 25 would make the unsigned subtraction wrap, and the string constructor
        // would throw, so the width here must grow together with the host's.
        expected.push_back(name + std::string(25 - name.size(), ' ') + ORVEX_METHODS_LIBRARY);
    }
    expected.push_back("NO.ORVEX.TEST.other      " + std::string(ORVEX_OTHER_LIBRARY));
    EXPECT_THAT(lines(run.out), ElementsAreArray(expected));
}

// A library the shell's load names, whose registrations fail part-way: the line fails, a second
// load of it fails alike (not "loaded" in silence), and list --long shows it once.
TEST(HostTest, AFailedLoadFailsAgainAndIsListedOnce) {
    const std::string clash = ORVEX_CLASH_LIBRARY;
    const std::string methods = ORVEX_METHODS_LIBRARY;
    const HostRun run =
        runHost({"--no-default-libraries", "shell"},
                "load " + clash + "\nload " + methods + "\nload " + methods + "\nlist --long\n");
    EXPECT_EQ(run.status, 3);
    const std::string why = "method library '" + methods +
                            "' failed while registering its methods: cannot register method "
                            "\"NO.ORVEX.XR.helloDialog\": the name is already registered by '" +
                            clash + "'";
    EXPECT_THAT(hostErrors(run.err),
                ElementsAre("orvex-host: line 2: " + why, "orvex-host: line 3: " + why));
    const auto column = [](const std::string& first) {
        return first + std::string(25 - first.size(), ' ');
    };
    // executeDoc and getAge were registered before the clash and stay listed under the methods
    // library. The failed load adds one row with the reason where a path would stand, though it
    // was tried twice.
    EXPECT_THAT(lines(run.out), ElementsAre(column("NO.ORVEX.XR.helloDialog") + clash,
                                            column("NO.ORVEX.ZEL.executeDoc") + methods,
                                            column("NO.ORVEX.ZEL.getAge") + methods,
                                            column("(load failed)") + why));
}

// What the kernel says of the test libraries built for the interface versions around its own.
std::string kernelRuns() {
    // For a kernel at 4.2 this gives "4.0 to 4.2": minor versions from 0 up to its own, within one
    // major version.
    const std::string major = std::to_string(ORVEX_KERNEL_VERSION_MAJOR);
    return major + ".0 to " + major + "." + std::to_string(ORVEX_KERNEL_VERSION_MINOR);
}
// Only the major version differs from the kernel's; the minor is taken as equal. With a kernel at
// 4.2, builtFor(3) gives "it was built for kernel interface 3.2, and this kernel runs 4.0 to 4.2".
std::string builtFor(int major) {
    return "it was built for kernel interface " + std::to_string(major) + "." +
           std::to_string(ORVEX_KERNEL_VERSION_MINOR) + ", and this kernel runs " + kernelRuns();
}
std::string pastRefusal() {
#ifdef _WIN32
    // The DLL's name carries no version: its registrars say what they were built for.
    return builtFor(ORVEX_KERNEL_VERSION_MAJOR - 1);
#else
    // Refused before it is loaded: it needs the previous kernel file, which would come with it.
    const std::string so = "liborvex_kernel.so.";
    // The number in the kernel's file name is one less than its major version. For major 4 this
    // kernel is liborvex_kernel.so.3, and a library of the previous major version needs
    // liborvex_kernel.so.2.
    return "it was built for another kernel interface (it needs " + so +
           std::to_string(ORVEX_KERNEL_VERSION_MAJOR - 2) + "), and this kernel, " + so +
           std::to_string(ORVEX_KERNEL_VERSION_MAJOR - 1) + ", runs " + kernelRuns();
#endif
}

TEST(HostTest, ALibraryForAnotherKernelVersionIsRefusedWhole) {
    const struct {
        const char* library;
        std::string refusal;
    } cases[] = {
        {ORVEX_FUTURE_LIBRARY, builtFor(ORVEX_KERNEL_VERSION_MAJOR + 1)},
        {ORVEX_PAST_LIBRARY, pastRefusal()},
#ifdef ORVEX_PAST_HERE_LIBRARY
        // Where "past" is refused for its kernel file: one of the previous version that needs
        // this kernel's, refused by its registrars.
        {ORVEX_PAST_HERE_LIBRARY, builtFor(ORVEX_KERNEL_VERSION_MAJOR - 1)},
#endif
    };
    for (const auto& c : cases) {
        const HostRun run = runHost({"--library", c.library, "list"});
        EXPECT_EQ(run.status, 3) << c.library;
        // One message must hold both the library's path and the reason; two messages with one part
        // each would not pass.
        EXPECT_THAT(hostErrors(run.err),
                    ElementsAre(AllOf(HasSubstr(c.library), HasSubstr(c.refusal))));
        // The default libraries are not switched off here, yet nothing is listed: one refused
        // library ends the command before any output.
        EXPECT_EQ(run.out, "") << c.library;
    }
}

TEST(HostTest, HelpAndVersion) {
    const HostRun help = runHost({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage:"));
    EXPECT_THAT(help.out, HasSubstr("Exit status:"));
    // The newline and two spaces tie each term to the start of its own help line, and the space
    // after it to its end, so a mention in running text does not count.
    for (const char* item : {"\n  --library PATH ", "\n  --real NAME=NUMBER ", "\n  --no-instance ",
                             "\n  real NAME NUMBER ", "\n  load PATH ", "\n  quit "}) {
        EXPECT_THAT(help.out, HasSubstr(item));
    }
    // Constructors write to standard error, so an empty stream also shows that --help creates no
    // methods.
    EXPECT_EQ(help.err, "");

    // The manual page has the sections of man-pages(7), in its order, and every term --help lists.
    const HostRun man = runHost({"--man"}, {}, {{"SOURCE_DATE_EPOCH", "1798000000"}});
    EXPECT_EQ(man.status, 0);
    std::vector<std::string> sections;
    for (const std::string& line : lines(man.out)) {
        // Dropping the four characters of ".SH " leaves the bare title, so ".SH EXIT STATUS"
        // becomes "EXIT STATUS".
        if (line.starts_with(".SH ")) {
            sections.push_back(line.substr(4));
        }
    }
    EXPECT_THAT(sections, ElementsAre("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS",
                                      "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES"));
    // SOURCE_DATE_EPOCH, set for this run, fixes the date in the page header. Without it the
    // expected text could not be a constant.
    EXPECT_THAT(man.out, HasSubstr(".TH ORVEX-HOST 1 \"2026-12-23\""));
    // The page is roff source, where a literal hyphen is written \-, so the option has to be
    // looked for in that form.
    for (const char* term : {"ORVEX_METHOD_PATH", "real NAME NUMBER", "no\\-instance", "quit"}) {
        EXPECT_THAT(man.out, HasSubstr(term));
    }
    const HostRun version = runHost({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_THAT(version.out, ::testing::StartsWith("orvex-host "));
}

TEST(HostTest, ShellRunsAScriptWithOneInstanceAndGoesOnAfterBadLines) {
    const std::string script =
        "# a session\n"
        "list\n"
        "\n"
        "int age 42\n"
        "invoke NO.ORVEX.ZEL.getAge\n"
        "text age \"forty\\ntwo\"\n"
        "invoke NO.ORVEX.ZEL.getAge\n"
        "noinstance\n"
        "invoke NO.ORVEX.ZEL.getAge\n"
        "instance\n"
        "unset age\n"
        "invoke NO.ORVEX.ZEL.getAge\n"
        "frobnicate\n"
        "int age x\n"
        "invoke NO.ORVEX.ZEL.myPrint\n"
        "text name Bl\xc3\xa5 b\xc3\xa6r\n"
        "values\n"
        "invoke NO.ORVEX.QIM.UtilExpl\n"
        "quit\n"
        "invoke NO.ORVEX.ZEL.myPrint\n";
    // Values last from line to line, and text age replaces int age, where the command line would
    // refuse the name as given twice. The getAge after unset prints nothing, so it has no entry in
    // the expected output. The myPrint after quit must not run, which is why its text is expected
    // once.
    const HostRun run = runHost({"shell"}, script);
    EXPECT_EQ(run.status, 2);  // the first failed line was a usage error
    std::vector<std::string> expected = methodNames;
    for (const char* line :
         {"result: 42", "result: \"forty\\ntwo\"", "result: -1",
          "Zel's magnificent print function!", "name=\"Bl\xc3\xa5 b\xc3\xa6r\"", "Heia QIM"}) {
        expected.emplace_back(line);
    }
    EXPECT_THAT(lines(run.out), ElementsAreArray(expected));
    EXPECT_THAT(hostErrors(run.err),
                ElementsAre("orvex-host: line 13: unknown command 'frobnicate' (see 'help')",
                            "orvex-host: line 14: 'x' is not an integer in the range of long"));
    EXPECT_THAT(run.err, HasSubstr("UtilExpl destructor."));
}

TEST(HostTest, ShellStatusIsZeroWhenEveryLineSucceedsAndInputEndsWithoutNewline) {
    const HostRun run = runHost({"shell"}, "invoke NO.ORVEX.ZEL.myPrint");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Zel's magnificent print function!\n");
}

// The shell's status is that of its first failed line, each kind with its own.
TEST(HostTest, ShellStatusIsThatOfTheFirstFailedLine) {
    // The pairs of failing lines tell the first status from the last, the highest and the lowest:
    // 1 then 2 ends with 1, 2 then 1 ends with 2, and 3 then 2 ends with 3.
    const struct {
        const char* input;
        int status;
    } cases[] = {
        {"invoke NO.ORVEX.ZEL.myPrint\n", 0},
#ifndef _WIN32
        // Without a display (on Windows the window would be shown).
        {"invoke NO.ORVEX.XR.helloDialog\ninvoke NO.ORVEX.TEST.none\n", 1},
        {"invoke NO.ORVEX.TEST.none\ninvoke NO.ORVEX.XR.helloDialog\n", 2},
#endif
        {"int age x\n", 2},
        {"load /nonexistent/x\ninvoke NO.ORVEX.TEST.none\n", 3},
    };
    for (const auto& c : cases) {
        const HostRun run = runHost({"shell"}, c.input);
        EXPECT_EQ(run.status, c.status) << c.input << run.err;
    }
}

// Each answer is written once the lines read with it have run, before the host waits for more
// input: a program that drives the shell has the answer before it sends the next line.
TEST(HostTest, ShellAnswersBeforeTheInputEnds) {
    // The process is driven directly because runHost takes the whole input beforehand and returns
    // with the exit status, so it could not show when an answer arrives.
    QProcess host;
    host.setProcessEnvironment(environmentWithoutDisplay());
    host.start(ORVEX_HOST, {"shell"});
    ASSERT_TRUE(host.waitForStarted());
    for (const char* age : {"42", "7"}) {
        host.write(("int age " + std::string(age) + "\ninvoke NO.ORVEX.ZEL.getAge\n").c_str());
        // A fresh buffer for each round keeps the first answer from satisfying the second.
        QByteArray out;
        const QByteArray expected = QByteArray("result: ") + age;
        // An answer may arrive in pieces, so the output is gathered over up to 100 waits of 100
        // ms, about ten seconds in all. The wait also sends the written lines, as no event loop
        // runs here. A wait that times out just leads to the next.
        for (int i = 0; i < 100 && !out.contains(expected); ++i) {
            host.waitForReadyRead(100);
            out += host.readAllStandardOutput();
        }
        EXPECT_TRUE(out.contains(expected)) << "no answer while the input is open: " << age;
    }
    // The end of input is what ends the shell here, as no quit was sent. Without this the wait
    // below would run out after 20 seconds.
    host.closeWriteChannel();
    ASSERT_TRUE(host.waitForFinished(20000));
    EXPECT_EQ(host.exitCode(), 0);
}

TEST(HostTest, ShellLoadsASecondCopyAndKeepsTheFirst) {
    const ScratchFolder scratch("host-copy");
    // A copy under another path is a different file to the system's loader, so its registrations
    // really run and meet the names already taken by the default library.
    const fs::path copy = scratch / "liborvexmethods.so";
    fs::copy_file(ORVEX_METHODS_LIBRARY, copy);
    const HostRun run =
        runHost({"shell"}, "load " + copy.string() + "\ninvoke NO.ORVEX.ZEL.myPrint\n");
    EXPECT_EQ(run.status, 3);
    // The failed load does not disturb the first library: its myPrint still answers on the next
    // line, although the status stays 3.
    EXPECT_EQ(run.out, "Zel's magnificent print function!\n");
    const auto errors = hostErrors(run.err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors.front(), HasSubstr("line 1: method library '" + copy.string()));
    EXPECT_THAT(errors.front(), HasSubstr("already registered"));
}

}  // namespace
