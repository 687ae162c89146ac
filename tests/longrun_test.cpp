// A long-lived shell session: 100,000 invocations, memory flat after warm-up, no zombie left by
// the programs executeDoc starts, and every line of output where it belongs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/no_display_process.h"
#include "support/recording.h"

namespace fs = std::filesystem;

namespace {

// Drives one host process in shell mode through a fixed, repeatable sequence of commands and
// compares its output with text built from the same sequence. Session owns the process and gathers
// its output; command() yields both the input line and the line it should print. The test sends a
// warm-up batch, samples resident memory, sends the rest and samples again. Zombies are counted
// before the session is closed, because they can be observed as its children just while it runs.
constexpr int invocations = 100000;
constexpr int warmUp = 10000;
constexpr int executeDocEvery = 100;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;  // the allocator's quarantine grows: memory is not comparable
#else
constexpr bool sanitized = false;
#endif

// The i-th command of the session, and the line it prints (empty: none).
std::pair<std::string, std::string> command(int i) {
    // Tested before the switch, so it wins where both apply: 300 is also divisible by 3 but runs
    // executeDoc, while 1, 2 and 3 give myPrint, UtilExpl and getAge.
    if (i % executeDocEvery == 0) {
        return {"invoke NO.ORVEX.ZEL.executeDoc", ""};
    }
    switch (i % 3) {
        case 0:
            return {"invoke NO.ORVEX.ZEL.getAge", "result: 42"};
        case 1:
            return {"invoke NO.ORVEX.ZEL.myPrint", "Zel's magnificent print function!"};
        default:
            return {"invoke NO.ORVEX.QIM.UtilExpl", "Heia QIM"};
    }
}

// Reads resident memory in kB from Linux's /proc. stol skips the blanks after "VmRSS:" and stops
// at the unit; -1 means that no such line could be read.
long residentKb(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

class Session {
public:
    Session() {
        // The environment has to be set before start(), since the child receives it when it is
        // launched.
        process_.setProcessEnvironment(environmentWithoutDisplay());
        process_.start(ORVEX_HOST, {"shell"});
        started_ = process_.waitForStarted();
    }
    bool started() const { return started_; }
    qint64 pid() const { return process_.processId(); }

    void send(const std::string& text) {
        process_.write(text.data(), qint64(text.size()));
        // Qt buffers the write, so this loop pushes it out to the child. It gives up once a wait
        // of 10 seconds fails.
        while (process_.bytesToWrite() > 0 && process_.waitForBytesWritten(10000)) {
        }
    }
    // Reads standard output until it holds `lines` lines.
    bool waitForLines(std::size_t lines) {
        // Counts newlines in everything gathered since the start, so callers pass a running total,
        // not the size of the last batch.
        while (std::count(out_.begin(), out_.end(), '\n') < std::ptrdiff_t(lines)) {
            if (!process_.waitForReadyRead(30000)) {
                return false;
            }
            out_ += process_.readAllStandardOutput().toStdString();
        }
        return true;
    }
    int finish() {
        // End of input tells the shell to finish; the output still in the pipes is gathered after
        // it exits.
        process_.closeWriteChannel();
        process_.waitForFinished(60000);
        out_ += process_.readAllStandardOutput().toStdString();
        err_ = process_.readAllStandardError().toStdString();
        // An exit code has meaning just after a normal exit, so a crash is mapped to -1.
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    QProcess process_;
    bool started_ = false;
    std::string out_;
    std::string err_;
};

TEST(LongRunTest, HundredThousandInvocationsLoseNothingAndLeakNothing) {
    Session session;
    ASSERT_TRUE(session.started());
    session.send("int age 42\ntext application true\ntext document long-run.odt\n");

    std::string expected;
    std::size_t expectedLines = 0;
    // Both batches end on a getAge call (9,999 and 99,999 are divisible by 3), which prints a
    // line. Waiting for it therefore also covers the silent executeDoc calls before it. The
    // running totals are 9,900 lines, then 99,000.
    const auto batch = [&](int from, int to) {
        std::string input;
        for (int i = from; i < to; ++i) {
            const auto [line, output] = command(i);
            input += line + '\n';
            if (!output.empty()) {
                expected += output + '\n';
                ++expectedLines;
            }
        }
        session.send(input);
        return session.waitForLines(expectedLines);
    };

    ASSERT_TRUE(batch(0, warmUp));
    const long warm = residentKb(session.pid());
    ASSERT_TRUE(batch(warmUp, invocations));
    const long end = residentKb(session.pid());
    if (!sanitized) {
        // Allows 5 percent of growth: 40,000 kB after warm-up permits up to 42,000 kB at the end.
        EXPECT_LE(end, warm * 105 / 100) << "resident memory grew from " << warm << " kB";
    }
    std::cout << "resident memory: " << warm << " kB after " << warmUp << " calls, " << end
              << " kB after " << invocations << std::endl;

    // The 1,000 programs executeDoc started are reaped while the session still runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Children are reaped some time after they exit, so the count is polled for up to 10 seconds
    // instead of being checked once.
    while (zombieChildren(pid_t(session.pid())) > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(zombieChildren(pid_t(session.pid())), 0);

    EXPECT_EQ(session.finish(), 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two texts of 99,000 lines.
    EXPECT_TRUE(session.out() == expected) << "standard output differs from the expected lines";
    // One constructor line per printing method shows that the objects are made once and reused
    // across the calls.
    EXPECT_EQ(session.err(),
              "ExecuteDoc constructor.\nmyPrint constructor.\nUtilExpl constructor.\n"
              "helloDialog::~helloDialog()\nmyPrint destructor.\nUtilExpl destructor.\n");
}

}  // namespace
