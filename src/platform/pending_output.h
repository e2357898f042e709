// Output still held in memory when the process is told to end: what the
// signal handler may write, and how the stream and the handler agree on it.
// posix.cpp and windows.cpp implement the functions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace xbf::platform {

// The buffer of one output stream as a terminating signal sees it. The
// stream keeps `used` current after every byte and raises `writing` around
// each of its own writes, so that every byte goes out once: from the stream
// or from the handler, never from both.
struct PendingOutput {
    int stream = -1;
    const std::uint8_t* data = nullptr;
    std::atomic<std::size_t> used{0};
    std::atomic<bool> writing{false};
    // A signal that came during the stream's own write; the stream ends the
    // process by it as soon as that write is done.
    std::atomic<int> deferred{0};
};
static_assert(std::atomic<std::size_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

// From now on SIGINT, SIGTERM and SIGHUP write the pending bytes of `output`
// and then end the process by that same signal, so that its status still
// says it was interrupted. A signal that the process inherited ignored stays
// ignored; a second signal while the bytes go out, half a second or more
// after the first, ends the process at once.
// nullptr withdraws the stream (the signals then simply end the process).
// On Windows nothing changes: Ctrl-C ends the process as it always has.
void writePendingOutputOnSignals(PendingOutput* output);

// Ends the process by the signal that arrived during the stream's own
// write, if one did; returns otherwise.
void endByDeferredSignal(const PendingOutput& output);

}  // namespace xbf::platform
