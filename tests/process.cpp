// fork and exec with files for the three streams, so that no pipe can fill
// up and stall the test.
#include "process.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xbf::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "xbf-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& bytes) const {
    const auto file = path_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

namespace {
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}
}  // namespace

Outcome runBinary(const std::string& binary, const std::vector<std::string>& arguments, const std::string& input,
                  const std::filesystem::path& cwd, const std::string& argument0, const Launch& launch) {
    const TempDir streams;
    const auto in = streams.write("stdin", input);
    const auto out = streams.path() / "stdout";
    const auto err = streams.path() / "stderr";

    std::vector<std::string> words = launch.launcher;
    if (!words.empty()) words.push_back(binary);
    words.push_back(argument0.empty() ? binary : argument0);
    words.insert(words.end(), arguments.begin(), arguments.end());
    const std::string program = launch.launcher.empty() ? binary : launch.launcher.front();
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int i = ::open(in.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
            ::chdir(cwd.c_str()) != 0) {
            ::_exit(127);
        }
        for (const auto& [name, value] : launch.environment) ::setenv(name.c_str(), value.c_str(), 1);
        if (launch.addressSpaceLimit != 0) {
            const rlimit limit{launch.addressSpaceLimit, launch.addressSpaceLimit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
        }
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0) {
    }
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    outcome.out = slurp(out);
    outcome.err = slurp(err);
    return outcome;
}

}  // namespace xbf::test
