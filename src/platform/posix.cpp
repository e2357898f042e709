// The host on POSIX systems: bytes pass unchanged everywhere, there are no
// code pages and no share modes, and every call retries when a signal
// interrupts it.
#include "platform/platform.h"
#include "platform/pending_output.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xbf::platform {

namespace {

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

std::optional<std::vector<NativeString>> commandLine(int argc, char** argv) {
    return std::vector<NativeString>(argv, argv + argc);
}

bool equalsIgnoringCase(const NativeString& argument, std::string_view switchText) {
    if (argument.size() != switchText.size()) return false;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(argument[i]) != lower(switchText[i])) return false;
    }
    return true;
}

std::optional<ReadOnlyFile> ReadOnlyFile::open(const NativeString& name) {
    int fd = -1;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    ReadOnlyFile file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
    return file;
}

void ReadOnlyFile::close(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

std::optional<std::uint64_t> ReadOnlyFile::size() const {
    struct stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::size_t> ReadOnlyFile::read(char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), data, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::nullopt;
    }
}

bool passThroughCodePage(std::string&) { return true; }

bool isConsole(int stream) { return ::isatty(stream) == 1; }

int writeAll(int stream, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(stream, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EINTR || (notReady(errno) && awaitReady(stream, POLLOUT)))) {
            continue;
        } else {
            // A zero-byte write of a non-empty block is as much a loss as an error.
            return n < 0 ? errno : EIO;
        }
    }
    return 0;
}

std::ptrdiff_t readSome(int stream, std::uint8_t* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(stream, data, size);
        if (n >= 0) return n;
        if (errno != EINTR && !(notReady(errno) && awaitReady(stream, POLLIN))) return -1;
    }
}

void writeStandardErrorDirectly(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void outputLost(int error) {
    // A reader that went away ends the process as it ends every other tool
    // in a pipeline, by SIGPIPE, also when the signal was inherited ignored
    // or blocked: the status must show the cause.
    if (error == EPIPE) {
        std::signal(SIGPIPE, SIG_DFL);
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        ::sigprocmask(SIG_UNBLOCK, &pipeSignal, nullptr);
        std::raise(SIGPIPE);
    }
}

namespace {

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<PendingOutput*> signalledOutput{nullptr};
// The first terminating signal; every later one ends the process at once.
std::atomic<int> endingSignal{0};
// When it came, on the monotonic clock; 0 until the first handler has read
// the clock.
std::atomic<std::int64_t> endingSignalAt{0};
// The same interrupt often arrives twice at once: timeout(1) signals the
// run and then its whole process group. Only a signal that comes later
// than this after the first is a second request to stop.
constexpr std::int64_t kSameInterrupt = 500'000'000;  // nanoseconds

std::int64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

[[noreturn]] void endBy(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached: the default action of all three ends the process
}

// Only async-signal-safe calls from here on: clock_gettime, write, poll,
// sigaction, sigprocmask, raise and _exit.
extern "C" void onTerminatingSignal(int signal) {
    const std::int64_t now = monotonicNanoseconds();
    int none = 0;
    if (!endingSignal.compare_exchange_strong(none, signal)) {
        const std::int64_t first = endingSignalAt.load();
        if (first == 0 || now - first < kSameInterrupt) return;  // errno untouched: nothing here sets it
        endBy(signal);
    }
    endingSignalAt.store(now);
    PendingOutput* output = signalledOutput.load();
    if (output == nullptr) endBy(signal);
    if (output->writing.load()) {
        // The stream is in the middle of a write; it finishes it and then
        // ends the process by this signal.
        output->deferred.store(signal);
        return;  // errno untouched: the interrupted write goes on as it was
    }
    // A reader that has gone away must not turn the ending into SIGPIPE.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::sigprocmask(SIG_BLOCK, &pipeSignal, nullptr);
    const std::size_t used = output->used.load(std::memory_order_acquire);
    std::size_t done = 0;
    while (done < used) {
        const ssize_t n = ::write(output->stream, output->data + done, used - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (!(n < 0 && (errno == EINTR || (notReady(errno) && awaitReady(output->stream, POLLOUT))))) {
            break;
        }
    }
    endBy(signal);
}

}  // namespace

void writePendingOutputOnSignals(PendingOutput* output) {
    signalledOutput.store(output);
    if (output == nullptr) return;
    for (const int signal : kTerminatingSignals) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = onTerminatingSignal;
        sigemptyset(&handler.sa_mask);
        // SA_NODEFER lets a second signal in while the first one's bytes are
        // still going out (to a reader that has stopped reading, say).
        handler.sa_flags = SA_RESTART | SA_NODEFER;
        ::sigaction(signal, &handler, nullptr);
    }
}

void endByDeferredSignal(const PendingOutput& output) {
    if (const int signal = output.deferred.load(); signal != 0) endBy(signal);
}

void sleepForever() noexcept {
    for (;;) ::pause();
}

std::size_t codePageSize() {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::uint8_t* reserveCodePages(std::size_t length) {
    void* at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return at == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(at);
}

bool trimCodePages(std::uint8_t* at, std::size_t length, std::size_t kept) {
    return ::munmap(at + kept, length - kept) == 0;
}

bool makeCodePagesExecutable(std::uint8_t* at, std::size_t length) {
    return ::mprotect(at, length, PROT_READ | PROT_EXEC) == 0;
}

void releaseCodePages(std::uint8_t* at, std::size_t length) { ::munmap(at, length); }

// Private anonymous memory is zero and gets its pages on first touch.
std::uint8_t* reserveZeroPages(std::size_t length) { return reserveCodePages(length); }

std::uint8_t* zeroPages(std::uint8_t* at, std::size_t length) {
#if defined(__linux__)
    // On Linux a dropped page of a private anonymous mapping is a zero page
    // when next touched; other systems promise nothing of the kind.
    if (::madvise(at, length, MADV_DONTNEED) == 0) return at;
#endif
    std::memset(at, 0, length);
    return at;
}

void releaseZeroPages(std::uint8_t* at, std::size_t length) { releaseCodePages(at, length); }

CallingConvention callingConvention() { return CallingConvention::SystemV; }

}  // namespace xbf::platform
