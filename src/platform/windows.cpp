// The host on Windows: wide arguments from the process's command line, the
// program file held without sharing, the ANSI code page, the user's locale,
// and standard streams in text mode.
//
// Text mode is applied here, below the buffers of Output and Input, where
// the C runtime applies it to a text-mode descriptor: Output collects the
// bytes the program wrote and Input hands out the bytes the program reads,
// and only the host's side of them is translated. So the flush before a
// read, block buffering and the unbuffered console behave as on POSIX.
#include "platform/platform.h"
#include "platform/pending_output.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>

namespace xbf::platform {

namespace {

HANDLE handleOf(int stream) {
    switch (stream) {
        case kStandardInput:
            return ::GetStdHandle(STD_INPUT_HANDLE);
        case kStandardOutput:
            return ::GetStdHandle(STD_OUTPUT_HANDLE);
        case kStandardError:
            return ::GetStdHandle(STD_ERROR_HANDLE);
        default:
            return INVALID_HANDLE_VALUE;
    }
}

// The most one ReadFile or WriteFile call can move.
DWORD requestSize(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD)); }

// Writes the bytes as they are; 0 or the error code.
int writeRaw(HANDLE handle, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(handle, data, requestSize(size), &written, nullptr)) {
            const DWORD error = ::GetLastError();
            return error != 0 ? static_cast<int>(error) : ERROR_WRITE_FAULT;
        }
        // A zero-byte write of a non-empty block is as much a loss as an error.
        if (written == 0) return ERROR_WRITE_FAULT;
        data += written;
        size -= written;
    }
    return 0;
}

// Whether a byte 26 has ended the stream; from then on it reads as ended
// without asking the host again.
std::array<bool, 3> endedByControlZ{};

}  // namespace

std::optional<std::vector<NativeString>> commandLine(int, char**) {
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) return std::nullopt;
    std::optional<std::vector<NativeString>> arguments;
    try {
        arguments.emplace(words, words + count);
    } catch (const std::bad_alloc&) {
        arguments.reset();
    }
    ::LocalFree(words);
    return arguments;
}

bool equalsIgnoringCase(const NativeString& argument, std::string_view switchText) {
    const NativeString wide(switchText.begin(), switchText.end());
    if (argument.size() > INT_MAX) return false;
    return ::CompareStringEx(LOCALE_NAME_USER_DEFAULT, NORM_IGNORECASE, argument.data(),
                             static_cast<int>(argument.size()), wide.data(), static_cast<int>(wide.size()), nullptr,
                             nullptr, 0) == CSTR_EQUAL;
}

std::optional<ReadOnlyFile> ReadOnlyFile::open(const NativeString& name) {
    // Share mode 0: the open fails while anyone else has the file open, and
    // nobody else can open it until it is closed. A directory cannot be
    // opened this way at all.
    const HANDLE handle =
        ::CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    return ReadOnlyFile(reinterpret_cast<std::intptr_t>(handle));
}

void ReadOnlyFile::close(std::intptr_t handle) { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

std::optional<std::uint64_t> ReadOnlyFile::size() const {
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    LARGE_INTEGER size{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &size) || size.QuadPart < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<std::size_t> ReadOnlyFile::read(char* data, std::size_t size) {
    DWORD got = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), data, requestSize(size), &got, nullptr)) {
        // A pipe whose writer has gone is at its end.
        if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
        return std::nullopt;
    }
    return got;
}

bool passThroughCodePage(std::string& bytes) {
    if (bytes.empty()) return true;
    // The conversion functions count in int: a longer text cannot be
    // converted in one piece, and splitting it could cut a double-byte
    // character in two.
    if (bytes.size() > INT_MAX) return false;
    const int length = static_cast<int>(bytes.size());
    const int wideLength = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
    if (wideLength <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    if (::MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, wide.data(), wideLength) != wideLength) return false;
    std::string().swap(bytes);  // the bytes are in wide now; do not hold both at their full size

    const int narrowLength = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (narrowLength <= 0) return false;
    bytes.resize(static_cast<std::size_t>(narrowLength));
    if (::WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, bytes.data(), narrowLength, nullptr, nullptr) !=
        narrowLength) {
        return false;
    }
    // No code page turns a byte other than 0 into 0 and back, but the text
    // must never hold one, whatever a conversion table says.
    if (const auto zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
    return true;
}

bool isConsole(int stream) {
    DWORD mode = 0;
    return ::GetConsoleMode(handleOf(stream), &mode) != 0;
}

int writeAll(int stream, const std::uint8_t* data, std::size_t size) {
    const HANDLE handle = handleOf(stream);
    // Each byte 10 goes out as 13 10; every other byte, 13 and 26 included,
    // unchanged.
    std::array<std::uint8_t, 16 * 1024> translated;
    std::size_t used = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (used + 2 > translated.size()) {
            if (const int error = writeRaw(handle, translated.data(), used); error != 0) return error;
            used = 0;
        }
        if (data[i] == 10) translated[used++] = 13;
        translated[used++] = data[i];
    }
    return writeRaw(handle, translated.data(), used);
}

std::ptrdiff_t readSome(int stream, std::uint8_t* data, std::size_t size) {
    const bool tracked = stream >= 0 && static_cast<std::size_t>(stream) < endedByControlZ.size();
    if (tracked && endedByControlZ[static_cast<std::size_t>(stream)]) return 0;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(handleOf(stream), data, requestSize(size), &got, nullptr)) {
            // A pipe whose writer has gone is at its end.
            return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        }
        if (got == 0) return 0;
        // Every byte 13 is dropped, not only those before a 10; a byte 26
        // ends the input, and nothing from it on is ever delivered.
        std::size_t kept = 0;
        for (DWORD i = 0; i < got; ++i) {
            if (data[i] == 26) {
                if (tracked) endedByControlZ[static_cast<std::size_t>(stream)] = true;
                return static_cast<std::ptrdiff_t>(kept);
            }
            if (data[i] != 13) data[kept++] = data[i];
        }
        // A block of nothing but 13s is no end of the input: read on.
        if (kept > 0) return static_cast<std::ptrdiff_t>(kept);
    }
}

void writeStandardErrorDirectly(std::string_view bytes) {
    writeRaw(::GetStdHandle(STD_ERROR_HANDLE), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void outputLost(int) {}

// Ctrl-C and Ctrl-Break keep their default handling here: a console control
// handler would run on a thread of its own, beside the running program, and
// the buffer it would write is not that thread's to read.
void writePendingOutputOnSignals(PendingOutput*) {}

void endByDeferredSignal(const PendingOutput&) {}

void sleepForever() noexcept {
    for (;;) ::Sleep(INFINITE);
}

std::size_t codePageSize() {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwPageSize > 0 ? info.dwPageSize : 4096;
}

std::uint8_t* reserveCodePages(std::size_t length) {
    return static_cast<std::uint8_t*>(::VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

// A reservation is freed only whole: the tail is decommitted, which gives
// its memory back, and goes with the rest at the end.
bool trimCodePages(std::uint8_t* at, std::size_t length, std::size_t kept) {
    return ::VirtualFree(at + kept, length - kept, MEM_DECOMMIT) != 0;
}

bool makeCodePagesExecutable(std::uint8_t* at, std::size_t length) {
    DWORD before = 0;
    if (::VirtualProtect(at, length, PAGE_EXECUTE_READ, &before) == 0) return false;
    // Code written through data writes: the processor must not run stale
    // instructions from the same addresses.
    ::FlushInstructionCache(::GetCurrentProcess(), at, length);
    return true;
}

void releaseCodePages(std::uint8_t* at, std::size_t) { ::VirtualFree(at, 0, MEM_RELEASE); }

// Committed memory is zero and gets its pages on first touch.
std::uint8_t* reserveZeroPages(std::size_t length) { return reserveCodePages(length); }

// Windows drops no committed page's contents in place (decommitting and
// committing again could find the commit charge gone in between), so fresh
// pages take the place of the old ones while they can be had.
std::uint8_t* zeroPages(std::uint8_t* at, std::size_t length) {
    if (std::uint8_t* fresh = reserveZeroPages(length)) {
        releaseZeroPages(at, length);
        return fresh;
    }
    std::memset(at, 0, length);
    return at;
}

void releaseZeroPages(std::uint8_t* at, std::size_t length) { releaseCodePages(at, length); }

CallingConvention callingConvention() { return CallingConvention::Microsoft; }

}  // namespace xbf::platform
