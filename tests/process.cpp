// fork and exec, and the files and descriptors around them.
#include "process.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xbf::test {

// Runs a program as a child process with files as its standard streams and returns its output and
// exit status. runBinary puts the input in a temporary directory, describes the child in a Spawn,
// and has it forked and executed. It then waits, and only afterwards reads the output files, which
// are complete by then. The directory lives until runBinary returns, so the files outlast the
// child.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "xbf-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& bytes) const {
    const auto file = path_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

pid_t spawn(const Spawn& child) {
    // execvp wants writable char pointers, hence the copy. The pointers lead into words, which
    // must stay unchanged until the exec.
    std::vector<std::string> words = child.argv;
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A descriptor made by dup2 is not close-on-exec, so the streams survive the exec while
        // the originals close. _exit skips the exit handlers and stream buffers inherited from the
        // parent.
        if (::dup2(child.in, 0) < 0 || ::dup2(child.out, 1) < 0 || ::dup2(child.err, 2) < 0 ||
            (!child.cwd.empty() && ::chdir(child.cwd.c_str()) != 0)) {
            ::_exit(127);
        }
        for (const auto& [name, value] : child.environment) ::setenv(name.c_str(), value.c_str(), 1);
        if (child.inChild) child.inChild();
        ::execvp(child.program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

int waitForExit(pid_t child) {
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    // A child ended by SIGKILL, signal 9, gives 137.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

std::string readAll(int fd) {
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    return all;
}

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

namespace {

int openOrThrow(const std::filesystem::path& file, int flags) {
    const int fd = ::open(file.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    return fd;
}

}  // namespace

Outcome runBinary(const std::string& binary, const std::vector<std::string>& arguments, const std::string& input,
                  const std::filesystem::path& cwd, const std::string& argument0, const Launch& launch) {
    const TempDir streams;
    const auto out = streams.path() / "stdout";
    const auto err = streams.path() / "stderr";

    Spawn child;
    // With launcher {"a", "b"} the child's words are a, b, binary, argument 0, then the arguments,
    // and "a" is the program executed.
    child.argv = launch.launcher;
    if (!child.argv.empty()) child.argv.push_back(binary);
    child.argv.push_back(argument0.empty() ? binary : argument0);
    child.argv.insert(child.argv.end(), arguments.begin(), arguments.end());
    child.program = launch.launcher.empty() ? binary : launch.launcher.front();
    child.in = openOrThrow(streams.write("stdin", input), O_RDONLY);
    child.out = openOrThrow(out, O_WRONLY | O_CREAT | O_TRUNC);
    child.err = openOrThrow(err, O_WRONLY | O_CREAT | O_TRUNC);
    child.cwd = cwd;
    child.environment = launch.environment;
    if (const std::uint64_t bytes = launch.addressSpaceLimit; bytes != 0) {
        // Set after the fork, the limit binds the child and leaves the test process alone.
        child.inChild = [bytes] {
            const rlimit limit{bytes, bytes};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
        };
    }
    const pid_t pid = spawn(child);
    // The child holds its own copies since the fork.
    for (const int fd : {child.in, child.out, child.err}) ::close(fd);

    Outcome outcome;
    outcome.status = waitForExit(pid);
    outcome.out = slurp(out);
    outcome.err = slurp(err);
    return outcome;
}

}  // namespace xbf::test
