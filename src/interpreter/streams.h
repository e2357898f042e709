// Byte streams for program input and output: a file descriptor behind a
// buffer, or memory, so that engines can be compared inside one process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/pending_output.h"

namespace xbf {

class Output {
public:
    // Called with the host's error code (errno on POSIX) when a write to the
    // descriptor fails. The front end installs a handler that ends the
    // process; if a handler returns, the stream drops the pending bytes and
    // every later write.
    using FailureHandler = void (*)(int error);

    // Writes to fd; unbuffered means every byte is written at once (a
    // terminal), otherwise bytes are collected into large blocks.
    static Output toDescriptor(int fd, bool unbuffered, FailureHandler onFailure);
    // Keeps every byte in memory, readable through captured().
    static Output toMemory();

    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void put(std::uint8_t byte) {
        std::size_t used = pending_.used.load(std::memory_order_relaxed);
        if (used == capacity_) {
            drain();
            used = 0;
        }
        buffer_[used] = byte;
        // Release: a signal handler that sees the count sees the byte too.
        pending_.used.store(used + 1, std::memory_order_release);
        if (unbuffered_) drain();
    }
    void write(std::string_view bytes);
    // Hands the pending bytes to their destination; false when they were lost.
    bool flush();

    // Everything written so far, for a memory stream (flushes first).
    const std::string& captured();
    // The same, handed over and forgotten, for a reader that takes the
    // bytes as they come.
    std::string takeCaptured();

    // The buffer as a terminating signal may write it out (descriptor
    // streams only).
    platform::PendingOutput& pending() { return pending_; }

    // For code that writes bytes without calling put(): while *used is
    // below room, a byte may go to data[*used] and then be counted by
    // adding 1 to *used, in that order, so that a signal handler never
    // writes a byte not yet stored. At room, put() must take the byte.
    // room is 0 where put() must take every byte (an unbuffered stream).
    struct InLine {
        std::uint8_t* data;
        std::atomic<std::size_t>* used;
        std::size_t room;
    };
    InLine inLine() { return {buffer_.get(), &pending_.used, unbuffered_ ? 0 : capacity_}; }

private:
    Output(int fd, bool unbuffered, FailureHandler onFailure);
    void drain();

    int fd_;
    bool unbuffered_;
    bool failed_ = false;
    FailureHandler onFailure_;
    // Left uninitialised: only the bytes written are touched, so that a
    // short run costs no page of it that it does not fill.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_;
    platform::PendingOutput pending_;  // the count of buffered bytes, and the signal handler's view of them
    std::string memory_;
};

class Input {
public:
    // Reads from fd. Before it has to wait for the descriptor, pending output
    // is flushed so that a prompt shows before the program waits.
    static Input fromDescriptor(int fd, Output* flushBeforeRead);
    static Input fromBytes(std::string_view bytes);

    // Moving keeps the buffer, and so the window onto it; a copy would not.
    Input(Input&&) = default;
    Input& operator=(Input&&) = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // The next byte, or -1 at the end of the input or on a failed read. The
    // end is not remembered: every call past it asks the source again.
    int get() {
        if (window_.next < window_.filled) return window_.data[window_.next++];
        return refill();
    }
    // The bytes delivered so far, not counting ends of the input.
    std::uint64_t consumed() const { return earlier_ + window_.next; }

    // The buffered bytes not yet delivered, data[next] to data[filled - 1].
    // Code that reads without calling get() may take data[next] and add 1
    // to next while next < filled; at filled only get() knows what comes.
    struct Window {
        const std::uint8_t* data = nullptr;
        std::size_t next = 0;
        std::size_t filled = 0;
    };
    Window& window() { return window_; }

private:
    Input(int fd, Output* flushBeforeRead);
    int refill();

    int fd_;
    Output* flushBeforeRead_;
    std::unique_ptr<std::uint8_t[]> buffer_;  // uninitialised, like the output's
    std::size_t capacity_ = 0;
    Window window_;
    std::uint64_t earlier_ = 0;  // bytes delivered from buffers already refilled
};

}  // namespace xbf
