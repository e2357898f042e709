// Running short of memory as a value: the fast engines need memory of their
// own on top of the program's, and when it cannot be had they hand the run
// to a leaner engine instead of failing it.
#pragma once

#include <new>
#include <optional>
#include <stdexcept>

namespace xbf {

// The result of make(), or nothing when it ran short of memory: std::bad_alloc,
// or std::length_error from a container asked to grow past what it can hold.
// make must return an optional and have no effect beyond its result, so that
// nothing is left half done when it gives up; any other exception passes.
template <typename Make>
auto unlessOutOfMemory(Make&& make) -> decltype(make()) {
    try {
        return make();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

}  // namespace xbf
