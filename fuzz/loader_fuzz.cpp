// The loader and the switch search on arbitrary bytes.
//
// The whole input is the contents of a program file, loaded once from a
// regular file and once from a pipe; both must give the bytes before the
// first zero byte. The same input, split at its zero bytes, is also an
// argument list for the switch search, checked against a plain model.
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "frontend/loader.h"
#include "frontend/options.h"
#include "fuzz_support.h"

namespace {

using xbf::fuzz::check;

void checkPipeLoad(std::string_view contents, std::string_view program) {
    int ends[2];
    check(::pipe2(ends, O_CLOEXEC) == 0, "pipe2");
    // The whole input must fit into the pipe before the loader reads it.
    const int capacity = ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    if (capacity >= 0 && contents.size() <= static_cast<std::size_t>(capacity)) {
        std::size_t done = 0;
        while (done < contents.size()) {
            const ssize_t n = ::write(ends[1], contents.data() + done, contents.size() - done);
            check(n > 0, "write to pipe");
            done += static_cast<std::size_t>(n);
        }
        ::close(ends[1]);
        ends[1] = -1;
        const auto loaded = xbf::loadProgram("/proc/self/fd/" + std::to_string(ends[0]));
        check(loaded.has_value() && *loaded == program, "a pipe loads up to its first zero byte");
    }
    if (ends[1] >= 0) ::close(ends[1]);
    ::close(ends[0]);
}

bool isSwitch(std::string_view argument, char letter) {
    return argument == std::string{'-', letter} || argument == std::string{'-', static_cast<char>(letter - 'a' + 'A')};
}

bool anyIs(const std::vector<std::string>& arguments, char letter) {
    for (const auto& argument : arguments)
        if (isSwitch(argument, letter)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static xbf::fuzz::MemoryFile file;
    const std::string_view contents(reinterpret_cast<const char*>(data), size);
    const std::string_view program = contents.substr(0, contents.find('\0'));

    file.fill(contents);
    const auto loaded = xbf::loadProgram(file.path());
    check(loaded.has_value() && *loaded == program, "a file loads up to its first zero byte");
    checkPipeLoad(contents, program);

    std::vector<std::string> arguments;
    for (std::size_t start = 0;;) {
        const auto end = contents.find('\0', start);
        arguments.emplace_back(contents.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const xbf::Options options = xbf::findOptions(arguments);
    check(options.warn == anyIs(arguments, 'w'), "-w is found exactly when an argument is -w or -W");
    check(options.echo == anyIs(arguments, 's'), "-s is found exactly when an argument is -s or -S");
    check(options.dump == anyIs(arguments, 'd'), "-d is found exactly when an argument is -d or -D");
    check(options.hexadecimal == anyIs(arguments, 'h'), "-h is found exactly when an argument is -h or -H");
    return 0;
}
