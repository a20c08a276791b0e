// The one wrapper every export runs its body in, so that no C++ exception
// crosses the C interface: an allocation that fails anywhere below becomes
// STATUS_OUT_OF_MEMORY for the caller.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "velk.h"

namespace velk {

// Runs body() and answers what it answers; an exception thrown out of it
// answers `onFailure` (STATUS_OUT_OF_MEMORY for the status-returning calls;
// calls that answer a handle or a count pass their own failure value).
template <class Body, class Result = decltype(std::declval<Body>()())>
    requires(!std::is_void_v<Result>)
Result Guarded(Body &&body, Result onFailure = Result(STATUS_OUT_OF_MEMORY)) noexcept {
    try {
        return body();
    } catch (...) {
        return onFailure;
    }
}

// The same for calls that answer nothing: an exception ends the body early
// and goes no further.
template <class Body>
    requires std::is_void_v<decltype(std::declval<Body>()())>
void Guarded(Body &&body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace velk
