// Loading the real method library into a fresh process (each test runs in its own process).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <typeinfo>

#include <QString>
#include <QtGlobal>

#include "expected_methods.h"
#include "orvex/KError.h"
#include "orvex/KOrvex.h"
#include "orvex/MethodContext.h"
#include "orvex/OrvexMethod.h"
#include "orvex/host/KHost.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/platform.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Loads the real method library through KHost and checks what the load leaves in KOrvex: the names
// and their order, the objects behind them and the lines written to standard error. A load runs
// the library's registrars, which construct a method and then register it, so a name already taken
// or a throwing constructor cuts the sequence short at that point. The failing cases arrange such
// a stop and check which methods remain. The registry, the registration hook and Qt's message
// handler are process-wide state, so the tests rely on starting in a fresh process.
const std::string library = ORVEX_METHODS_LIBRARY;

const std::vector<std::string>& names = expectedMethods;

// Writes each registration into standard error, between the lines the library writes there.
void interleaveRegistrations() {
    // The hook writes to the same stream as the constructors, so one captured text shows their
    // relative order.
    KHost::setRegistrationHook(
        [](const std::string& name, OrvexMethod*) { std::cerr << "registered " << name << "\n"; });
}

TEST(LoadTest, RegistersEachMethodInOrderAfterItsConstructorLine) {
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    interleaveRegistrations();
    // Qt's debug lines (a destructor's) into the same stream.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        std::cerr << text.toStdString() << "\n";
    });
    KHost::loadLibrary(library);

    // Builds the expected text in registration order. A method whose constructor prints nothing
    // has an empty entry and adds just its "registered" line, with no blank line before it.
    std::string made;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!expectedConstructorLineOf[i].empty()) {
            made += expectedConstructorLineOf[i] + "\n";
        }
        made += "registered " + names[i] + "\n";
    }
    EXPECT_EQ(err.text(), made);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(KOrvex::methodNames(), names);

    // A set drops duplicates, so two names that shared one object would leave it smaller than the
    // list of names.
    std::set<OrvexMethod*> objects;
    for (std::size_t i = 0; i < names.size(); ++i) {
        OrvexMethod* method = KOrvex::findMethod(names[i]);
        // ASSERT ends the test on a null pointer, which the typeid expression below would
        // otherwise dereference.
        ASSERT_NE(method, nullptr);
        objects.insert(method);
        // typeid of the dereferenced pointer gives the object's dynamic class, but the spelling of
        // its name varies by compiler, so the class name is looked for inside it.
        EXPECT_THAT(typeid(*method).name(), HasSubstr(expectedClasses[i]));
    }
    EXPECT_EQ(objects.size(), names.size());

    KHost::destroyMethods();
    // The handler stays installed until the methods are destroyed, because one destructor's line
    // arrives through it.
    qInstallMessageHandler(nullptr);
    std::string destroyed;
    for (const std::string& line : expectedDestructorLines) {
        destroyed += line + "\n";
    }
    // The captured text accumulates, so the load's lines are expected again in front of the
    // destructor lines.
    EXPECT_EQ(err.text(), made + destroyed);
    EXPECT_EQ(out.text(), "");
}

TEST(LoadTest, FailedRegistrationKeepsTheEarlierMethodsAndCreatesNoLaterOnes) {
    struct Taken : OrvexMethod {
        void invoke(MethodContext*) override {}
    };
    // Takes the library's third name beforehand: the first two registrations go through, the third
    // is refused, and the last two methods are not constructed.
    KOrvex::registerMethod("NO.ORVEX.XR.helloDialog", new Taken);
    // The refused helloDialog object would say so on Qt's debug output if it were deleted.
    static std::vector<std::string> debugLines;
    // Qt takes a plain function pointer here, so the lambda cannot capture anything; debugLines is
    // static for that reason.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        debugLines.push_back(text.toStdString());
    });
    StreamCapture err(std::cerr);
    try {
        KHost::loadLibrary(library);
        FAIL() << "the load succeeded";
    } catch (const KLoadError& e) {
        EXPECT_THAT(e.what(), HasSubstr("'" + library + "'"));
        EXPECT_THAT(e.what(),
                    HasSubstr("\"NO.ORVEX.XR.helloDialog\": the name is already registered"));
    }
    EXPECT_EQ(err.text(), "ExecuteDoc constructor.\n");  // myPrint and UtilExpl never made
    EXPECT_TRUE(debugLines.empty()) << "the refused helloDialog object was deleted";
    EXPECT_THAT(
        KOrvex::methodNames(),
        ElementsAre("NO.ORVEX.XR.helloDialog", "NO.ORVEX.ZEL.executeDoc", "NO.ORVEX.ZEL.getAge"));

    // The methods that did register work.
    KCallContext context;
    KOrvex::findMethod("NO.ORVEX.ZEL.getAge")->invoke(&context);
    // This context holds no instance, the case in which getAge answers -1.
    EXPECT_EQ(context.result(), KValue(-1L));
    KHost::destroyMethods();
}

// A method's constructor that throws: the load fails with the host's message, naming the method,
// and the exception itself, of its own type, is nested in it.
TEST(LoadTest, AConstructorsExceptionIsNestedInTheLoadFailureAsItWasThrown) {
    // For the out-of-memory library the expected text stops after the colon, since the wording of
    // bad_alloc's what() is up to the standard library.
    const struct {
        const char* path;
        const char* says;
        bool outOfMemory;
    } cases[] = {
        {ORVEX_FAILING_LIBRARY,
         "the constructor of NO.ORVEX.TEST.failing failed: the test method cannot start", false},
        {ORVEX_OUT_OF_MEMORY_LIBRARY,
         "the constructor of NO.ORVEX.TEST.outOfMemory failed: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            KHost::loadLibrary(c.path);
            FAIL() << "the load succeeded";
        } catch (const KLoadError& e) {
            EXPECT_THAT(e.what(),
                        HasSubstr(std::string(" failed while registering its methods: ") + c.says));
            try {
                // This returns quietly when nothing is nested, so reaching the next line is itself
                // a failure. The KError handler stands before the runtime_error one, so that an
                // exception matching both is reported as a KError.
                std::rethrow_if_nested(e);
                FAIL() << "nothing is nested";
            } catch (const std::bad_alloc&) {
                EXPECT_TRUE(c.outOfMemory);
            } catch (const KError&) {
                ADD_FAILURE() << "the constructor's exception became a KError";
            } catch (const std::runtime_error& nested) {
                EXPECT_FALSE(c.outOfMemory);
                EXPECT_STREQ(nested.what(), "the test method cannot start");
            }
        }
    }
}

// A library opened by the host's own code, whose failure nobody collects, does not stop the
// registrars of the next library.
TEST(LoadTest, OneLibrarysFailedRegistrationDoesNotStopAnotherLibrarys) {
    struct Taken : OrvexMethod {
        void invoke(MethodContext*) override {}
    };
    KOrvex::registerMethod("NO.ORVEX.XR.helloDialog", new Taken);
    StreamCapture err(std::cerr);
    // Opening the library directly bypasses KHost::loadLibrary, so nothing is thrown here: the
    // open succeeds and the failure stays recorded in KHost.
    ASSERT_TRUE(test_platform::openLibrary(library));
    EXPECT_TRUE(KHost::loadFailed());
    ASSERT_TRUE(test_platform::openLibrary(ORVEX_OTHER_LIBRARY));
    // myPrint and UtilExpl are absent because the first library's registrars stopped at the
    // refused name, while the second library's registrar still ran.
    EXPECT_THAT(KOrvex::methodNames(),
                ElementsAre("NO.ORVEX.XR.helloDialog", "NO.ORVEX.ZEL.executeDoc",
                            "NO.ORVEX.ZEL.getAge", "NO.ORVEX.TEST.other"));
    const std::optional<KLoadFailure> failure = KHost::takeLoadFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->method, "");  // not a constructor's
    EXPECT_THAT(failure->describe(), HasSubstr("\"NO.ORVEX.XR.helloDialog\": the name is already"));
    // The other library's method fails to be destroyed; the rest are destroyed all the same.
    EXPECT_THROW(KHost::destroyMethods(), KError);
    // The registry ends up empty even though destroyMethods reported a failure by throwing.
    EXPECT_EQ(KOrvex::methodCount(), 0u);
}

TEST(LoadTest, SecondLoadOfTheSameLibraryIsRefused) {
    StreamCapture err(std::cerr);
    KHost::loadLibrary(library);
    EXPECT_THROW(
        {
            try {
                // The handler checks the message and rethrows, so EXPECT_THROW still sees the
                // exception and can check its type.
                KHost::loadLibrary(library);
            } catch (const KLoadError& e) {
                EXPECT_THAT(e.what(), HasSubstr("already loaded"));
                throw;
            }
        },
        KLoadError);
    // The refused load must neither add names nor remove those of the first load.
    EXPECT_EQ(KOrvex::methodNames(), names);
    KHost::destroyMethods();
}

TEST(LoadTest, CopyAtAnotherPathFailsOnItsFirstNameAndTheFirstCopyStillWorks) {
    const ScratchFolder scratch("copy");
    const std::filesystem::path copy =
        scratch / (std::string("liborvexmethods") + test_platform::libraryExtension);
    // The system's loader treats a file at another path as a separate library, so the copy's own
    // registrars run and collide on executeDoc, the first name.
    std::filesystem::copy_file(library, copy);

    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    KHost::loadLibrary(library);
    EXPECT_THROW(KHost::loadLibrary(copy.string()), KLoadError);
    EXPECT_EQ(KOrvex::methodNames(), names);

    // A call through the first copy's object shows that its code is still usable after the second
    // load failed. myPrint does not need a context, so null will do.
    KOrvex::findMethod("NO.ORVEX.ZEL.myPrint")->invoke(nullptr);
    EXPECT_EQ(out.text(), "Zel's magnificent print function!\n");
    KHost::destroyMethods();
}

}  // namespace
