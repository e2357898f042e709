// The loader reads until the end of the file or its first zero byte, so a
// size reported wrongly (a pipe, /proc) never truncates the program, and an
// endless source of zeros (/dev/zero) still loads.
#include "frontend/loader.h"

#include <cerrno>
#include <string_view>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace xbf {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

constexpr std::size_t kReadBlock = 64 * 1024;

// Reads up to size bytes into data; the count read, or -1 on an error.
ssize_t readFully(int fd, char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

std::optional<ProgramText> loadProgram(const std::string& fileName) {
    const Descriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;

    try {
        // The reported size of a regular file is read straight into place;
        // whatever the file delivers beyond it, if anything, is appended.
        ProgramText text;
        if (S_ISREG(info.st_mode) && info.st_size > 0) {
            text.resize(static_cast<std::size_t>(info.st_size));
            const ssize_t n = readFully(file.get(), text.data(), text.size());
            if (n < 0) return std::nullopt;
            text.resize(static_cast<std::size_t>(n));
            if (const auto zero = text.find('\0'); zero != ProgramText::npos) {
                text.resize(zero);
                return text;
            }
            if (text.size() < static_cast<std::size_t>(info.st_size)) return text;
        }
        std::string block(kReadBlock, '\0');
        for (;;) {
            const ssize_t n = readFully(file.get(), block.data(), block.size());
            if (n < 0) return std::nullopt;
            const std::string_view got(block.data(), static_cast<std::size_t>(n));
            const auto zero = got.find('\0');
            text.append(got.substr(0, zero));
            if (zero != std::string_view::npos || got.size() < block.size()) return text;
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

}  // namespace xbf
