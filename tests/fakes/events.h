#pragma once

#include <string>
#include <vector>

#include "orvex/KInstance.h"
#include "orvex/MethodContext.h"

// What the fakes at the host's seams saw, in order, and where they were told to fail.
namespace fake {

std::vector<std::string>& events();
void record(std::string event);
void reset();

// Thrown by every fake on cue.
struct Failure : std::runtime_error {
    explicit Failure(const std::string& where) : std::runtime_error("injected failure: " + where) {}
};

// The fake tools library: fail the Nth call (counting from 1) of an operation; 0 never fails.
struct ToolsCues {
    int failToStr = 0;
    int toStrCalls = 0;
    bool failConstruct = false;
    bool failRun = false;
    bool failDestroy = false;
    bool runResult = true;
    const KElement* watched = nullptr;  // its reference count is recorded when an executor goes
};
ToolsCues& tools();

// The fake utility library.
struct UtilCues {
    bool failConstruct = false;
    bool failGetString = false;
    const char* text = nullptr;  // what getString gives; null gives the text it was built from
    int alive = 0;
    int constructed = 0;
    int getStringCalls = 0;
};
UtilCues& util();

// A context that records each request and fails on cue.
class RecordingContext : public MethodContext {
public:
    explicit RecordingContext(KInstancePtr instance) : instance_(std::move(instance)) {}

    KInstancePtr instance() override;
    KValue& result() override;

    int failInstanceAt = 0;  // fail the Nth request for the instance
    bool failResult = false;
    int instanceCalls = 0;
    int resultCalls = 0;
    KValue value;  // the call's result

private:
    KInstancePtr instance_;
};

// An instance that records each read and fails reading one name on cue.
class RecordingInstance : public KInstance {
public:
    static KInstancePtr create(std::string failOn = {});

    const KValue& getValue(const std::string& name) const override;

private:
    std::string failOn_;
};

}  // namespace fake
