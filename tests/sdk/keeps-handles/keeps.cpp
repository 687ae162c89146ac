// NO.ORVEX.TEST.keeps: keeps the instance of its first call in every way C++ makes an object from
// instance() (a static, an aggregate, `new`, a member initialiser, a lambda's capture, a thread's
// argument), gives the instance's "age" as its result, and reads every kept handle again when it
// is destroyed, after the call, its context and the host's own handle are gone.
#include <orvex/MethodRegistrar.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

namespace {

long ageOf(const KInstancePtr& instance) {
    return instance->getValue("age").intVal();
}

struct Aggregate {
    KInstancePtr instance;
};

struct Member {
    explicit Member(MethodContext* context) : instance(context->instance()) {}
    KInstancePtr instance;
};

class keeps : public OrvexMethod {
public:
    void invoke(MethodContext* context) override {
        static const KInstancePtr first = context->instance();
        if (aggregate_ == nullptr) {
            static_ = &first;
            aggregate_ = new Aggregate{context->instance()};
            onTheHeap_ = new KInstancePtr(context->instance());
            member_ = std::make_unique<Member>(context);
            capture_ = [kept = context->instance()] { return ageOf(kept); };
            thread_ = std::thread(
                [](KInstancePtr kept, long* age) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    *age = ageOf(kept);
                },
                context->instance(), &threadAge_);
        }
        context->result() = ageOf(context->instance());
    }

    ~keeps() override {
        thread_.join();
        std::cerr << "kept: " << ageOf(*static_) << ' ' << ageOf(aggregate_->instance) << ' '
                  << ageOf(*onTheHeap_) << ' ' << ageOf(member_->instance) << ' ' << capture_()
                  << ' ' << threadAge_ << std::endl;
        delete aggregate_;
        delete onTheHeap_;
    }

private:
    const KInstancePtr* static_ = nullptr;
    Aggregate* aggregate_ = nullptr;
    KInstancePtr* onTheHeap_ = nullptr;
    std::unique_ptr<Member> member_;
    std::function<long()> capture_;
    std::thread thread_;
    long threadAge_ = 0;
};

MethodRegistrar<keeps> keepsRegistrar("NO.ORVEX.TEST.keeps");

}  // namespace
