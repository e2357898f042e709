// Memory for generated code: mapped writable while the code is written, then
// switched to executable, never both at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace xbf::native {

class ExecutableMemory {
public:
    // A writable mapping of at least size bytes, or nothing when the system
    // has no memory to give.
    static std::optional<ExecutableMemory> reserve(std::size_t size);

    ExecutableMemory(ExecutableMemory&& other) noexcept;
    ExecutableMemory& operator=(ExecutableMemory&& other) noexcept;
    ExecutableMemory(const ExecutableMemory&) = delete;
    ExecutableMemory& operator=(const ExecutableMemory&) = delete;
    ~ExecutableMemory();

    std::uint8_t* data() const { return data_; }
    std::size_t capacity() const { return size_; }
    bool executable() const { return executable_; }

    // Gives back the pages beyond the first used bytes and makes the rest
    // read-only and executable; false when the system refuses, and then the
    // memory stays writable and must not be run.
    bool makeExecutable(std::size_t used);

private:
    ExecutableMemory(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    void release();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool executable_ = false;
};

// Test hook: while set, makeExecutable fails as on a system whose policy
// forbids executable memory.
void refuseExecutableMemoryForTesting(bool refuse);

}  // namespace xbf::native
