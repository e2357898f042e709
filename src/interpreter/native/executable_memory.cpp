// Fresh pages from the platform layer: written through one protection, run
// through another.
#include "interpreter/native/executable_memory.h"

#include <utility>

#include "platform/platform.h"

namespace xbf::native {

namespace {

bool refused = false;

std::size_t roundUp(std::size_t n, std::size_t page) { return (n + page - 1) / page * page; }

}  // namespace

void refuseExecutableMemoryForTesting(bool refuse) { refused = refuse; }

std::optional<ExecutableMemory> ExecutableMemory::reserve(std::size_t size) {
    if (size == 0 || size > (std::size_t{1} << 40)) return std::nullopt;
    const std::size_t length = roundUp(size, platform::codePageSize());
    std::uint8_t* const at = platform::reserveCodePages(length);
    if (at == nullptr) return std::nullopt;
    return ExecutableMemory(at, length);
}

ExecutableMemory::ExecutableMemory(ExecutableMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      executable_(std::exchange(other.executable_, false)) {}

ExecutableMemory& ExecutableMemory::operator=(ExecutableMemory&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        executable_ = std::exchange(other.executable_, false);
    }
    return *this;
}

ExecutableMemory::~ExecutableMemory() { release(); }

void ExecutableMemory::release() {
    if (data_ != nullptr) platform::releaseCodePages(data_, size_);
    data_ = nullptr;
    size_ = 0;
    executable_ = false;
}

bool ExecutableMemory::makeExecutable(std::size_t used) {
    if (data_ == nullptr || used == 0 || used > size_) return false;
    // Pages never written cost no memory, only addresses, and giving them
    // back costs a call to the system: only a large rest is worth it.
    constexpr std::size_t kTrimmedRest = std::size_t{1} << 20;
    const std::size_t kept = roundUp(used, platform::codePageSize());
    if (size_ - kept >= kTrimmedRest && platform::trimCodePages(data_, size_, kept)) size_ = kept;
    if (refused || !platform::makeCodePagesExecutable(data_, size_)) return false;
    executable_ = true;
    return true;
}

}  // namespace xbf::native
