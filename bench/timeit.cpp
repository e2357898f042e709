// timeit: runs one command the way the benchmark table times it and prints
// how long the process took, in seconds to the microsecond, and how it ended.
//
//   timeit LIMIT IN OUT CMD [ARG...]
//
// The command reads IN and writes OUT; its standard error is thrown away.
// The clock runs from just before the fork to the moment the process has been
// reaped, so what is timed is the process and nothing of the shell around it:
// running each command through timeout(1) from a shell added a fork and an
// exec of its own and a millisecond or two of jitter, which on programs that
// run for a few milliseconds was most of what the table showed.
//
// Printed on one line: SECONDS STATUS, where STATUS is the exit status, 128
// plus the signal's number when a signal ended it, or "limit" when it ran for
// LIMIT seconds and was killed; a command that cannot be started ends with 127.
// Exit status 0, or 2 for bad usage.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int fail(const char* what) {
    std::fprintf(stderr, "timeit: %s\n", what);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return fail("usage: timeit LIMIT IN OUT CMD [ARG...]");
    char* end = nullptr;
    const double limit = std::strtod(argv[1], &end);
    if (end == argv[1] || *end != '\0' || !(limit > 0)) return fail("LIMIT must be a number of seconds above 0");
    const int in = open(argv[2], O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail("cannot open the input");
    const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return fail("cannot open the output");
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return fail("cannot open /dev/null");

    // SIGCHLD stays blocked so that the parent can wait for it with a timeout;
    // the child gets the mask back before it runs the command.
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &child, &before);

    const double start = now();
    const pid_t pid = fork();
    if (pid < 0) return fail("cannot fork");
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(null, 2) < 0) _exit(127);
        execvp(argv[4], argv + 4);
        _exit(127);
    }

    bool killed = false;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return fail("lost the child");
        const double left = start + limit - now();
        if (left <= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            killed = true;
            break;
        }
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(left);
        wait.tv_nsec = static_cast<long>((left - static_cast<double>(wait.tv_sec)) * 1e9);
        sigtimedwait(&child, nullptr, &wait);
    }
    const double seconds = now() - start;

    if (killed) {
        std::printf("%.6f limit\n", seconds);
    } else if (WIFSIGNALED(status)) {
        std::printf("%.6f %d\n", seconds, 128 + WTERMSIG(status));
    } else {
        std::printf("%.6f %d\n", seconds, WEXITSTATUS(status));
    }
    return 0;
}
