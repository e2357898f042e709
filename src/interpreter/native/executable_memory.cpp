// Anonymous private mappings: written through one protection, run through
// another.
#include "interpreter/native/executable_memory.h"

#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace xbf::native {

namespace {

bool refused = false;

std::size_t pageSize() {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::size_t roundUp(std::size_t n, std::size_t page) { return (n + page - 1) / page * page; }

}  // namespace

void refuseExecutableMemoryForTesting(bool refuse) { refused = refuse; }

std::optional<ExecutableMemory> ExecutableMemory::reserve(std::size_t size) {
    const std::size_t page = pageSize();
    if (size == 0 || size > (std::size_t{1} << 40)) return std::nullopt;
    const std::size_t length = roundUp(size, page);
    void* at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return std::nullopt;
    return ExecutableMemory(static_cast<std::uint8_t*>(at), length);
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
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    executable_ = false;
}

bool ExecutableMemory::makeExecutable(std::size_t used) {
    if (data_ == nullptr || used == 0 || used > size_) return false;
    const std::size_t kept = roundUp(used, pageSize());
    if (kept < size_ && ::munmap(data_ + kept, size_ - kept) == 0) size_ = kept;
    if (refused || ::mprotect(data_, size_, PROT_READ | PROT_EXEC) != 0) return false;
    executable_ = true;
    return true;
}

}  // namespace xbf::native
