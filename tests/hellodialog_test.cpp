// The hello dialog method: one window for the object's life, shown on every call, deleted with
// the object while the application exists. Each test runs in its own process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "hellodialog.h"
#include "mywidget.h"
#include "orvex/MethodContext.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Global because a Qt message handler is a plain function and cannot carry state of its own.
std::vector<std::string> messages;

// Qt's debug output; Qt's own warnings about the environment are not the method's.
void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg) {
        messages.push_back(message.toStdString());
    }
}

// QApplication keeps referring to `argc` and `argv` for as long as it lives, so they are static.
// The caller owns the application and decides when it ends.
std::unique_ptr<QApplication> makeApplication() {
    static int argc = 1;
    static char name[] = "hellodialog_test";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

// Hidden windows are listed too, so a test can tell a window that was hidden from one that was
// deleted.
QList<MyWidget*> windows() {
    QList<MyWidget*> result;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* m = qobject_cast<MyWidget*>(w)) {
            result << m;
        }
    }
    return result;
}

// Searches the children at every depth for exactly this text; null when no button has it.
QPushButton* button(QWidget* w, const char* text) {
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

// The locals of a test's body are destroyed before TearDown, so what their destructors write still
// reaches `collect`.
class HelloDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        messages.clear();
        qInstallMessageHandler(collect);
    }
    void TearDown() override { qInstallMessageHandler(nullptr); }
};

TEST_F(HelloDialogTest, TwoInvocationsCreateOneWindowAndShowIt) {
    const auto app = makeApplication();
    helloDialog method;
    KCallContext context;
    // A value set beforehand shows that `invoke` leaves the context's result alone.
    context.result() = 5L;
    method.invoke(&context);
    ASSERT_EQ(windows().size(), 1);
    MyWidget* window = windows().front();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(400, 200));
    method.invoke(nullptr);  // a null context is never looked at
    EXPECT_EQ(windows(), QList<MyWidget*>{window});
    EXPECT_EQ(context.result(), KValue(5L));
}

TEST_F(HelloDialogTest, QuitThenInvokeShowsTheSameWindowWithItsText) {
    const auto app = makeApplication();
    helloDialog method;
    method.invoke(nullptr);
    MyWidget* window = windows().front();
    // Turns null if the window is deleted. The ASSERT on it below ends the test before `window` or
    // `field` could be used after that.
    QPointer<MyWidget> alive = window;
    auto* field = window->findChild<QLineEdit*>();
    field->setText("typed");
    QTest::mouseClick(button(window, "Quit"), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    method.invoke(nullptr);
    ASSERT_FALSE(alive.isNull());
    EXPECT_EQ(windows(), QList<MyWidget*>{window});
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(field->text(), "typed");
}

TEST_F(HelloDialogTest, DestroyingDeletesTheWindowAndWritesTheDebugLine) {
    const auto app = makeApplication();
    auto method = std::make_unique<helloDialog>();
    method->invoke(nullptr);
    QPointer<MyWidget> window = windows().front();
    method.reset();
    // No event loop has run since the reset, so the window must be deleted at once, not by a
    // deferred delete.
    EXPECT_TRUE(window.isNull());
    EXPECT_THAT(messages, ElementsAre("helloDialog::~helloDialog()"));
}

TEST_F(HelloDialogTest, DestroyingBeforeAnyInvocationWritesOnlyTheDebugLine) {
    const auto app = makeApplication();
    { helloDialog method; }
    // The method's block has ended, so its destructor has already written.
    EXPECT_THAT(messages, ElementsAre("helloDialog::~helloDialog()"));
    EXPECT_TRUE(windows().isEmpty());
}

// Kept reachable: a window the method had to leave behind is no leak of the test's.
QWidget* leftBehind = nullptr;

TEST_F(HelloDialogTest, DestroyingAfterTheApplicationIsGoneDeletesNothing) {
    auto app = makeApplication();
    auto method = std::make_unique<helloDialog>();
    method->invoke(nullptr);
    leftBehind = windows().front();
    bool deleted = false;
    // Connected before either reset, so the flag would show a deletion by the application's end as
    // well as by the method's.
    QObject::connect(leftBehind, &QObject::destroyed, [&] { deleted = true; });
    app.reset();
    method.reset();
    EXPECT_FALSE(deleted);
    EXPECT_THAT(messages, ElementsAre("helloDialog::~helloDialog()"));
}

TEST_F(HelloDialogTest, WithoutAGuiApplicationInvokeThrowsInsteadOfAborting) {
    helloDialog method;
    EXPECT_THAT([&] { method.invoke(nullptr); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("needs a GUI")));
    static int argc = 1;
    static char name[] = "core";
    static char* argv[] = {name, nullptr};
    {
        // In a block of its own, since only one application object may exist at a time and a
        // QApplication follows.
        QCoreApplication core(argc, argv);
        EXPECT_THROW(method.invoke(nullptr), std::runtime_error);
    }
    // The next call, with a GUI, makes the window.
    const auto app = makeApplication();
    // The two refused calls must not have spoiled the object. As `app` is declared after `method`,
    // it is destroyed first, and the method then ends without an application.
    method.invoke(nullptr);
    EXPECT_EQ(windows().size(), 1);
}

TEST_F(HelloDialogTest, InvokingFromAnotherThreadThrowsBeforeAndAfterTheWindowExists) {
    const auto app = makeApplication();
    helloDialog method;
    // Returns the exception's text, or an empty string if nothing was thrown. It is caught inside
    // the thread, because one that left the thread's function would end the process; the join
    // makes `error` ready to read.
    const auto invokeElsewhere = [&] {
        std::string error;
        std::thread([&] {
            try {
                method.invoke(nullptr);
            } catch (const std::exception& e) {
                error = e.what();
            }
        }).join();
        return error;
    };
    EXPECT_THAT(invokeElsewhere(), HasSubstr("needs a GUI"));
    EXPECT_TRUE(windows().isEmpty());
    method.invoke(nullptr);
    // Hidden first, so that a refused call that still showed the window would be noticed below.
    windows().front()->hide();
    EXPECT_THAT(invokeElsewhere(), HasSubstr("needs a GUI"));
    EXPECT_FALSE(windows().front()->isVisible());
}

}  // namespace
