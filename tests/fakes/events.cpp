/*
 * Holds the fakes' shared log and cues as function-local statics, built on first use. The
 * recording context and instance log a request before they check their cue, so a failed request
 * appears too. reset() restores log and cues, but not a context's own counters.
 */
#include "events.h"

namespace fake {

std::vector<std::string>& events() {
    static std::vector<std::string> log;
    return log;
}

void record(std::string event) {
    events().push_back(std::move(event));
}

ToolsCues& tools() {
    static ToolsCues cues;
    return cues;
}

UtilCues& util() {
    static UtilCues cues;
    return cues;
}

void reset() {
    events().clear();
    tools() = ToolsCues{};
    util() = UtilCues{};
}

KInstancePtr RecordingContext::instance() {
    ++instanceCalls;
    record("instance");
    // Counted from 1: with failInstanceAt = 2 the first request succeeds and the second throws.
    if (instanceCalls == failInstanceAt) {
        throw Failure("instance");
    }
    return instance_;
}

KValue& RecordingContext::result() {
    ++resultCalls;
    record("result");
    if (failResult) {
        throw Failure("result");
    }
    return value;
}

KInstancePtr RecordingInstance::create(std::string failOn) {
    auto* instance = new RecordingInstance;
    instance->failOn_ = std::move(failOn);
    return KInstancePtr(instance);
}

const KValue& RecordingInstance::getValue(const std::string& name) const {
    record("getValue " + name);
    if (name == failOn_) {
        throw Failure("getValue " + name);
    }
    return KInstance::getValue(name);
}

}  // namespace fake
