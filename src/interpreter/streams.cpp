// Buffered standard-stream I/O; the host's side of each transfer, retries
// and text-mode translation included, belongs to the platform layer.
#include "interpreter/streams.h"

#include <algorithm>
#include <utility>

#include "platform/platform.h"

namespace xbf {

namespace {
constexpr std::size_t kOutputBlock = 64 * 1024;
constexpr std::size_t kInputBlock = 64 * 1024;
constexpr int kMemory = -1;

// Bytes left as they are: a buffer's pages cost nothing until written.
// (std::make_unique_for_overwrite, which says so, is not in every library
// xbf builds with.)
std::unique_ptr<std::uint8_t[]> uninitialisedBytes(std::size_t size) {
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size]);
}
}  // namespace

Output::Output(int fd, bool unbuffered, FailureHandler onFailure)
    : fd_(fd),
      unbuffered_(unbuffered),
      onFailure_(onFailure),
      buffer_(uninitialisedBytes(kOutputBlock)),
      capacity_(kOutputBlock) {
    pending_.stream = fd;
    pending_.data = buffer_.get();
}

Output Output::toDescriptor(int fd, bool unbuffered, FailureHandler onFailure) {
    return Output(fd, unbuffered, onFailure);
}

Output Output::toMemory() { return Output(kMemory, false, nullptr); }

void Output::write(std::string_view bytes) {
    for (char c : bytes) put(static_cast<std::uint8_t>(c));
}

void Output::drain() {
    const std::size_t pending = pending_.used.load(std::memory_order_relaxed);
    if (pending == 0 || failed_ || fd_ == kMemory) {
        if (fd_ == kMemory) memory_.append(reinterpret_cast<const char*>(buffer_.get()), pending);
        pending_.used.store(0, std::memory_order_relaxed);
        return;
    }
    // While the block is on its way a signal only takes note; the count is
    // cleared before the flag drops, so a handler that comes later finds
    // nothing left to write.
    pending_.writing.store(true, std::memory_order_seq_cst);
    const int error = platform::writeAll(fd_, buffer_.get(), pending);
    pending_.used.store(0, std::memory_order_relaxed);
    pending_.writing.store(false, std::memory_order_seq_cst);
    platform::endByDeferredSignal(pending_);
    if (error != 0) {
        failed_ = true;
        if (onFailure_ != nullptr) onFailure_(error);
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

std::string Output::takeCaptured() {
    drain();
    return std::exchange(memory_, {});
}

Input::Input(int fd, Output* flushBeforeRead) : fd_(fd), flushBeforeRead_(flushBeforeRead) {}

Input Input::fromDescriptor(int fd, Output* flushBeforeRead) {
    Input input(fd, flushBeforeRead);
    input.buffer_ = uninitialisedBytes(kInputBlock);
    input.capacity_ = kInputBlock;
    input.window_.data = input.buffer_.get();
    return input;
}

Input Input::fromBytes(std::string_view bytes) {
    Input input(kMemory, nullptr);
    input.buffer_ = uninitialisedBytes(bytes.size());
    input.capacity_ = bytes.size();
    std::copy(bytes.begin(), bytes.end(), input.buffer_.get());
    input.window_ = {input.buffer_.get(), 0, input.capacity_};
    return input;
}

int Input::refill() {
    if (fd_ == kMemory) return -1;
    if (flushBeforeRead_ != nullptr) flushBeforeRead_->flush();
    earlier_ += window_.next;
    window_.next = window_.filled = 0;
    const std::ptrdiff_t n = platform::readSome(fd_, buffer_.get(), capacity_);
    if (n <= 0) return -1;
    window_.filled = static_cast<std::size_t>(n);
    return buffer_[window_.next++];
}

}  // namespace xbf
