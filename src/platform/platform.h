// What xbf asks of its host, in one place: the command line, the program
// file, the code-page round trip, the switch comparison, the standard
// streams, the memory of the cells, and the memory and calling convention
// of generated code.
// posix.cpp and windows.cpp implement it; CMake picks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xbf::platform {

// An argument or file name as the host hands it over: bytes on POSIX, UTF-16
// on Windows. It is never converted, so any name the host can open arrives.
using NativeString = std::filesystem::path::string_type;

// Every argument of the process, argument 0 first. POSIX takes argv as it
// is; Windows splits the process's own wide command line by its quoting
// rules and ignores the narrow argv that the C runtime made of it. Nothing
// when the host cannot hand them over.
std::optional<std::vector<NativeString>> commandLine(int argc, char** argv);

// Whether the whole argument equals the switch text (plain ASCII) without
// regard to case: ASCII case on POSIX, the user's locale on Windows.
bool equalsIgnoringCase(const NativeString& argument, std::string_view switchText);

// A program file open for reading only; closed when the value goes. On
// Windows nobody else may have it open, nor open it while it is held.
class ReadOnlyFile {
public:
    // Nothing when the file does not exist, cannot be opened, is a directory
    // or is held by another process.
    static std::optional<ReadOnlyFile> open(const NativeString& name);

    ReadOnlyFile(ReadOnlyFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}
    ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
    ~ReadOnlyFile() {
        if (handle_ != kClosed) close(handle_);
    }

    // The size of a regular file; nothing for pipes and devices, whose
    // length is known only at their end.
    std::optional<std::uint64_t> size() const;
    // One read request of at most size bytes: the count delivered, 0 at the
    // end, nothing on an error.
    std::optional<std::size_t> read(char* data, std::size_t size);

private:
    explicit ReadOnlyFile(std::intptr_t handle) : handle_(handle) {}
    static void close(std::intptr_t handle);
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle_;  // a descriptor or a HANDLE
};

// Decodes the bytes from the process's ANSI code page into UTF-16 and
// encodes them back, in place; whatever the code page does not map becomes
// what the host's conversion makes of it. Identity on POSIX, which has no
// ANSI code page. False when the conversion itself fails.
bool passThroughCodePage(std::string& bytes);

// The standard streams by their C numbers.
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

bool isConsole(int stream);

// Writes every byte as the host's text stream delivers it (on Windows each
// byte 10 as 13 10). 0 when all went out, otherwise the host's error code.
int writeAll(int stream, const std::uint8_t* data, std::size_t size);

// Reads what the stream has, at most size bytes, as the host's text stream
// delivers it (on Windows without any byte 13, and nothing from a byte 26
// on, for good). The count, 0 at the end of the input, -1 on an error.
std::ptrdiff_t readSome(int stream, std::uint8_t* data, std::size_t size);

// Writes the bytes unchanged to standard error, past every buffer and text
// translation; failures are ignored, since there is nowhere left to report
// them.
void writeStandardErrorDirectly(std::string_view bytes);

// Called when standard output can no longer be written, before the fatal
// stop. On POSIX a reader that went away ends the process by SIGPIPE, as it
// ends every other tool in a pipeline; on Windows it returns.
void outputLost(int error);

// For a program that provably never ends: the process goes on, as the
// program does, without burning a processor, until it is stopped from
// outside.
[[noreturn]] void sleepForever() noexcept;

// Pages for generated code: readable and writable while the code is
// written, then readable and executable, never writable and executable at
// once. Sizes are whole pages of codePageSize().
std::size_t codePageSize();
// Fresh writable pages, or nullptr when the system gives none.
std::uint8_t* reserveCodePages(std::size_t length);
// Gives back the pages from kept on; false when they stay.
bool trimCodePages(std::uint8_t* at, std::size_t length, std::size_t kept);
// False when the system refuses (a policy against generated code, say).
bool makeCodePagesExecutable(std::uint8_t* at, std::size_t length);
// Frees pages from reserveCodePages, trimmed or not.
void releaseCodePages(std::uint8_t* at, std::size_t length);

// Memory for the machine's cells: all zero, from pages that the system
// maps only when they are first touched, so that a run pays for the pages
// its program visits and no more. Nothing when the system gives none.
std::uint8_t* reserveZeroPages(std::size_t length);
// Makes every byte of the pages zero again, dropping them where the host
// can, and returns where they are now: in place, or fresh zero pages
// elsewhere with the old ones freed. It cannot fail: where nothing else
// works the bytes are cleared one by one.
std::uint8_t* zeroPages(std::uint8_t* at, std::size_t length);
// Frees pages from reserveZeroPages or zeroPages.
void releaseZeroPages(std::uint8_t* at, std::size_t length);

// How generated code calls into C++ and is called: the System V convention
// on POSIX, the Microsoft x64 one on Windows.
enum class CallingConvention { SystemV, Microsoft };
CallingConvention callingConvention();

}  // namespace xbf::platform
