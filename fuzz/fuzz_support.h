// What the fuzz targets share: a failed check that libFuzzer reports as a
// crash, and a program file in memory that the real loader opens by name.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace xbf::fuzz {

// A property that does not hold is a finding like any crash: say which one
// and abort, so that libFuzzer saves the input.
inline void check(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", property);
    std::abort();
}

// A regular file without a directory entry, rewritten for every input;
// /proc/self/fd/N names it, so loadProgram opens it like any other file.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("xbf-fuzz-program", MFD_CLOEXEC)) {
        check(fd_ >= 0, "memfd_create");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() { ::close(fd_); }

    void fill(std::string_view bytes) {
        check(::ftruncate(fd_, 0) == 0, "ftruncate");
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            check(n > 0, "pwrite");
            done += static_cast<std::size_t>(n);
        }
    }
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

}  // namespace xbf::fuzz
