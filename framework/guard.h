// The one exception guard at the C boundary: no exception ever reaches a
// host. Every format's entry points run their body through it.
#pragma once

#include <utility>

namespace mpc {

// [any-thread] body(), or `onFailure` if it throws.
template <class Result, class Body>
Result guarded(Result onFailure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return onFailure;
    }
}

// [any-thread] body() for entries that return nothing; an exception ends it.
template <class Body>
void guarded(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

}  // namespace mpc
