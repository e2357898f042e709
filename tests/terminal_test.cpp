// Standard streams that are terminals or pipes, through the real binaries:
// a prompt shows before the read that waits for it, output to a terminal is
// written at once, pipes inherited non-blocking lose nothing, and a pipe
// closed early ends the run by its signal even when that was blocked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "end_to_end.h"
#include "process.h"

namespace xbf::test {
namespace {

namespace fs = std::filesystem;

// The binary on one program file, with the given standard streams.
Spawn runOf(const std::string& binary, const fs::path& program, int in, int out, int err) {
    Spawn child;
    child.program = binary;
    child.argv = {binary, program.string()};
    child.in = in;
    child.out = out;
    child.err = err;
    return child;
}

// A terminal on standard input, through a pseudo-terminal in raw mode, so
// that bytes pass unchanged both ways. Standard output is the same terminal
// or a pipe; standard error always a pipe.
class OnTerminal {
public:
    OnTerminal(const std::string& binary, const fs::path& program, bool outputToTerminal) {
        termios raw{};
        ::cfmakeraw(&raw);
        int slave = -1;
        if (::openpty(&terminal_, &slave, nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty");
        for (const int fd : {terminal_, slave}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        int out[2] = {-1, -1}, err[2];
        if ((!outputToTerminal && ::pipe2(out, O_CLOEXEC) != 0) || ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        Spawn child = runOf(binary, program, slave, outputToTerminal ? slave : out[1], err[1]);
        child.inChild = [] { ::setsid(); };
        pid_ = spawn(child);
        ::close(slave);
        ::close(err[1]);
        if (!outputToTerminal) ::close(out[1]);
        output_ = outputToTerminal ? terminal_ : out[0];
        error_ = err[0];
    }
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;
    ~OnTerminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitForExit(pid_);
        }
        if (output_ != terminal_) ::close(output_);
        ::close(terminal_);
        ::close(error_);
    }

    // What the program writes, up to `count` bytes, or less at its end or
    // after ten seconds without anything.
    std::string read(std::size_t count) { return readFrom(output_, count); }
    std::string readError() { return readFrom(error_, 1 << 16); }
    void type(std::string_view bytes) { ASSERT_EQ(::write(terminal_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    bool running() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    int status() {
        const int status = waitForExit(pid_);
        pid_ = -1;
        return status;
    }

private:
    static std::string readFrom(int fd, std::size_t count) {
        std::string got;
        char buffer[4096];
        while (got.size() < count) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 10000) <= 0) break;
            const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) break;  // the end, or EIO once the terminal's last user has gone
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    pid_t pid_ = -1;
    int terminal_ = -1;
    int output_ = -1;
    int error_ = -1;
};

// The prompt "?" is written with "." before "," waits for the byte typed.
TEST(Terminal, PromptShowsBeforeTheRead) {
    for (const EngineBinary& e : engines()) {
        for (const bool outputToTerminal : {true, false}) {
            SCOPED_TRACE(std::string(e.name) + (outputToTerminal ? " output to the terminal" : " output to a pipe"));
            const TempDir dir;
            const auto program = dir.write("prompt.xbf", "(63)<.,.");
            OnTerminal run(e.binary, program, outputToTerminal);
            ASSERT_EQ(run.read(1), "?");
            run.type("x");
            EXPECT_EQ(run.read(2), "x");
            EXPECT_EQ(run.readError(), "");
            EXPECT_EQ(run.status(), 0);
        }
    }
}

// Output to a terminal is written at once, not when a buffer fills or the
// program ends: here the program never ends.
TEST(Terminal, OutputToATerminalIsUnbuffered) {
    for (const EngineBinary& e : engines()) {
        SCOPED_TRACE(e.name);
        const TempDir dir;
        const auto program = dir.write("forever.xbf", "(63)<.+[]");
        OnTerminal run(e.binary, program, true);
        EXPECT_EQ(run.read(1), "?");
        EXPECT_TRUE(run.running());
    }
}

// Standard input and output as pipes whose ends the process inherits
// non-blocking, as some parents leave them. The parent feeds the input and
// reads the output only after a pause, so that the process finds its input
// empty and its output full before they are ready.
Outcome runOnNonBlockingPipes(const std::string& binary, const fs::path& program, const std::string& input) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    ::fcntl(in[0], F_SETFL, O_NONBLOCK);
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    const pid_t child = spawn(runOf(binary, program, in[0], out[1], err[1]));
    for (int fd : {in[0], out[1], err[1]}) ::close(fd);
    ::usleep(200'000);
    // A process that took the empty input for its end may have gone already.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::signal(SIGPIPE, previous);
    ::close(in[1]);
    ::usleep(200'000);
    Outcome outcome;
    outcome.out = readAll(out[0]);
    outcome.err = readAll(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    outcome.status = waitForExit(child);
    return outcome;
}

// Input that is not there yet is waited for, not taken for the end; output
// that does not fit yet is written when it does, not dropped.
TEST(NonBlockingPipes, NothingIsLostWhileTheyAreNotReady) {
    for (const EngineBinary& e : engines()) {
        SCOPED_TRACE(e.name);
        const TempDir dir;
        const auto program = dir.write("echo.xbf", ",.,.,.>" + kManyBytes);
        const Outcome got = runOnNonBlockingPipes(e.binary, program, "ab");
        EXPECT_EQ(got.out.size(), 3 + 260100u);
        EXPECT_EQ(got.out.substr(0, 3), "ab\xff");
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.status, 0);
    }
}

// The same pipe closed early, with SIGPIPE blocked, which unlike an ignored
// disposition a shell cannot arrange: the process still ends by the signal.
TEST(PipeClosedEarly, EndsBySignalAlsoWhenItWasInheritedBlocked) {
    for (const EngineBinary& e : engines()) {
        SCOPED_TRACE(e.name);
        const TempDir dir;
        const auto program = dir.write("loop.xbf", "+[.]");
        int out[2], err[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
        Spawn run = runOf(e.binary, program, 0, out[1], err[1]);
        run.inChild = [] {
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            ::sigprocmask(SIG_BLOCK, &pipeSignal, nullptr);
        };
        const pid_t child = spawn(run);
        ::close(out[1]);
        ::close(err[1]);
        char first = 0;
        EXPECT_EQ(::read(out[0], &first, 1), 1);
        EXPECT_EQ(first, '\x01');
        ::close(out[0]);
        EXPECT_EQ(readAll(err[0]), "");
        ::close(err[0]);
        EXPECT_EQ(waitForExit(child), 128 + SIGPIPE);
    }
}

}  // namespace
}  // namespace xbf::test
