// Buffered descriptor I/O with retry on interrupted calls.
#include "interpreter/streams.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace xbf {

namespace {
constexpr std::size_t kOutputBlock = 64 * 1024;
constexpr std::size_t kInputBlock = 64 * 1024;
constexpr int kMemory = -1;

// A descriptor that another process left non-blocking (the mode belongs to
// the shared open file, not to us) is not at its end, nor broken, when it
// is merely not ready: wait until it is. False when even waiting fails.
bool awaitReady(int fd, short events) {
    pollfd ready{fd, events, 0};
    for (;;) {
        if (::poll(&ready, 1, -1) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

bool notReady(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
}  // namespace

Output::Output(int fd, bool unbuffered, FailureHandler onFailure)
    : fd_(fd), unbuffered_(unbuffered), onFailure_(onFailure), buffer_(kOutputBlock) {}

Output Output::toDescriptor(int fd, bool unbuffered, FailureHandler onFailure) {
    return Output(fd, unbuffered, onFailure);
}

Output Output::toMemory() { return Output(kMemory, false, nullptr); }

void Output::write(std::string_view bytes) {
    for (char c : bytes) put(static_cast<std::uint8_t>(c));
}

void Output::drain() {
    const std::size_t pending = used_;
    used_ = 0;
    if (pending == 0 || failed_) return;
    if (fd_ == kMemory) {
        memory_.append(reinterpret_cast<const char*>(buffer_.data()), pending);
        return;
    }
    std::size_t done = 0;
    while (done < pending) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, pending - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EINTR || (notReady(errno) && awaitReady(fd_, POLLOUT)))) {
            continue;
        } else {
            // A zero-byte write of a non-empty block is as much a loss as an error.
            const int error = n < 0 ? errno : EIO;
            failed_ = true;
            if (onFailure_ != nullptr) onFailure_(error);
            return;
        }
    }
}

bool Output::flush() {
    drain();
    return !failed_;
}

const std::string& Output::captured() {
    drain();
    return memory_;
}

Input::Input(int fd, Output* flushBeforeRead) : fd_(fd), flushBeforeRead_(flushBeforeRead) {}

Input Input::fromDescriptor(int fd, Output* flushBeforeRead) {
    Input input(fd, flushBeforeRead);
    input.buffer_.resize(kInputBlock);
    return input;
}

Input Input::fromBytes(std::string_view bytes) {
    Input input(kMemory, nullptr);
    input.buffer_.assign(bytes.begin(), bytes.end());
    input.filled_ = input.buffer_.size();
    return input;
}

int Input::refill() {
    if (fd_ == kMemory) return -1;
    if (flushBeforeRead_ != nullptr) flushBeforeRead_->flush();
    next_ = filled_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            filled_ = static_cast<std::size_t>(n);
            return buffer_[next_++];
        }
        if (n < 0 && (errno == EINTR || (notReady(errno) && awaitReady(fd_, POLLIN)))) continue;
        return -1;
    }
}

}  // namespace xbf
