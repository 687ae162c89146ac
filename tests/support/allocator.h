#pragma once

// Every heap allocation of a program that links support/allocator.cpp goes through it: counted
// on every thread, and made to fail on cue on one.
namespace allocator {

// The allocations so far, of every thread.
long count() noexcept;

// Makes the Nth allocation from now on, of the calling thread, throw std::bad_alloc (a nothrow
// one returns null).
void failNth(long n) noexcept;

// Stops failing; true when the failure happened.
bool stopFailing() noexcept;

}  // namespace allocator
