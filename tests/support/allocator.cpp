/*
 * Replaces the plain global operator new and delete with malloc and free, passing requests through
 * allocate(), which counts them across threads and throws at the one failNth() chose for the
 * calling thread.
 */
#include "support/allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocations{0};
thread_local long countdown = 0;  // allocations until the failing one; 0 when off
thread_local bool fired = false;

void* allocate(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // After failNth(3) two allocations pass and the third throws; the countdown then rests at 0,
    // so later ones succeed again.
    if (countdown > 0 && --countdown == 0) {
        fired = true;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhaustion here.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

namespace allocator {

long count() noexcept {
    return allocations.load(std::memory_order_relaxed);
}

void failNth(long n) noexcept {
    fired = false;
    countdown = n;
}

bool stopFailing() noexcept {
    countdown = 0;
    return fired;
}

}  // namespace allocator

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // An exception leaving this noexcept function would end the program.
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
