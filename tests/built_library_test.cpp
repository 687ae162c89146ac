// The built method libraries, as a host loads them, against the recording tools and utility
// libraries (found first through LD_LIBRARY_PATH): the calls each method makes, one flush per
// line written, writes that fail, the trace switch of a traced build, and the order in which the
// window is put together. Each test runs in a process of its own.

#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "expected_methods.h"
#include "fakes/events.h"
#include "orvex/KError.h"
#include "orvex/KOrvex.h"
#include "orvex/OrvexMethod.h"
#include "orvex/host/KHost.h"

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The string-based QObject::connect, seen on its way from the method library to Qt: each
// connection to the hello window is recorded with the state the window is in at that moment.
QMetaObject::Connection QObject::connect(const QObject* sender, const char* signal,
                                         const QObject* receiver, const char* member,
                                         Qt::ConnectionType type) {
    using Connect = QMetaObject::Connection (*)(const QObject*, const char*, const QObject*,
                                                const char*, Qt::ConnectionType);
    // Looked up once and kept. RTLD_NEXT gives the next definition after this one in the search
    // order, Qt's own; calling QObject::connect by name would come back here. The mangled name has
    // to match this exact overload, since dlsym knows nothing of C++ signatures.
    static const auto real = reinterpret_cast<Connect>(
        ::dlsym(RTLD_NEXT, "_ZN7QObject7connectEPKS_PKcS1_S3_N2Qt14ConnectionTypeE"));
    if (receiver != nullptr && receiver->inherits("MyWidget")) {
        const auto* window = static_cast<const QWidget*>(receiver);
        const auto* button = qobject_cast<const QPushButton*>(sender);
        const auto* edit = window->findChild<const QLineEdit*>();
        // Recorded before the connection is made. SIGNAL() and SLOT() put a digit before the
        // signature, which the + 1 skips: "2clicked()" is written as "clicked()".
        fake::record(std::string("connect ") +
                     (button ? button->text().toStdString() : std::string("?")) + " " +
                     (signal + 1) + " -> " + (member + 1) + " | " +
                     std::to_string(window->width()) + "x" + std::to_string(window->height()) +
                     " '" + (edit ? edit->text().toStdString() : std::string("?")) + "'");
    }
    return real(sender, signal, receiver, member, type);
}

namespace {

// A stream buffer that records each flushed line as one event ("out: ..." or "err: ..."), and
// refuses every write while `failing` is set. A line written without a flush is not recorded
// until a later flush, with what came after it.
class RecordingBuffer : public std::streambuf {
public:
    explicit RecordingBuffer(std::string tag) : tag_(std::move(tag)) {}
    bool failing = false;

protected:
    // Without a put area, each character written comes through here or through xsputn. Returning
    // eof makes the stream set badbit.
    int_type overflow(int_type c) override {
        if (failing) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pending_ += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (failing) {
            return 0;
        }
        pending_.append(s, static_cast<std::size_t>(n));
        return n;
    }
    // For "myPrint destructor." on std::cerr, the first sync sees no line end and keeps the text.
    // std::endl adds it, and the next sync records the whole line, line end included. A further
    // sync finds nothing pending, so no line is recorded twice.
    int sync() override {
        // Standard error flushes after every output (unitbuf): a piece counts once its line is
        // complete.
        if (pending_.ends_with('\n')) {
            fake::record(tag_ + ": " + pending_);
            pending_.clear();
        }
        return 0;
    }

private:
    std::string tag_;
    std::string pending_;
};

// Puts a recording buffer under a standard stream while it lives, with the stream's own
// exceptions mask put back afterwards.
class StreamRecorder {
public:
    // The members are initialised in their declared order: buffer_ has to exist before saved_,
    // whose initialiser puts it under the stream and keeps the buffer it replaces.
    StreamRecorder(std::ostream& stream, std::string tag)
        : stream_(stream),
          buffer_(std::move(tag)),
          saved_(stream.rdbuf(&buffer_)),
          mask_(stream.exceptions()) {}
    // The order keeps this destructor from throwing: with the mask emptied no state can throw, and
    // the error state is cleared before mask_ returns, because exceptions() throws at once when a
    // masked bit is set.
    ~StreamRecorder() {
        stream_.exceptions(std::ios::goodbit);
        stream_.clear();
        stream_.rdbuf(saved_);
        stream_.exceptions(mask_);
    }
    StreamRecorder(const StreamRecorder&) = delete;
    StreamRecorder& operator=(const StreamRecorder&) = delete;

    // Every write fails from now on, and the stream throws, as a host may ask of it.
    void fail() {
        buffer_.failing = true;
        // A refused write sets badbit, and this mask turns that into std::ios_base::failure at the
        // writing statement.
        stream_.exceptions(std::ios::badbit);
    }
    void heal() {
        buffer_.failing = false;
        stream_.exceptions(std::ios::goodbit);
        stream_.clear();
    }

private:
    std::ostream& stream_;
    RecordingBuffer buffer_;
    std::streambuf* saved_;
    std::ios::iostate mask_;
};

class BuiltLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        KHost::setRegistrationHook(
            [](const std::string& name, OrvexMethod*) { fake::record("registered " + name); });
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            fake::record("debug: " + text.toStdString());
        });
    }
    void TearDown() override {
        KHost::setRegistrationHook({});
        qInstallMessageHandler(nullptr);
    }

    // Loads `library` and forgets what the load recorded.
    static void load(const std::string& library = ORVEX_METHODS_LIBRARY) {
        KHost::loadLibrary(library);
        fake::events().clear();
    }
    // The name has to be registered, as the result is used unchecked. The context may be null for
    // a method that ignores it.
    static void invoke(const std::string& name, MethodContext* context) {
        KOrvex::findMethod(name)->invoke(context);
    }

    // Being members, the recorders are in place before SetUp and until after TearDown, so
    // constructor lines written during a load and destructor lines written during a test are
    // caught.
    StreamRecorder out_{std::cout, "out"};
    StreamRecorder err_{std::cerr, "err"};
};

// The two tables are read with one index and have to stay parallel. A method with an empty
// constructor line, as one that writes nothing has, adds only its registration.
TEST_F(BuiltLibraryTest, LoadFlushesEachConstructorLineBeforeItsRegistration) {
    KHost::loadLibrary(ORVEX_METHODS_LIBRARY);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < expectedMethods.size(); ++i) {
        if (!expectedConstructorLineOf[i].empty()) {
            expected.push_back("err: " + expectedConstructorLineOf[i] + "\n");
        }
        expected.push_back("registered " + expectedMethods[i]);
    }
    EXPECT_THAT(fake::events(), ElementsAreArray(expected));
}

TEST_F(BuiltLibraryTest, EachMethodMakesItsCallsInOrderAndFlushesEachLine) {
    load();
    const KInstancePtr instance = fake::RecordingInstance::create();
    instance->setValue("application", KValue(std::u16string(u"app")));
    instance->setValue("document", KValue(std::u16string(u"doc")));
    instance->setValue("age", KValue(42L));
    // Each case lists the exact calls; result is what the context has to hold afterwards. The 7
    // set before the call shows whether a method touches it: executeDoc, myPrint and UtilExpl
    // leave it, while getAge replaces it with 42 or, without an instance, -1.
    const struct {
        const char* method;
        bool withInstance;
        std::vector<std::string> calls;
        KValue result;
    } cases[] = {
        {"NO.ORVEX.ZEL.executeDoc",
         true,
         {"instance", "getValue application", "toStr", "getValue document", "toStr",
          "KExecuteDocument(app|doc|)", "run", "~KExecuteDocument refs=-1"},
         KValue(7L)},
        {"NO.ORVEX.ZEL.executeDoc", false, {"instance"}, KValue(7L)},
        {"NO.ORVEX.ZEL.getAge",
         true,
         {"instance", "instance", "getValue age", "result"},
         KValue(42L)},
        {"NO.ORVEX.ZEL.getAge", false, {"instance", "result"}, KValue(-1L)},
        {"NO.ORVEX.ZEL.myPrint", true, {"out: Zel's magnificent print function!\n"}, KValue(7L)},
        {"NO.ORVEX.QIM.UtilExpl",
         true,
         {"UtilTest(Heia QIM)", "getString", "out: Heia QIM\n", "~UtilTest"},
         KValue(7L)},
    };
    for (const auto& c : cases) {
        fake::events().clear();
        fake::RecordingContext context(c.withInstance ? instance : KInstancePtr());
        context.value = KValue(7L);
        invoke(c.method, &context);
        EXPECT_THAT(fake::events(), ElementsAreArray(c.calls)) << c.method;
        EXPECT_EQ(context.value, c.result) << c.method;
    }
}

// Five methods are destroyed but only three lines appear: getAge has a defaulted destructor, and
// ExecuteDoc's writes only in a traced build.
TEST_F(BuiltLibraryTest, DestructionFlushesEachLineInRegistrationOrder) {
    load();
    KHost::destroyMethods();
    EXPECT_THAT(fake::events(),
                ElementsAre("debug: helloDialog::~helloDialog()", "err: myPrint destructor.\n",
                            "err: UtilExpl destructor.\n"));
}

// Neither method catches anything, so the stream's exception passes through invoke. A null context
// does here, since both ignore it.
TEST_F(BuiltLibraryTest, FailingLinesReachTheHostAsExceptions) {
    load();
    out_.fail();
    EXPECT_THROW(invoke("NO.ORVEX.ZEL.myPrint", nullptr), std::ios_base::failure);
    EXPECT_THROW(invoke("NO.ORVEX.QIM.UtilExpl", nullptr), std::ios_base::failure);
    EXPECT_EQ(fake::util().alive, 0);  // the UtilTest is destroyed on the way out
    EXPECT_THAT(fake::events(), ElementsAre("UtilTest(Heia QIM)", "getString", "~UtilTest"));
}

// myPrint and UtilExpl are the two whose destructors write to std::cerr: the error names the first
// and counts the other as "1 more". helloDialog's line goes through Qt's message handler, so the
// failing stream does not stop it.
TEST_F(BuiltLibraryTest, FailingDestructorLinesStillDestroyEveryMethod) {
    load();
    err_.fail();
    try {
        KHost::destroyMethods();
        ADD_FAILURE() << "the failed destructor lines were not reported";
    } catch (const KError& e) {
        EXPECT_THAT(e.what(), AllOf(HasSubstr("destroying method \"NO.ORVEX.ZEL.myPrint\" failed"),
                                    HasSubstr("(and 1 more)")));
    }
    EXPECT_EQ(KOrvex::methodCount(), 0u);
    EXPECT_THAT(fake::events(), ElementsAre("debug: helloDialog::~helloDialog()"));
}

// The first registrar, ExecuteDoc's, already fails, as its constructor writes to std::cerr even
// without tracing. The later registrars then do nothing, which leaves no method and no event.
TEST_F(BuiltLibraryTest, FailingConstructorLineAtLoadCreatesAndRegistersNothing) {
    err_.fail();
    try {
        KHost::loadLibrary(ORVEX_METHODS_LIBRARY);
        ADD_FAILURE() << "the load succeeded";
    } catch (const KLoadError& e) {
        EXPECT_THAT(e.what(), HasSubstr("failed while registering its methods"));
    }
    EXPECT_EQ(KOrvex::methodCount(), 0u);
    EXPECT_THAT(fake::events(), ::testing::IsEmpty());
}

TEST_F(BuiltLibraryTest, TracedBuildWritesItsTraceLinesFlushed) {
    KHost::loadLibrary(ORVEX_TRACE_METHODS_LIBRARY);
    ASSERT_GE(fake::events().size(), 3u);
    EXPECT_THAT(std::vector<std::string>(fake::events().begin(), fake::events().begin() + 3),
                ElementsAre("err: ExecuteDoc constructor.\n", "out: ExecuteDoc constructor.\n",
                            "registered NO.ORVEX.ZEL.executeDoc"));

    // failOn names the value whose reading fails. In the third case that is "document": the calls
    // end at its getValue, no executor is built, and invoke still returns normally because
    // ExecuteDoc catches everything.
    const struct {
        const char* application;
        std::string failOn;
        std::vector<std::string> calls;
    } cases[] = {
        {"app",
         "",
         {"instance", "getValue application", "toStr", "getValue document", "toStr",
          "out: Starting app doc\n", "KExecuteDocument(app|doc|)", "run",
          "~KExecuteDocument refs=-1"}},
        {"",
         "",
         {"instance", "getValue application", "toStr", "getValue document", "toStr",
          "out: Opening doc\n", "KExecuteDocument(doc|)", "run", "~KExecuteDocument refs=-1"}},
        {"app", "document", {"instance", "getValue application", "toStr", "getValue document"}},
    };
    for (const auto& c : cases) {
        fake::events().clear();
        const KInstancePtr instance = fake::RecordingInstance::create(c.failOn);
        instance->setValue(
            "application",
            KValue(std::u16string(c.application, c.application + std::strlen(c.application))));
        instance->setValue("document", KValue(std::u16string(u"doc")));
        fake::RecordingContext context(instance);
        invoke("NO.ORVEX.ZEL.executeDoc", &context);
        EXPECT_THAT(fake::events(), ElementsAreArray(c.calls)) << c.application << c.failOn;
    }

    // Only the first event is checked: ExecuteDoc was registered first, so it is destroyed first,
    // and its line appears only in this traced build.
    fake::events().clear();
    KHost::destroyMethods();
    ASSERT_FALSE(fake::events().empty());
    EXPECT_EQ(fake::events().front(), "out: ExecuteDoc destructor.\n");
}

TEST_F(BuiltLibraryTest, WindowIsConnectedInOrderAfterItsGeometryAndText) {
    static int argc = 1;
    static char name[] = "built_library_test";
    static char* argv[] = {name, nullptr};
    // Has to be set before the QApplication is created, which picks its platform then; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    load();
    invoke("NO.ORVEX.XR.helloDialog", nullptr);
    // The tail that the connect above adds to each event: width, height and the text field.
    // Finding it on all three shows that the window had its size and text before the first
    // connection.
    const std::string state = " | 400x200 'Hey, press the Hello Button!'";
    EXPECT_THAT(fake::events(), ElementsAre("connect Quit clicked() -> hide()" + state,
                                            "connect Hello pressed() -> helloPressed()" + state,
                                            "connect Hello released() -> helloReleased()" + state));
    // Widgets need a living QApplication, so the methods and what they own go before app leaves
    // the scope.
    KHost::destroyMethods();
}

}  // namespace
