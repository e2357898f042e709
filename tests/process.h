// Starts child processes for the tests and decodes how they ended: the real
// binary run the way a user does, everything it did captured.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace xbf::test {

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal when a signal ended it
};

// A fresh directory, removed with everything in it when the value goes.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

// One child process. The descriptors given become its standard streams;
// every other descriptor the tests open is close-on-exec, so the child
// holds no pipe end that would keep a reader waiting.
struct Spawn {
    std::string program;             // looked up on PATH when it has no slash
    std::vector<std::string> argv;   // argument 0 first
    int in = 0, out = 1, err = 2;
    std::filesystem::path cwd;       // empty: the parent's
    std::vector<std::pair<std::string, std::string>> environment;  // set for the child only
    std::function<void()> inChild;   // runs in the child just before exec: setsid, a signal mask
};
pid_t spawn(const Spawn& child);

// Waits for the child: its exit status, or 128 + the signal that ended it.
int waitForExit(pid_t child);

// Everything a descriptor delivers until its end.
std::string readAll(int fd);

// A file's bytes; empty when it cannot be read.
std::string slurp(const std::filesystem::path& file);

// AddressSanitizer maps terabytes of shadow memory as it starts, so no
// address-space limit leaves room for a binary built with it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// How a binary is started besides its arguments.
struct Launch {
    // When not empty, the program that starts the binary, with its first
    // options: it gets these words, then the binary, argument 0 and the
    // arguments (tests/windows/launch.cpp runs xbf.exe under Wine so).
    std::vector<std::string> launcher;
    // Variables set for the child only, such as the locale.
    std::vector<std::pair<std::string, std::string>> environment;
    // When not 0, the child's address space is limited to this many bytes
    // (RLIMIT_AS) before it starts the binary or the launcher.
    std::uint64_t addressSpaceLimit = 0;
};

// Runs binary with argv[1..] = arguments in directory cwd, standard input
// holding input; argument 0 is argument0, or the binary's path when empty.
// The streams are files, so that no pipe can fill up and stall the test.
Outcome runBinary(const std::string& binary, const std::vector<std::string>& arguments, const std::string& input,
                  const std::filesystem::path& cwd, const std::string& argument0 = "", const Launch& launch = {});

}  // namespace xbf::test
