// orvex-host as a real process: what only Linux has (ELF files, /dev/full, the search path's
// separator and file names, the recorder's program).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "expected_methods.h"
#include "fakes/host_output.h"
#include "fakes/host_run.h"
#include "fakes/recording.h"

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

const std::vector<std::string>& methodNames = expectedMethods;

// Without an X display, a method that shows a window fails, once and with the reason the host
// found (the kernel's windowProblem()); the shell goes on after its line.
TEST(HostTest, WithoutADisplayAWindowIsAFailureOfItsCall) {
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
                            "is not set"));
}

TEST(HostTest, OutputThatCannotBeWrittenIsAFailure) {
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

TEST(HostTest, HostileLibrariesEndInOneLineAndStatusThree) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("hostile-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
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
    fs::remove_all(dir);
}

// A library that the host found by itself (in its default folder or on ORVEX_METHOD_PATH) and
// cannot load is one warning, naming it and why, and the others work; one the user named is the
// command's failure (status 3).
TEST(HostTest, ALibraryTheHostFoundThatCannotLoadIsSkipped) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("skipped-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // A tree of the host's own, whose default folder can hold a bad library.
    const fs::path plugins = fs::path(ORVEX_METHODS_LIBRARY).parent_path();
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "lib" / "orvex");
    fs::copy_file(ORVEX_HOST, dir / "bin" / "orvex-host");
    for (const auto& entry : fs::directory_iterator(plugins.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("liborvex_") || name.starts_with("libqim_util")) {
            fs::copy(entry.path(), dir / "lib" / name, fs::copy_options::copy_symlinks);
        }
    }
    fs::copy_file(ORVEX_METHODS_LIBRARY, dir / "lib" / "orvex" / "liborvexmethods.so");
    const QString host = QString::fromStdString((dir / "bin" / "orvex-host").string());

    const struct {
        const char* what;
        const char* library;
        const char* reason;
    } libraries[] = {
        {"a failing registrar", ORVEX_FAILING_LIBRARY,
         "the constructor of NO.ORVEX.TEST.failing failed: the test method cannot start"},
        {"another interface version", ORVEX_FUTURE_LIBRARY, "it was built for kernel interface"},
    };
    for (const auto& l : libraries) {
        const fs::path inDefault = dir / "lib" / "orvex" / "zz-bad.so";
        fs::copy_file(l.library, inDefault, fs::copy_options::overwrite_existing);
        const fs::path onPath = dir / "elsewhere" / "bad.so";
        fs::create_directories(onPath.parent_path());
        fs::copy_file(l.library, onPath, fs::copy_options::overwrite_existing);
        for (const bool defaultFolder : {true, false}) {
            const std::string what =
                std::string(l.what) + (defaultFolder ? ", default folder" : ", ORVEX_METHOD_PATH");
            const fs::path bad = defaultFolder ? inDefault : onPath;
            const std::vector<std::pair<QString, QString>> env =
                defaultFolder ? std::vector<std::pair<QString, QString>>{}
                              : std::vector<std::pair<QString, QString>>{
                                    {"ORVEX_METHOD_PATH", QString::fromStdString(bad.string())}};
            if (!defaultFolder) {
                fs::remove(inDefault);
            }
            const HostRun list = runHost({"list", "--long"}, {}, env, host);
            EXPECT_EQ(list.status, 0) << what << "\n" << list.err;
            const auto errors = hostErrors(list.err);
            ASSERT_EQ(errors.size(), 1u) << what << "\n" << list.err;
            EXPECT_THAT(errors.front(), AllOf(HasSubstr("orvex-host: warning: "),
                                              HasSubstr("'" + bad.string() + "'"),
                                              HasSubstr(l.reason), HasSubstr("it is skipped")))
                << what;
            const auto listed = lines(list.out);
            ASSERT_EQ(listed.size(), methodNames.size() + 1) << what << "\n" << list.out;
            EXPECT_THAT(listed.back(), AllOf(::testing::StartsWith("(not loaded)"),
                                             HasSubstr(bad.string()), HasSubstr(l.reason)))
                << what;
            const HostRun invoke =
                runHost({"invoke", "NO.ORVEX.ZEL.getAge", "--int", "age=7"}, {}, env, host);
            EXPECT_EQ(invoke.status, 0) << what;
            EXPECT_EQ(invoke.out, "result: 7\n") << what;
        }
        const HostRun named =
            runHost({"--library", QString::fromStdString(onPath.string()), "list"}, {}, {}, host);
        EXPECT_EQ(named.status, 3) << l.what;
        EXPECT_THAT(hostErrors(named.err), ElementsAre(HasSubstr(l.reason))) << l.what;
        EXPECT_EQ(named.out, "") << l.what;
    }
    fs::remove_all(dir);
}

// Where libraries come from: the default folder, ORVEX_METHOD_PATH, then --library; folders load
// every library in them in name order, and a library reached twice is loaded once.
TEST(HostTest, LibrariesAreFoundAsAPluginHostFindsThem) {
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("discovery-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    fs::copy_file(ORVEX_CLASH_LIBRARY, dir / "clash.so");  // never loaded: only the folder is named
    fs::copy_file(ORVEX_OTHER_LIBRARY, dir / "folder" / "b-other.so");
    std::ofstream(dir / "folder" / "notes.txt") << "not a library\n";
    const std::string methods = ORVEX_METHODS_LIBRARY;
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
         {methodNames[0], methodNames[1], methodNames[2], methodNames[3], methodNames[4],
          "NO.ORVEX.TEST.other"},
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
    fs::remove_all(dir);
}

class HostExecuteDocTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("host-exec-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        record_ = dir_ / "record";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::pair<QString, QString>> env() const {
        return {{"ORVEX_RECORD", QString::fromStdString(record_.string())},
                {"ORVEX_OPEN_COMMAND", ORVEX_RECORDER}};
    }

    fs::path dir_;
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
