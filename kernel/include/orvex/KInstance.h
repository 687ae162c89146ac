#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "orvex/KElement.h"
#include "orvex/KValue.h"

class KInstancePtr;

// An instance of the kernel: a set of named values. Instances live on the heap and are held
// through KInstancePtr handles; create them with KInstance::create().
//
// Reading (getValue, values) may happen on several threads at once; changing the values must not
// overlap with any other use of the instance.
class KInstance : public KElement {
public:
    using Values = std::map<std::string, KValue, std::less<>>;

    KInstance() = default;
    static KInstancePtr create();

    // The value called `name`, or an empty value when the instance has none. The reference stays
    // valid until the value is changed or removed.
    virtual const KValue& getValue(const std::string& name) const;

    void setValue(const std::string& name, KValue value);
    // Removes the value called `name`; false when there was none.
    bool removeValue(std::string_view name);
    const Values& values() const noexcept { return values_; }

protected:
    ~KInstance() override;

private:
    Values values_;
};

// A handle to an instance, counted or borrowed as KPtr says. An empty handle means "no instance".
class KInstancePtr : public KPtr {
public:
    KInstancePtr() noexcept = default;
    explicit KInstancePtr(KInstance* instance) noexcept : KPtr(instance) {}

    // A borrowed handle to the instance of `holder`, valid while `holder` holds it. Not of a
    // temporary, which holds it no longer than the expression.
    static KInstancePtr borrow(const KInstancePtr& holder) noexcept {
        return KInstancePtr(holder.get(), Borrowed{});
    }
    static KInstancePtr borrow(const KInstancePtr&& holder) = delete;

    // The handle's element, read as the instance it is; throws KError on an empty handle.
    KInstance* operator->() const { return static_cast<KInstance*>(KPtr::operator->()); }
    KInstance* get() const noexcept { return static_cast<KInstance*>(KPtr::get()); }

private:
    KInstancePtr(KInstance* instance, Borrowed) noexcept : KPtr(instance, Borrowed{}) {}
};
