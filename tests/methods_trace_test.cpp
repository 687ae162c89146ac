// ExecuteDoc built with the trace switch on.

#include <gtest/gtest.h>

#include "ExecuteDoc.h"
#include "fakes/events.h"
#include "orvex/MethodContext.h"
#include "support/capture.h"

// Checks what ExecuteDoc writes when tracing is compiled in, using the same fakes as the tests
// without it. The trace goes to standard output and surrounds the call: a constructor line, one
// line naming the chosen action, then a destructor line. The assertion stops the build if the
// switch is off, since the expectations would then not apply.
static_assert(ORVEX_TRACE == 1, "this test is built with tracing on");

namespace {

struct TraceCase {
    const char* name;
    const char16_t* application;
    const char16_t* document;
    std::string failGetValue;
    // The text invoke itself should add, line end included; empty when it should add nothing.
    const char* trace;
};

void PrintTo(const TraceCase& c, std::ostream* os) {
    *os << c.name;
}

// An empty application turns "Starting" with both values into "Opening" with the document alone.
// When the document's read fails, no line appears, although the application was already read.
const TraceCase traceCases[] = {
    {"Starting", u"app", u"doc", "", "Starting app doc\n"},
    {"Opening", u"", u"doc", "", "Opening doc\n"},
    {"NoLineWhenAReadFails", u"app", u"doc", "document", ""},
};

class TracedExecuteDoc : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TracedExecuteDoc, WritesOneLineAfterBothReads) {
    const TraceCase& c = GetParam();
    // This fixture has no SetUp of its own, so the shared fakes are reset here.
    fake::reset();
    const KInstancePtr instance = fake::RecordingInstance::create(c.failGetValue);
    instance->setValue("application", KValue(std::u16string(c.application)));
    instance->setValue("document", KValue(std::u16string(c.document)));
    fake::RecordingContext context(instance);

    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    {
        ExecuteDoc method;
        // With tracing on, the constructor line appears on standard output as well as on standard
        // error.
        EXPECT_EQ(out.text(), "ExecuteDoc constructor.\n");
        method.invoke(&context);
        EXPECT_EQ(out.text(), std::string("ExecuteDoc constructor.\n") + c.trace);
    }
    // Compared after the inner block, once the destructor has added its line.
    EXPECT_EQ(out.text(),
              std::string("ExecuteDoc constructor.\n") + c.trace + "ExecuteDoc destructor.\n");
    EXPECT_EQ(err.text(), "ExecuteDoc constructor.\n");
}

INSTANTIATE_TEST_SUITE_P(Trace, TracedExecuteDoc, ::testing::ValuesIn(traceCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
