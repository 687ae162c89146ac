// The kernel stand-in: values, handles, instances, the registry and the registrar.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "KRegistry.h"  // the kernel's own
#include "orvex/KError.h"
#include "orvex/KInstance.h"
#include "orvex/KOrvex.h"
#include "orvex/KText.h"
#include "orvex/MethodContext.h"
#include "orvex/MethodRegistrar.h"
#include "orvex/OrvexMethod.h"
#include "orvex/host/KHost.h"
#include "orvex/host/KPrintable.h"
#include "support/files.h"

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

TEST(KValueTest, HoldsEachTypeAndCopies) {
    const KValue empty;
    const KValue integer(42L);
    const KValue real(1.5);
    const KValue text(std::u16string(u"Bl\u00e5"));
    EXPECT_EQ(empty.type(), KValue::Type::Empty);
    EXPECT_EQ(integer.intVal(), 42);
    EXPECT_EQ(real.realVal(), 1.5);
    EXPECT_EQ(text.stringVal(), u"Bl\u00e5");
    EXPECT_EQ(empty.stringVal(), u"");

    KValue target(std::u16string(u"old"));
    target = integer;
    EXPECT_EQ(target, integer);
    target = -1L;
    EXPECT_EQ(target.type(), KValue::Type::Integer);
    EXPECT_EQ(target.intVal(), -1);
    target = text;
    EXPECT_EQ(target, text);
}

TEST(KValueTest, TakesEveryIntegerTypeAndUtf8WithoutAmbiguity) {
    EXPECT_EQ(KValue(-1).intVal(), -1);
    EXPECT_EQ(KValue(short{-7}).intVal(), -7);
    EXPECT_EQ(KValue(42u).intVal(), 42);
    const std::int64_t large = std::int64_t{1} << 40;
    if constexpr (sizeof(long) >= sizeof(large)) {
        EXPECT_EQ(KValue(large).intVal(), large);
    } else {  // 32-bit long (Windows)
        EXPECT_THROW(static_cast<void>(KValue(large)), KError);
    }
    EXPECT_EQ(KValue(0.5).realVal(), 0.5);
    const unsigned long tooLarge = std::numeric_limits<unsigned long>::max();
    EXPECT_THROW(static_cast<void>(KValue(tooLarge)), KError);  // does not fit in a long
    EXPECT_EQ(KValue::fromUtf8("Bl\xc3\xa5 \xf0\x9f\x98\x80").stringVal(), u"Bl\u00e5 \U0001F600");
    EXPECT_THROW(static_cast<void>(KValue::fromUtf8("\xff")), KError);
    EXPECT_THROW(KValue::fromUtf8("\xed\xa0\x80"), KError);  // a surrogate is not UTF-8
}

TEST(KValueTest, WrongTypeAccessThrowsInsteadOfConverting) {
    EXPECT_THROW(KValue(42L).stringVal(), KError);
    EXPECT_THROW(KValue(1.5).stringVal(), KError);
    EXPECT_THROW(KValue(std::u16string(u"42")).intVal(), KError);
    EXPECT_THROW(KValue().intVal(), KError);
}

TEST(HandleTest, HandlesCountAndTheLastOneDeletes) {
    struct Watched : KInstance {
        explicit Watched(bool& gone) : gone_(gone) {}
        ~Watched() override { gone_ = true; }
        bool& gone_;
    };
    bool gone = false;
    {
        KInstancePtr first(new Watched(gone));
        EXPECT_EQ(first->refCount(), 1);
        {
            KInstancePtr second = first;
            KPtr base = second;
            EXPECT_EQ(first->refCount(), 3);
            KInstancePtr moved = std::move(second);
            EXPECT_EQ(first->refCount(), 3);
            EXPECT_FALSE(second);
        }
        EXPECT_EQ(first->refCount(), 1);
        EXPECT_FALSE(gone);
    }
    EXPECT_TRUE(gone);
}

// A borrowed handle writes no count: not when it is made, read or destroyed. What is made from
// it is counted: a copy, a handle moved out of it (the borrowed one is then empty), and the
// target of an assignment, so that a kept handle keeps the element alive after its lender goes.
TEST(HandleTest, BorrowedHandlesCountNothingAndWhatIsMadeOfThemCounts) {
    bool gone = false;
    struct Watched : KInstance {
        explicit Watched(bool& gone) : gone_(gone) {}
        ~Watched() override { gone_ = true; }
        bool& gone_;
    };
    KInstancePtr kept;
    {
        KInstancePtr lender(new Watched(gone));
        {
            const KInstancePtr borrowed = KInstancePtr::borrow(lender);
            EXPECT_TRUE(borrowed.isBorrowed());
            EXPECT_FALSE(lender.isBorrowed());
            EXPECT_EQ(borrowed.get(), lender.get());
            EXPECT_EQ(borrowed.operator->(), lender.get());
            EXPECT_EQ(lender->refCount(), 1);

            const KInstancePtr copy = borrowed;
            EXPECT_FALSE(copy.isBorrowed());
            EXPECT_EQ(lender->refCount(), 2);

            KInstancePtr source = KInstancePtr::borrow(lender);
            const KInstancePtr moved = std::move(source);
            EXPECT_FALSE(source);
            EXPECT_FALSE(moved.isBorrowed());
            EXPECT_EQ(lender->refCount(), 3);

            kept = KInstancePtr::borrow(lender);
            EXPECT_FALSE(kept.isBorrowed());
            EXPECT_EQ(lender->refCount(), 4);
        }
        EXPECT_EQ(lender->refCount(), 2);  // the borrowed one released nothing
    }
    EXPECT_FALSE(gone);
    EXPECT_EQ(kept->refCount(), 1);
    kept = KInstancePtr();
    EXPECT_TRUE(gone);

    const KInstancePtr empty;
    EXPECT_FALSE(KInstancePtr::borrow(empty));
    EXPECT_THROW(static_cast<void>(KInstancePtr::borrow(empty)->getValue("age")), KError);
}

TEST(HandleTest, EmptyHandleIsToldWithoutDereferenceAndDereferenceThrows) {
    const KInstancePtr empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_THROW(static_cast<void>(empty->getValue("age")), KError);
    const KPtr base;
    EXPECT_THROW(static_cast<void>(base.operator->()), KError);
}

TEST(InstanceTest, MissingValueIsEmptyAndValuesCanChange) {
    const KInstancePtr instance = KInstance::create();
    EXPECT_TRUE(instance->getValue("age").isEmpty());
    instance->setValue("age", KValue(3L));
    instance->setValue("age", KValue(4L));
    EXPECT_EQ(instance->getValue("age"), KValue(4L));
    EXPECT_TRUE(instance->removeValue("age"));
    EXPECT_FALSE(instance->removeValue("age"));
    EXPECT_TRUE(instance->getValue("age").isEmpty());
}

TEST(ContextTest, CallContextGivesItsInstanceAndAResultThatStartsEmpty) {
    const KInstancePtr instance = KInstance::create();
    KCallContext context(instance);
    EXPECT_EQ(context.instance().get(), instance.get());
    EXPECT_TRUE(context.result().isEmpty());
    EXPECT_FALSE(KCallContext().instance());
}

// A context holds its instance (counted) or borrows the caller's (not counted). The handles it
// gives a method are borrowed for an instance kept for the process, which writes no count, and
// counted for any other, so that a handle kept past the call still holds its instance.
TEST(ContextTest, ContextsLendHandlesThatKeepTheirInstance) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept for the process" : "an ordinary instance");
        const KInstancePtr instance = kept ? KHost::createInstance() : KInstance::create();
        const long held = instance->refCount();  // this handle, and the kernel's for a kept one
        EXPECT_EQ(instance->keptForProcess(), kept);
        {
            KCallContext holding(instance);
            EXPECT_EQ(instance->refCount(), held + 1);
            const KInstancePtr lent = holding.instance();
            EXPECT_EQ(lent.isBorrowed(), kept);
            EXPECT_EQ(instance->refCount(), held + (kept ? 1 : 2));
        }
        EXPECT_EQ(instance->refCount(), held);
        KInstancePtr kept_past_the_call;
        {
            KCallContext borrowing = KCallContext::borrowing(instance);
            EXPECT_EQ(instance->refCount(), held);
            kept_past_the_call = borrowing.instance();
            EXPECT_EQ(kept_past_the_call.get(), instance.get());
        }
        EXPECT_EQ(instance->refCount(), held + 1);  // assigned: counted, as every moved handle
    }
    EXPECT_FALSE(KCallContext::borrowing(KInstancePtr()).instance());
}

// A handle borrowed from a temporary would outlive what it borrows: it does not compile.
template <class Handle>
constexpr bool borrowsTemporaries = requires {
    Handle::borrow(Handle());
};
static_assert(!borrowsTemporaries<KInstancePtr> && !borrowsTemporaries<KPtr>);
static_assert(requires(const KInstancePtr& held) { KInstancePtr::borrow(held); });

// Handles kept from instance() by each way C++ makes an object, without a copy being made
// (guaranteed copy elision), outlive the context and the caller's handle: each still reads the
// instance. Under the address sanitizer a dangling one fails here.
TEST(ContextTest, HandlesKeptFromInstanceOutliveTheirLender) {
    struct Aggregate {
        KInstancePtr instance;
    };
    struct Member {
        explicit Member(MethodContext& context) : instance(context.instance()) {}
        KInstancePtr instance;
    };
    std::unique_ptr<Aggregate> aggregate;
    std::unique_ptr<KInstancePtr> onTheHeap;
    std::unique_ptr<Member> member;
    std::function<long()> capture;
    {
        KInstancePtr instance = KInstance::create();
        instance->setValue("age", KValue(42L));
        KCallContext context = KCallContext::borrowing(instance);
        aggregate.reset(new Aggregate{context.instance()});
        onTheHeap.reset(new KInstancePtr(context.instance()));
        member = std::make_unique<Member>(context);
        capture = [kept = context.instance()] { return kept->getValue("age").intVal(); };
    }
    EXPECT_EQ(aggregate->instance->getValue("age").intVal(), 42);
    EXPECT_EQ((*onTheHeap)->getValue("age").intVal(), 42);
    EXPECT_EQ(member->instance->getValue("age").intVal(), 42);
    EXPECT_EQ(capture(), 42);
    EXPECT_EQ(aggregate->instance->refCount(), 4);
}

// Method objects that count themselves, and can fail to be made.
int alive = 0;
std::vector<std::string> destroyed;

struct Counted : OrvexMethod {
    explicit Counted(std::string name = "counted") : name_(std::move(name)) { ++alive; }
    ~Counted() override {
        --alive;
        destroyed.push_back(name_);
    }
    void invoke(MethodContext*) override {}
    std::string name_;
};

struct First : Counted {
    First() : Counted("first") {}
};
struct Second : Counted {
    Second() : Counted("second") {}
};
struct Third : Counted {
    Third() : Counted("third") {}
};
struct FailsToConstruct : Counted {
    FailsToConstruct() : Counted("fails") { throw std::runtime_error("constructor failed"); }
};

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        KHost::destroyMethods();
        KHost::takeLoadFailure();
        orvex_detail::registrationFailed = false;  // this program is the "library" here
        alive = 0;
        destroyed.clear();
    }
    void TearDown() override {
        KHost::destroyMethods();
        KHost::takeLoadFailure();
        KHost::setRegistrationHook({});
    }
};

TEST_F(RegistryTest, KeepsRegistrationOrderFindsByNameAndDestroysInOrder) {
    Counted* a = new Counted("a");
    Counted* b = new Counted("b");
    KOrvex::registerMethod("NO.B", a);
    KOrvex::registerMethod("NO.A", b);
    EXPECT_THAT(KOrvex::methodNames(), ElementsAre("NO.B", "NO.A"));
    EXPECT_EQ(KOrvex::findMethod("NO.B"), a);
    EXPECT_EQ(KOrvex::findMethod("NO.A"), b);
    EXPECT_EQ(KOrvex::findMethod("no.a"), nullptr);
    KHost::destroyMethods();
    EXPECT_THAT(destroyed, ElementsAre("a", "b"));
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(KOrvex::methodCount(), 0u);
}

// Every name length the comparison treats apart (1 to 3 bytes, 4 to 7, whole words and a last
// word that overlaps; inline in a compact slot up to 23 bytes, out of line beyond), in the index's
// recent part, its compact part and both: each name finds its own object, no name one byte away
// (changed at any position, one shorter, one longer) finds anything, and no name registers twice.
TEST_F(RegistryTest, FindsEveryLengthAndNothingOneByteAway) {
    for (const std::size_t finishedAfter : {std::size_t{0}, std::size_t{20}, std::size_t{60}}) {
        SCOPED_TRACE("the compact part holds the first " + std::to_string(finishedAfter));
        KRegistry registry;
        std::vector<std::string> names;
        for (std::size_t length = 1; length <= 60; ++length) {
            std::string name;
            for (std::size_t i = 0; i < length; ++i) {
                name += static_cast<char>('a' + (i * 7 + length) % 26);
            }
            names.push_back(name);
            registry.registerMethod(name, new Counted);
            if (length == finishedAfter) {
                registry.finishLoading();
            }
        }
        std::set<std::string> registered(names.begin(), names.end());
        for (const std::string& name : names) {
            ASSERT_NE(registry.findMethod(name), nullptr) << name;
            Counted duplicate;
            EXPECT_THROW(registry.registerMethod(name, &duplicate), KError) << name;
            std::vector<std::string> nearby = {name.substr(0, name.size() - 1), name + "x"};
            for (std::size_t i = 0; i < name.size(); ++i) {
                std::string changed = name;
                changed[i] = name[i] == 'Z' ? 'Y' : 'Z';
                nearby.push_back(changed);
            }
            for (const std::string& other : nearby) {
                if (registered.count(other) == 0) {
                    EXPECT_EQ(registry.findMethod(other), nullptr) << name << " -> " << other;
                }
            }
        }
        std::set<OrvexMethod*> objects;
        for (const std::string& name : names) {
            objects.insert(registry.findMethod(name));
        }
        EXPECT_EQ(objects.size(), names.size());
    }
}

// Registries of many names, short and long, made compact at sizes around the buckets' and slots'
// roundings, and grown again after: every name finds its own object and its own library.
TEST_F(RegistryTest, CompactIndexHoldsEveryNameOfLargeRegistries) {
    for (const std::size_t size : {1, 2, 3, 4, 5, 7, 8, 9, 100, 1000, 20000}) {
        KRegistry registry;
        std::vector<OrvexMethod*> objects;
        const auto name = [](std::size_t i) {
            return "NO.ORVEX.GEN.method" + std::to_string(i) + (i % 3 == 0 ? ".ofALongerName" : "");
        };
        const auto library = [](std::size_t i) { return "lib" + std::to_string(i % 7) + ".so"; };
        const auto expectEveryName = [&](const char* stage) {
            for (std::size_t i = 0; i < objects.size(); ++i) {
                ASSERT_EQ(registry.findMethod(name(i)), objects[i]) << size << stage << name(i);
                ASSERT_EQ(registry.methodLibrary(name(i)), library(i)) << size << stage << name(i);
            }
            EXPECT_EQ(registry.findMethod(name(objects.size())), nullptr);
            EXPECT_EQ(registry.methodLibrary(name(objects.size())), "");
        };
        for (std::size_t i = 0; i < size + size / 2; ++i) {
            objects.push_back(new Counted);
            registry.registerMethod(name(i), objects.back(), library(i));
            if (i + 1 == size) {
                registry.finishLoading();
            }
        }
        expectEveryName(", compact and recent: ");
        registry.finishLoading();
        EXPECT_EQ(registry.recentCount(), 0u) << size << ": the compact part holds every name";
        expectEveryName(", compact: ");
    }
}

// Two names of sixteen bytes with one hash, made from the hash's form (each word of eight bytes
// times an odd constant of its own, the products folded by exclusive or; the second word's
// constant is invertible): the second name's last word is solved for, until its bytes are
// printable.
std::pair<std::string, std::string> namesWithOneHash() {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ULL;
    const auto inverse = [](std::uint64_t a) {
        std::uint64_t x = a;  // Newton's iteration: each step doubles the bits that are right
        for (int i = 0; i < 6; ++i) {
            x *= 2 - a * x;
        }
        return x;
    };
    const auto word = [](const std::string& s, std::size_t at) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + at, 8);
        return w;
    };
    const std::string first = "NO.GEN.collide.a";
    const std::uint64_t folded = word(first, 0) * k ^ (word(first, 8) + 8) * (k + 16);
    for (long i = 0;; ++i) {
        std::string second = "NO." + std::to_string(10000 + i % 90000) + "........";
        const std::uint64_t last = ((folded ^ word(second, 0) * k) * inverse(k + 16)) - 8;
        std::memcpy(second.data() + 8, &last, 8);
        if (std::all_of(second.begin(), second.end(), [](char c) { return c > ' ' && c < 127; })) {
            return {first, second};
        }
    }
}

// Names with one hash move together whatever the displacement: no displacement places them
// (here, alone in one bucket), and the recent part keeps them.
TEST_F(RegistryTest, NamesTheCompactPartCannotPlaceAreStillFound) {
    const auto [first, second] = namesWithOneHash();
    ASSERT_EQ(KRegistry::nameHash(first), KRegistry::nameHash(second))
        << "the names were made for another hash: " << first << ", " << second;
    KRegistry registry;
    Counted* a = new Counted;
    Counted* b = new Counted;
    registry.registerMethod(first, a);
    registry.registerMethod(second, b);
    registry.finishLoading();
    EXPECT_EQ(registry.recentCount(), 2u);
    EXPECT_EQ(registry.findMethod(first), a);
    EXPECT_EQ(registry.findMethod(second), b);
    Counted duplicate;
    EXPECT_THROW(registry.registerMethod(second, &duplicate), KError);
    Counted* c = new Counted;
    registry.registerMethod("NO.GEN.other", c);
    registry.finishLoading();
    EXPECT_EQ(registry.findMethod(first), a);
    EXPECT_EQ(registry.findMethod(second), b);
    EXPECT_EQ(registry.findMethod("NO.GEN.other"), c);
    EXPECT_EQ(registry.findMethod("NO.GEN.absent"), nullptr);
}

// Lookups on other threads while names are registered and loads finish (the index is made again
// and its tables grow): every name registered before a lookup started is found, with its own
// object, and every name is found by the end. Run under the address and thread sanitizers, a
// lookup that reads a freed or half-made index fails here.
TEST_F(RegistryTest, LookupsOnOtherThreadsWhileNamesAreRegistered) {
    constexpr std::size_t names = 20000;
    const auto name = [](std::size_t i) { return "NO.ORVEX.GEN.concurrent" + std::to_string(i); };
    KRegistry registry;
    std::vector<OrvexMethod*> objects(names);
    std::atomic<std::size_t> registered{0};
    std::atomic<bool> wrong{false};
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            std::size_t i = t;
            for (std::size_t done = 0; done < names;) {
                done = registered.load(std::memory_order_acquire);
                if (done == 0) {
                    continue;
                }
                i = (i * 2654435761U + 1) % done;  // any name registered so far
                if (registry.findMethod(name(i)) != objects[i] ||
                    registry.findMethod(name(i) + "x") != nullptr) {
                    wrong = true;
                }
            }
        });
    }
    for (std::size_t i = 0; i < names; ++i) {
        objects[i] = new Counted;
        registry.registerMethod(name(i), objects[i]);
        registered.store(i + 1, std::memory_order_release);
        if (i % 50 == 49) {
            registry.finishLoading();
        }
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_FALSE(wrong) << "a lookup missed a registered name or found another's";
    for (std::size_t i = 0; i < names; ++i) {
        ASSERT_EQ(registry.findMethod(name(i)), objects[i]) << name(i);
    }
}

// A library whose load fails after it registered (Windows unloads it): its methods are taken out
// without being destroyed, whatever the index held before, and their names can be registered
// again. What a finished load registered stays.
TEST_F(RegistryTest, ADroppedLibrarysMethodsAreGoneUndestroyedAndTheirNamesFree) {
    for (const std::size_t before : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
        SCOPED_TRACE(std::to_string(before) + " methods of a finished load before it");
        KRegistry registry;
        destroyed.clear();
        const auto name = [](const char* library, std::size_t i) {
            return std::string("NO.GEN.") + library + std::to_string(i);
        };
        for (std::size_t i = 0; i < before; ++i) {
            registry.registerMethod(name("kept", i), new Counted("kept"), "kept.dll");
        }
        registry.finishLoading();
        std::vector<std::unique_ptr<Counted>> unloaded;  // their code would be gone with the DLL
        for (std::size_t i = 0; i < 20; ++i) {           // enough for the recent part to grow
            unloaded.push_back(std::make_unique<Counted>("unloaded"));
            registry.registerMethod(name("failed", i), unloaded.back().get(), "failed.dll");
        }
        EXPECT_EQ(registry.dropLibrary("kept.dll"), 0u) << "its load finished";
        EXPECT_EQ(registry.dropLibrary("failed.dll"), 20u);
        EXPECT_EQ(registry.methodCount(), before);
        EXPECT_EQ(registry.methodNames().size(), before);
        EXPECT_EQ(registry.findMethod(name("failed", 3)), nullptr);
        EXPECT_EQ(registry.methodLibrary(name("failed", 3)), "");
        Counted* again = new Counted("again");
        registry.registerMethod(name("failed", 3), again, "failed.dll");
        EXPECT_EQ(registry.findMethod(name("failed", 3)), again);
        registry.finishLoading();
        EXPECT_EQ(registry.findMethod(name("failed", 3)), again);
        EXPECT_EQ(registry.findMethod(name("failed", 4)), nullptr);
        for (std::size_t i = 0; i < before; ++i) {
            ASSERT_NE(registry.findMethod(name("kept", i)), nullptr) << i;
        }
        registry.destroyMethods();
        EXPECT_EQ(std::count(destroyed.begin(), destroyed.end(), "unloaded"), 0);
        EXPECT_EQ(destroyed.size(), before + 1);
    }
}

TEST_F(RegistryTest, RefusesNullEmptyAndDuplicateWithoutTakingTheObject) {
    KOrvex::registerMethod("NO.X", new Counted);
    Counted duplicate;  // still the caller's after a refusal: destroyed by this scope
    Counted unnamed;
    try {
        KOrvex::registerMethod("NO.X", &duplicate);
        FAIL() << "duplicate accepted";
    } catch (const KError& e) {
        // A name registered by no library: no library to name.
        EXPECT_THAT(e.what(), EndsWith("\"NO.X\": the name is already registered"));
    }
    EXPECT_THROW(KOrvex::registerMethod("", &unnamed), KError);
    EXPECT_THROW(KOrvex::registerMethod("NO.Y", nullptr), KError);
    EXPECT_THAT(KOrvex::methodNames(), ElementsAre("NO.X"));
}

TEST_F(RegistryTest, RefusesNamesThatWouldBreakAListingAndShowsThemEscaped) {
    const struct {
        std::string name;
        const char* shown;
    } cases[] = {
        {"NO.A\nNO.B", "\"NO.A\\nNO.B\""},
        {"NO.with space", "\"NO.with space\""},
        {"NO.\x1b[2JX", "\"NO.\\x1b[2JX\""},
        {"NO.\xc2\x9b", "\"NO.\\u009b\""},  // a C1 control character
        {"NO.\xff", "\"NO.\\xff\""},        // not UTF-8
        {std::string("NO.\0X", 5), "\"NO.\\0X\""},
    };
    for (const auto& c : cases) {
        Counted refused;
        try {
            KOrvex::registerMethod(c.name, &refused);
            ADD_FAILURE() << c.shown << " accepted";
        } catch (const KError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.shown));
            EXPECT_THAT(e.what(), HasSubstr("without spaces or control characters"));
        }
    }
    KOrvex::registerMethod("NO.ORVEX.Bl\u00e5.b\u00e6r", new Counted);  // UTF-8 is a name
    EXPECT_THAT(KOrvex::methodNames(), ElementsAre("NO.ORVEX.Bl\u00e5.b\u00e6r"));
}

TEST(PrintableTest, EscapesWhatATerminalWouldActOnAndCutsLongTexts) {
    EXPECT_EQ(kPrintable("plain Bl\u00e5"), "plain Bl\u00e5");
    // Bidirectional controls, which would show a name as another.
    EXPECT_EQ(kPrintable("NO.X.\u202egnp.exe\u2066\u200f"), "NO.X.\\u202egnp.exe\\u2066\\u200f");
    EXPECT_EQ(kPrintable("a\x1b]0;x\x07"
                         "b\x7f"),
              "a\\x1b]0;x\\x07b\\x7f");
    EXPECT_EQ(kPrintable("C:\\back\\slash\t\r"), "C:\\back\\slash\\t\\r");
    EXPECT_EQ(kPrintable(std::string(100, 'x'), 10), std::string(10, 'x') + "...");
    // At the limit exactly, a text is whole; one byte more is cut.
    EXPECT_EQ(kPrintable(std::string(10, 'x'), 10), std::string(10, 'x'));
    EXPECT_EQ(kPrintable(std::string(11, 'x'), 10), std::string(10, 'x') + "...");
    EXPECT_EQ(kPrintable(std::string(256, 'x')), std::string(256, 'x'));
    EXPECT_EQ(kPrintable(std::string(257, 'x')), std::string(256, 'x') + "...");
    // A character cut by the limit is left out, not shown as invalid bytes.
    EXPECT_EQ(kPrintable("abc\u00e5", 4), "abc...");
}

TEST_F(RegistryTest, HookSeesEachObjectAfterItIsRegistered) {
    std::vector<std::string> seen;
    KHost::setRegistrationHook([&](const std::string& name, OrvexMethod* method) {
        seen.push_back(name + (KOrvex::findMethod(name) == method ? " found" : " missing"));
    });
    KOrvex::registerMethod("NO.H", new Counted);
    EXPECT_THAT(seen, ElementsAre("NO.H found"));
}

TEST_F(RegistryTest, RegistrarsRegisterInOrder) {
    const MethodRegistrar<First> first("NO.T.first");
    const MethodRegistrar<Second> second("NO.T.second");
    EXPECT_THAT(KOrvex::methodNames(), ElementsAre("NO.T.first", "NO.T.second"));
    EXPECT_FALSE(KHost::loadFailed());
}

TEST_F(RegistryTest, FailedConstructionIsReleasedAndStopsTheRegistrarsAfterIt) {
    const MethodRegistrar<First> first("NO.T.first");
    const MethodRegistrar<FailsToConstruct> failing("NO.T.fails");
    const MethodRegistrar<Third> third("NO.T.third");
    EXPECT_THAT(KOrvex::methodNames(), ElementsAre("NO.T.first"));
    EXPECT_EQ(alive, 1);  // the failed object is gone, the third never made
    const std::optional<KLoadFailure> failure = KHost::takeLoadFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->describe(), "the constructor of NO.T.fails failed: constructor failed");
    // The exception itself, as the constructor threw it, with the method's name beside it.
    EXPECT_EQ(failure->method, "NO.T.fails");
    EXPECT_THROW(std::rethrow_exception(failure->error), std::runtime_error);
}

TEST_F(RegistryTest, FailedRegistrationLeavesTheObjectAllocatedAndStopsTheRest) {
    KOrvex::registerMethod("NO.T.second", new Counted("taken"));
    // Static, as in a library: the refused object stays referenced by its registrar.
    static const MethodRegistrar<First> first("NO.T.first");
    static const MethodRegistrar<Second> second("NO.T.second");
    static const MethodRegistrar<Third> third("NO.T.third");
    EXPECT_THAT(KOrvex::methodNames(), ElementsAre("NO.T.second", "NO.T.first"));
    EXPECT_EQ(alive, 3);  // "taken", first, and the refused second, which is not deleted
    KHost::destroyMethods();
    EXPECT_EQ(alive, 1);
    EXPECT_THAT(destroyed, ElementsAre("taken", "first"));
    const std::optional<KLoadFailure> failure = KHost::takeLoadFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->method, "");
    EXPECT_THAT(failure->describe(), HasSubstr("NO.T.second"));
}

TEST_F(RegistryTest, LoaderNamesThePathAndTheReason) {
    const ScratchFolder scratch("loader");
    const std::string textFile = (scratch / "not-a-library.so").string();
    std::ofstream(textFile) << "just some text\n";
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {"/nonexistent/libnothing.so", "No such file or directory"},
        {"/", "Is a directory"},
        {textFile, "file too short"},
        {"", "the path is empty"},
        {std::string("/nonexistent\0/lib.so", 20),
         "'/nonexistent\\0/lib.so': the path contains a NUL"},
    };
    for (const auto& c : cases) {
        try {
            KHost::loadLibrary(c.path);
            ADD_FAILURE() << c.path << " loaded";
        } catch (const KLoadError& e) {
            if (c.path.find('\0') == std::string::npos) {
                EXPECT_THAT(e.what(), HasSubstr("'" + c.path + "'")) << c.path;
            }
            EXPECT_THAT(e.what(), HasSubstr(c.reason)) << c.path;
        }
    }
    EXPECT_THAT(KOrvex::methodNames(), IsEmpty());
}

}  // namespace

TEST(KText, ToUtf16KeepsEveryCharacterAndRefusesInvalidInput) {
    EXPECT_EQ(kToUtf16("\xef\xbb\xbf"
                       "a"),
              std::u16string(u"\ufeffa"));  // not a BOM to drop
    EXPECT_EQ(kToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
    EXPECT_EQ(kToUtf16("\xf0\x9f\x98\x80"), std::u16string(u"\U0001F600"));
    // Overlong forms of every length (a slash, U+07FF and U+FFFF in one byte more than they
    // need), a surrogate, a lone or cut sequence, past U+10FFFF.
    for (const char* bad : {"\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xe0\x9f\xbf",
                            "\xf0\x8f\xbf\xbf", "\xe0\x80\xaf", "\xf4\x90\x80\x80", "a\x80"}) {
        EXPECT_FALSE(kToUtf16(bad)) << bad;
    }
    // The shortest forms next to them are characters.
    EXPECT_EQ(kToUtf16("\xe0\xa0\x80"), std::u16string(u"\u0800"));
    EXPECT_EQ(kToUtf16("\xf0\x90\x80\x80"), std::u16string(u"\U00010000"));
}
