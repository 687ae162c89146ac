// The methods against recording fakes of the host's seams: what each call reads, releases and
// writes, on every path.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ExecuteDoc.h"
#include "UtilExpl.h"
#include "fakes/events.h"
#include "getAge.h"
#include "myPrint.h"
#include "orvex/KError.h"
#include "orvex/MethodContext.h"
#include "support/capture.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Calls the method classes directly, without loading a library, and checks the exact sequence of
// calls they make on fakes. The fakes append to one shared event log and can be told to fail at a
// chosen step, so a table row pairs a failure with the events expected up to it. ExecuteDoc must
// absorb such failures, whereas getAge and UtilExpl let them through. Results start out as this
// sentinel, a value that no case expects as an answer, so an untouched result can be told from an
// assigned one.
const KValue sentinel(7L);

class MethodTest : public ::testing::Test {
protected:
    // The event log and the failure switches are shared by all fakes, so leftovers from an earlier
    // test would otherwise show up in this one.
    void SetUp() override { fake::reset(); }
};

// ExecuteDoc: every path ends in a normal return, with the result untouched and the instance
// released.

struct ExecuteCase {
    const char* name;
    // A name left out here is not set on the instance, which the method sees as an empty text.
    std::vector<std::pair<std::string, KValue>> values{};
    std::string failGetValue{};  // the value whose read fails
    // Counts instance requests from 1; 0 lets them all succeed.
    int failInstanceAt = 0;
    // Counts conversions from 1: the first is the application's, the second the document's. 0
    // makes none fail.
    int failToStr = 0;
    bool failConstruct = false;
    bool failRun = false;
    // What the fake executor's run reports when it does not throw.
    bool runResult = true;
    bool noInstance = false;
    // The complete event log in order, so an extra call fails the case just as an absent one does.
    std::vector<std::string> expected{};
    bool failDestroy = false;  // the tools library's ~KExecuteDocument throws
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const ExecuteCase& c, std::ostream* os) {
    *os << c.name;
}

KValue text(const char16_t* t) {
    return KValue(std::u16string(t));
}

// What every call that reads both values sees first.
std::vector<std::string> readsBoth(std::vector<std::string> then) {
    // The application is read and converted before the document is touched, so a failure in the
    // first leaves no trace of the second.
    std::vector<std::string> e = {"instance", "getValue application", "toStr", "getValue document",
                                  "toStr"};
    e.insert(e.end(), then.begin(), then.end());
    return e;
}

// An application that is not empty selects the executor form that takes application and document;
// an empty one selects the form that takes the document alone. A single blank counts as not empty,
// hence "( ||)". In "refs=3" the holders are the test's handle, the context's and the one
// ExecuteDoc obtained, which shows that the executor is destroyed before ExecuteDoc lets go of the
// instance.
const ExecuteCase executeCases[] = {
    {.name = "StartsApplicationWithDocument",
     .values = {{"application", text(u"app")}, {"document", text(u"doc")}},
     .expected = readsBoth({"KExecuteDocument(app|doc|)", "run", "~KExecuteDocument refs=3"})},
    {.name = "OpensDocumentWithoutApplication",
     .values = {{"application", text(u"")}, {"document", text(u"doc")}},
     .expected = readsBoth({"KExecuteDocument(doc|)", "run", "~KExecuteDocument refs=3"})},
    {.name = "MissingValuesReadAsEmptyAndOpen",
     .expected = readsBoth({"KExecuteDocument(|)", "run", "~KExecuteDocument refs=3"})},
    {.name = "SingleBlankNamesAnApplication",
     .values = {{"application", text(u" ")}, {"document", text(u"")}},
     .expected = readsBoth({"KExecuteDocument( ||)", "run", "~KExecuteDocument refs=3"})},
    {.name = "FalseResultIsNotAFailure",
     .values = {{"application", text(u"app")}, {"document", text(u"doc")}},
     .runResult = false,
     .expected = readsBoth({"KExecuteDocument(app|doc|)", "run", "~KExecuteDocument refs=3"})},
    {.name = "NoInstanceReadsNothing", .noInstance = true, .expected = {"instance"}},
    {.name = "InstanceRequestFails", .failInstanceAt = 1, .expected = {"instance"}},
    {.name = "ReadingApplicationFails",
     .failGetValue = "application",
     .expected = {"instance", "getValue application"}},
    {.name = "ApplicationIsNotText",
     .values = {{"application", KValue(3L)}},
     .expected = {"instance", "getValue application"}},
    {.name = "ConvertingApplicationFails",
     .failToStr = 1,
     .expected = {"instance", "getValue application", "toStr"}},
    {.name = "ReadingDocumentFails",
     .failGetValue = "document",
     .expected = {"instance", "getValue application", "toStr", "getValue document"}},
    {.name = "ConvertingDocumentFails", .failToStr = 2, .expected = readsBoth({})},
    {.name = "ConstructingExecutorFails",
     .values = {{"application", text(u"app")}},
     .failConstruct = true,
     .expected = readsBoth({"KExecuteDocument(app||)"})},
    {.name = "RunningExecutorFailsAndItIsStillDestroyed",
     .values = {{"document", text(u"doc")}},
     .failRun = true,
     .expected = readsBoth({"KExecuteDocument(doc|)", "run", "~KExecuteDocument refs=3"})},
    // The executor is destroyed once, also when its destructor fails, after running or failing.
    {.name = "DestroyingExecutorFails",
     .values = {{"application", text(u"app")}, {"document", text(u"doc")}},
     .expected = readsBoth({"KExecuteDocument(app|doc|)", "run", "~KExecuteDocument refs=3"}),
     .failDestroy = true},
    {.name = "RunningAndDestroyingExecutorFail",
     .values = {{"application", text(u"app")}, {"document", text(u"doc")}},
     .failRun = true,
     .expected = readsBoth({"KExecuteDocument(app|doc|)", "run", "~KExecuteDocument refs=3"}),
     .failDestroy = true},
};

// Joins the fixture's reset with the table parameter, so SetUp clears the fakes before a case arms
// them.
class ExecuteDocCase : public MethodTest, public ::testing::WithParamInterface<ExecuteCase> {};

TEST_P(ExecuteDocCase, ReadsReleasesAndReturnsNormally) {
    const ExecuteCase& c = GetParam();
    const KInstancePtr instance = fake::RecordingInstance::create(c.failGetValue);
    for (const auto& [name, value] : c.values) {
        // Setting values leaves no events, so the expected logs begin with the method's own first
        // request.
        instance->setValue(name, value);
    }
    fake::tools().failToStr = c.failToStr;
    fake::tools().failConstruct = c.failConstruct;
    fake::tools().failRun = c.failRun;
    fake::tools().failDestroy = c.failDestroy;
    fake::tools().runResult = c.runResult;
    // A raw pointer, so watching the instance does not add to the count that the executor's
    // destructor records.
    fake::tools().watched = instance.get();

    fake::RecordingContext context(c.noInstance ? KInstancePtr() : instance);
    context.failInstanceAt = c.failInstanceAt;
    context.value = sentinel;
    // Only the test's own handles hold the instance once the context is built.
    const long before = instance->refCount();

    // Constructed before the captures begin, so its constructor line stays out of the text that
    // must be empty below.
    ExecuteDoc method;
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    // Holds for the failing cases as well: an exception from reading, converting, running or
    // destroying must not leave invoke.
    EXPECT_NO_THROW(method.invoke(&context));

    EXPECT_THAT(fake::events(), ElementsAreArray(c.expected));
    // Equal counts before and after mean that the method dropped its handle on this path, also
    // when a step threw.
    EXPECT_EQ(instance->refCount(), before);
    // The result must not even be asked for, which comparing its value alone would not reveal.
    EXPECT_EQ(context.resultCalls, 0);
    EXPECT_EQ(context.value, sentinel);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
}

// The case names become part of the test names, so they must be unique and made of characters
// GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Paths, ExecuteDocCase, ::testing::ValuesIn(executeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MethodTest, ExecuteDocAnnouncesOnlyItsConstructionOnStandardError) {
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    { ExecuteDoc method; }
    // Read after the object is gone, so this also shows that its destructor writes nothing when
    // tracing is off.
    EXPECT_EQ(err.text(), "ExecuteDoc constructor.\n");
    EXPECT_EQ(out.text(), "");
}

// getAge: the result is asked for once, after the read; failures pass through.

struct AgeCase {
    const char* name;
    bool noInstance = false;
    // Nothing here leaves age unset on the instance, which differs from setting it to an empty
    // value.
    std::optional<KValue> age{};
    int failInstanceAt = 0;
    bool failGetValue = false;
    bool failResult = false;
    std::vector<std::string> expected{};
    std::optional<KValue> result{};  // nothing: the call throws and the result is untouched
};

void PrintTo(const AgeCase& c, std::ostream* os) {
    *os << c.name;
}

// getAge asks for the instance once to see whether there is one and again to read from it, hence
// two "instance" events. Without an instance it goes straight to the result. Asking for the result
// last means that a failed read cannot leave a half-made answer.
const AgeCase ageCases[] = {
    {.name = "NoInstanceGivesMinusOne",
     .noInstance = true,
     .expected = {"instance", "result"},
     .result = KValue(-1L)},
    {.name = "IntegerIsCopied",
     .age = KValue(42L),
     .expected = {"instance", "instance", "getValue age", "result"},
     .result = KValue(42L)},
    {.name = "TextIsCopiedAsText",
     .age = text(u"forty"),
     .expected = {"instance", "instance", "getValue age", "result"},
     .result = text(u"forty")},
    {.name = "MissingAgeGivesWhatTheKernelGives",
     .expected = {"instance", "instance", "getValue age", "result"},
     .result = KValue()},
    {.name = "FirstInstanceRequestFails",
     .age = KValue(1L),
     .failInstanceAt = 1,
     .expected = {"instance"}},
    {.name = "SecondInstanceRequestFails",
     .age = KValue(1L),
     .failInstanceAt = 2,
     .expected = {"instance", "instance"}},
    {.name = "GetValueFails",
     .age = KValue(1L),
     .failGetValue = true,
     .expected = {"instance", "instance", "getValue age"}},
    {.name = "ResultRequestFails",
     .age = KValue(1L),
     .failResult = true,
     .expected = {"instance", "instance", "getValue age", "result"}},
    {.name = "ResultRequestFailsWithoutInstance",
     .noInstance = true,
     .failResult = true,
     .expected = {"instance", "result"}},
};

class GetAgeCase : public MethodTest, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(GetAgeCase, ReadsThenAssignsOrLetsTheFailureThrough) {
    const AgeCase& c = GetParam();
    const KInstancePtr instance = fake::RecordingInstance::create(c.failGetValue ? "age" : "");
    if (c.age) {
        instance->setValue("age", *c.age);
    }
    fake::RecordingContext context(c.noInstance ? KInstancePtr() : instance);
    context.failInstanceAt = c.failInstanceAt;
    context.failResult = c.failResult;
    // Placed in the context beforehand, so the throwing cases can show that the old result
    // survives.
    context.value = sentinel;
    const long before = instance->refCount();

    getAge method;
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    // A case with an expected result must return normally; one without must throw.
    if (c.result) {
        EXPECT_NO_THROW(method.invoke(&context));
        EXPECT_EQ(context.value, *c.result);
        // The type is compared as well, so that a text age has to arrive as text.
        EXPECT_EQ(context.value.type(), c.result->type());
    } else {
        // The fake's own exception type is expected, so a failure wrapped in another type would
        // not pass.
        EXPECT_THROW(method.invoke(&context), fake::Failure);
        EXPECT_EQ(context.value, sentinel);
    }
    EXPECT_THAT(fake::events(), ElementsAreArray(c.expected));
    // Checked after both outcomes: handles taken before a throw have to be released during
    // unwinding.
    EXPECT_EQ(instance->refCount(), before);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, GetAgeCase, ::testing::ValuesIn(ageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses the real KCallContext in place of the fake, to show that its empty handle can be tested for
// absence without throwing.
TEST_F(MethodTest, GetAgeOnAnEmptyHandleFromTheRealKernelThrowsNothing) {
    KCallContext context;
    getAge().invoke(&context);
    EXPECT_EQ(context.result(), KValue(-1L));
}

// myPrint and UtilExpl: one line per call, whatever the context holds.

class ConsoleTest : public MethodTest, public ::testing::WithParamInterface<bool> {
protected:
    // With an instance, or with none.
    KCallContext context() const {
        // The parameter decides: true gives a fresh, empty instance, false a context that holds
        // none.
        return GetParam() ? KCallContext(KInstance::create()) : KCallContext();
    }
};

TEST_P(ConsoleTest, MyPrintWritesItsLineOnEveryCall) {
    KCallContext ctx = context();
    // result() gives access to the stored value itself, so the sentinel set here is what the
    // method would overwrite.
    ctx.result() = sentinel;
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    {
        // One object is invoked twice: two lines of output, but one constructor and one destructor
        // line. The inner block ends its life before the captured text is compared.
        myPrint method;
        method.invoke(&ctx);
        method.invoke(&ctx);
    }
    EXPECT_EQ(out.text(), "Zel's magnificent print function!\nZel's magnificent print function!\n");
    EXPECT_EQ(err.text(), "myPrint constructor.\nmyPrint destructor.\n");
    EXPECT_EQ(ctx.result(), sentinel);
}

TEST_P(ConsoleTest, UtilExplWritesTheUtilityTextAndDestroysTheObjectAfterwards) {
    KCallContext ctx = context();
    ctx.result() = sentinel;
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    {
        UtilExpl method;
        method.invoke(&ctx);
    }
    EXPECT_EQ(out.text(), "Heia QIM\n");
    EXPECT_EQ(err.text(), "UtilExpl constructor.\nUtilExpl destructor.\n");
    // The text is fetched while the helper object lives, and the helper is destroyed within the
    // call, once for its one construction.
    EXPECT_THAT(fake::events(), ElementsAre("UtilTest(Heia QIM)", "getString", "~UtilTest"));
    EXPECT_EQ(ctx.result(), sentinel);
}

// Runs both tests with false and with true, which the lambda turns into readable suffixes.
INSTANTIATE_TEST_SUITE_P(Contexts, ConsoleTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? "WithInstance" : "NoInstance";
});

TEST_F(MethodTest, UtilExplWritesAnEmptyLineForAnEmptyText) {
    // Replaces the text the fake's getString returns; the line end must still be written.
    fake::util().text = "";
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    UtilExpl().invoke(nullptr);
    EXPECT_EQ(out.text(), "\n");
}

TEST_F(MethodTest, UtilExplFailureInGetStringDestroysTheObjectAndPassesThrough) {
    fake::util().failGetString = true;
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    UtilExpl method;
    EXPECT_THROW(method.invoke(nullptr), fake::Failure);
    // Unwinding must destroy the helper although getString threw, so no live object is left.
    EXPECT_EQ(fake::util().alive, 0);
    EXPECT_THAT(fake::events(), ElementsAre("UtilTest(Heia QIM)", "getString", "~UtilTest"));
    // The text is obtained before anything is written, so a failure leaves no partial line behind.
    EXPECT_EQ(out.text(), "");
}

TEST_F(MethodTest, UtilExplFailureInConstructionPassesThrough) {
    fake::util().failConstruct = true;
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    UtilExpl method;
    EXPECT_THROW(method.invoke(nullptr), fake::Failure);
    EXPECT_EQ(fake::util().alive, 0);
    // C++ runs no destructor for an object whose constructor threw, so a "~UtilTest" event here
    // would be wrong.
    EXPECT_THAT(fake::events(), IsEmpty());
    EXPECT_EQ(out.text(), "");
}

}  // namespace
