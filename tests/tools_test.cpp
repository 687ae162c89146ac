// The host tools library: text conversion, and the executor starting real programs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "orvex/KExecuteDocument.h"
#include "orvex/KStrCvt.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/platform.h"
#include "support/recording.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

namespace {

// One row of the conversion table: the UTF-16 input and the exact UTF-8 bytes expected for it. The
// name also becomes the test's suffix, so it must be unique and hold nothing but ASCII letters,
// digits and underscores.
struct ConversionCase {
    const char* name;
    std::u16string text;
    std::string utf8;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside the struct.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << c.name;
}

// A surrogate without its partner becomes U+FFFD, so a, D800, b gives a, EF BF BD, b. Such units
// are built from char16_t values because a literal may not name a lone surrogate. A leading U+FEFF
// is kept as text, and U+FFFE does not cause the units after it to be swapped. Some byte strings
// are split because a hex escape takes in all hex digits that follow: a5 followed directly by b
// would read as one oversized escape.
const ConversionCase conversions[] = {
    {"Empty", u"", ""},
    {"Ascii", u"report.odt", "report.odt"},
    {"TwoByte", u"Bl\u00e5b\u00e6r",
     "Bl\xc3\xa5"
     "b\xc3\xa6r"},
    {"ThreeByte", u"\u20ac\u4e2d", "\xe2\x82\xac\xe4\xb8\xad"},
    {"SurrogatePair", u"\U0001F600", "\xf0\x9f\x98\x80"},
    {"LoneHigh", std::u16string{u'a', char16_t(0xD800), u'b'},
     "a\xef\xbf\xbd"
     "b"},
    {"LoneLow", std::u16string{u'a', char16_t(0xDC00)}, "a\xef\xbf\xbd"},
    {"HighAtEnd", std::u16string{char16_t(0xDBFF)}, "\xef\xbf\xbd"},
    {"EmbeddedNul", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    {"LeadingFeffKept", u"\ufeffa",
     "\xef\xbb\xbf"
     "a"},
    {"LeadingFeffWithLoneSurrogate", std::u16string{u'\ufeff', u'a', char16_t(0xD810)},
     "\xef\xbb\xbf"
     "a\xef\xbf\xbd"},
    {"LeadingFffeNotSwapped", std::u16string{u'\ufffe', u'a', char16_t(0xDC00)},
     "\xef\xbf\xbe"
     "a\xef\xbf\xbd"},
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, GivesUtf8) {
    // Old content in the output shows that the conversion replaces the string instead of
    // appending; the Empty row would otherwise still read "left over".
    std::string out = "left over";
    KStrCvt::toStr(GetParam().text, out);
    EXPECT_EQ(out, GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Texts, Conversion, ::testing::ValuesIn(conversions),
                         [](const auto& info) { return std::string(info.param.name); });

// Gives a test its own scratch folder and points both ways of starting a program at the recorder,
// which reports its arguments, directory and streams through the record file. The variables are
// set before an executor runs.
class ExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "work");
        record_ = dir_ / "record";
        test_platform::setEnvironment("ORVEX_RECORD", record_.string());
        test_platform::setEnvironment("ORVEX_OPEN_COMMAND", ORVEX_RECORDER);
    }
    void TearDown() override { test_platform::unsetEnvironment("ORVEX_OPEN_COMMAND"); }
    // Nothing in the tests creates this file. It appears if a shell runs one of the touch commands
    // in the hostile texts.
    std::string marker() const { return (dir_ / "MARKER").string(); }

    // Must be declared before dir_, whose initializer reads the folder's path; members are
    // initialized in declaration order.
    const ScratchFolder scratch_{"executor"};
    const fs::path dir_ = scratch_.path();
    fs::path record_;
};

// Texts that a shell would split, expand or run.
std::vector<std::u16string> hostileTexts(const std::string& marker) {
    // Widens one char to one UTF-16 unit, which relies on the scratch path being ASCII.
    const std::u16string m(marker.begin(), marker.end());
    return {
        u"with spaces and 'single' \"double\" quotes",
        u"; touch " + m,
        u"$(touch " + m + u")",
        u"`touch " + m + u"`",
        u"| touch " + m,
        u"&& touch " + m + u" &",
        u"*",
        u"two\nlines",
        u"-leading-dash",
        u"--help",
        u"Bl\u00e5b\u00e6rsyltet\u00f8y.odt",
    };
}

TEST_F(ExecutorTest, StartsTheApplicationWithTheDocumentByteForByte) {
    for (const std::u16string& text : hostileTexts(marker())) {
        std::string document;
        KStrCvt::toStr(text, document);
        // Removes the previous round's record, so the wait below cannot succeed on stale data.
        fs::remove(record_);
        KExecuteDocument executor(ORVEX_RECORDER, document, (dir_ / "work").string());
        ASSERT_TRUE(executor()) << document;
        const auto recording = waitForRecording(record_);
        ASSERT_TRUE(recording) << document;
        // Exactly one argument must arrive. A split at the spaces or an expanded * would change
        // the count or the text.
        EXPECT_THAT(recording->arguments, ElementsAre(document));
        // The canonical form resolves symbolic links, so the comparison also holds where the
        // scratch folder is reached through one.
        EXPECT_EQ(recording->directory, fs::canonical(dir_ / "work").string());
    }
    EXPECT_FALSE(fs::exists(marker()));
}

// The two-argument form takes a document and a directory, and the program comes from
// ORVEX_OPEN_COMMAND. Unlike the form that names an application, it changes a document with a
// leading dash: --help must arrive as ./--help, while other texts arrive unchanged.
TEST_F(ExecutorTest, OpensTheDocumentWithTheConfiguredOpener) {
    for (const std::u16string& text : hostileTexts(marker())) {
        std::string document;
        KStrCvt::toStr(text, document);
        fs::remove(record_);
        KExecuteDocument executor(document, "");
        ASSERT_TRUE(executor()) << document;
        const auto recording = waitForRecording(record_);
        ASSERT_TRUE(recording) << document;
        // A document is never taken for an option of the opener's.
        EXPECT_THAT(recording->arguments,
                    ElementsAre(document.starts_with('-') ? "./" + document : document));
        // The empty directory passed above means the program starts in the host's current
        // directory.
        EXPECT_EQ(recording->directory, fs::current_path().string());
    }
    EXPECT_FALSE(fs::exists(marker()));
}

// An empty document means no argument at all, not one empty argument. The form without an
// application refuses an empty document instead, as the failure table below checks.
TEST_F(ExecutorTest, EmptyDocumentStartsTheApplicationWithoutArguments) {
    KExecuteDocument executor(ORVEX_RECORDER, "", "");
    ASSERT_TRUE(executor());
    const auto recording = waitForRecording(record_);
    ASSERT_TRUE(recording);
    EXPECT_TRUE(recording->arguments.empty());
}

TEST_F(ExecutorTest, WhatCannotStartGivesFalseAndOneLine) {
    const std::string notExecutable = (dir_ / "plain.txt").string();
    std::ofstream(notExecutable) << "text\n";
    // The why text has to occur somewhere in the error line. Strings with a NUL are given an
    // explicit length, since construction from a plain literal would stop at the NUL: /bin/true is
    // 9 characters, and the NUL and the x make 11. In the message a NUL is shown as \0, and the
    // escape and bell characters as \x1b and \x07.
    const struct {
        const char* name;
        std::function<bool()> run;
        std::string why;
    } cases[] = {
        {"missing program", [] { return KExecuteDocument("/nonexistent/app", "doc", "")(); },
         test_platform::noSuchFile},
        {"program not in PATH",
         [] { return KExecuteDocument("orvex-no-such-program", "doc", "")(); },
         test_platform::noSuchFile},
        {"not executable", [&] { return KExecuteDocument(notExecutable, "doc", "")(); },
         test_platform::notAProgram},
        {"missing directory",
         [] { return KExecuteDocument(ORVEX_RECORDER, "doc", "/nonexistent")(); },
         test_platform::noSuchFolder},
        {"empty document to open", [] { return KExecuteDocument("", "")(); }, "no document"},
        {"no application", [] { return KExecuteDocument("", "doc", "")(); }, "no program"},
        {"NUL in the application",
         [] { return KExecuteDocument(std::string("/bin/true\0x", 11), "doc", "")(); },
         "'/bin/true\\0x': the text contains a NUL"},
        {"NUL in the document",
         [] { return KExecuteDocument(ORVEX_RECORDER, std::string("a\0b", 3), "")(); },
         "the text contains a NUL"},
        {"NUL in the document to open",
         [] { return KExecuteDocument(std::string("a.odt\0-e", 8), "")(); },
         "to open 'a.odt\\0-e': the text contains a NUL"},
        {"control characters are shown escaped",
         [] { return KExecuteDocument("/nonexistent/\x1b[31m\a", "doc", "")(); },
         "'/nonexistent/\\x1b[31m\\x07'"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case keeps one case's message out of the next one's line count.
        StreamCapture err(std::cerr);
        EXPECT_FALSE(c.run()) << c.name;
        const std::string line = err.text();
        EXPECT_THAT(line, StartsWith("orvex-tools: cannot start ")) << c.name;
        EXPECT_THAT(line, HasSubstr(c.why)) << c.name;
        // One newline in total, so a message can neither be missing its line end nor spread over
        // several lines.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << c.name;
    }
    // Some cases name the real recorder with a bad directory or document, so a record here would
    // mean it was started despite the reported failure.
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(ExecutorTest, MissingOpenerGivesFalse) {
    // Replaces the opener from SetUp; the message must name this program.
    test_platform::setEnvironment("ORVEX_OPEN_COMMAND", "/nonexistent/opener");
    StreamCapture err(std::cerr);
    EXPECT_FALSE(KExecuteDocument("doc.odt", "")());
    EXPECT_THAT(err.text(), HasSubstr("/nonexistent/opener"));
}

// Waiting for the record in each round makes sure that all fifty programs really ran before
// zombies are counted.
TEST_F(ExecutorTest, StartedProgramsAreReapedWhileTheHostRuns) {
    for (int i = 0; i < 50; ++i) {
        fs::remove(record_);
        ASSERT_TRUE(KExecuteDocument(ORVEX_RECORDER, "x", "")());
        ASSERT_TRUE(waitForRecording(record_));
    }
    // A program can write its record before it has exited and been reaped, so the count may reach
    // zero a little later. The loop stops as soon as it does, and after ten seconds the check
    // below fails with the number left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (zombieChildren(::getpid()) > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(zombieChildren(::getpid()), 0);
}

TEST_F(ExecutorTest, ProgramsHoldNoneOfTheHostsStandardStreams) {
    ASSERT_TRUE(KExecuteDocument(ORVEX_RECORDER, "x", "")());
    const auto recording = waitForRecording(record_);
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->input, test_platform::nullDevice);
    EXPECT_EQ(recording->output, test_platform::nullDevice);
    EXPECT_EQ(recording->error, test_platform::nullDevice);
}

}  // namespace
