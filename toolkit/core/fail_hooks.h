#pragma once
// The failure hooks that every validity-tag and consistency check calls.
// They do nothing: a wrong tag is answered by a neutral result at the call
// site, never by a message, a count or an exception. They are real
// functions so that a debugger can break on them, and a test can watch them
// through an observer (none is installed in the program).
#include <cstdint>

void reportInvalidObject(std::int32_t code);
void reportAssertFailure(std::int32_t code);

// Calls reportInvalidObject when v lies outside lo..hi; returns v either way.
std::int32_t checkInRange(std::int32_t v, std::int32_t lo, std::int32_t hi);

enum class FailHook { InvalidObject, AssertFailure };
using FailHookObserver = void (*)(FailHook which);
// Installs (or, with null, removes) the observer; returns the previous one.
FailHookObserver setFailHookObserver(FailHookObserver observer);
