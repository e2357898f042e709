// The loader reads until the end of the file or its first zero byte, so a
// size reported wrongly (a pipe, /proc) never truncates the program, and an
// endless source of zeros (/dev/zero) still loads.
#include "frontend/loader.h"

#include <array>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>

namespace xbf {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kProbe = 512;

// Reads up to size bytes into data, asking again after short reads; the
// count read, short only at the end of the file, or nothing on an error.
std::optional<std::size_t> readFully(platform::ReadOnlyFile& file, char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const auto n = file.read(data + done, size - done);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        done += *n;
    }
    return done;
}

// Appends the bytes of one read before its first zero byte; true when the
// text ends there: at a zero byte, or at a read shorter than asked.
bool appendUpToZero(ProgramText& text, std::string_view got, std::size_t asked) {
    const auto zero = got.find('\0');
    text.append(got.substr(0, zero));
    return zero != std::string_view::npos || got.size() < asked;
}

// The bytes before the first zero byte, read to the end of the file.
std::optional<ProgramText> readProgramBytes(platform::ReadOnlyFile& file) {
    // The reported size of a regular file is read straight into place, in
    // one request; whatever the file delivers beyond it, if anything, is
    // appended.
    ProgramText text;
    if (const auto size = file.size(); size && *size > 0) {
        text.resize(*size);
        const auto n = readFully(file, text.data(), text.size());
        if (!n) return std::nullopt;
        text.resize(*n);
        if (const auto zero = text.find('\0'); zero != ProgramText::npos) {
            text.resize(zero);
            return text;
        }
        if (text.size() < *size) return text;
    }
    // A regular file nearly always ends at its reported size: a small read
    // on the stack finds that out, and only a file that goes on gets the
    // large block (whose allocation alone costs a fresh page of the heap).
    std::array<char, kProbe> probe;
    const auto n = readFully(file, probe.data(), probe.size());
    if (!n) return std::nullopt;
    if (appendUpToZero(text, std::string_view(probe.data(), *n), probe.size())) return text;
    // Uninitialised: a short read leaves the block's other pages untouched.
    const std::unique_ptr<char[]> block(new char[kReadBlock]);
    for (;;) {
        const auto got = readFully(file, block.get(), kReadBlock);
        if (!got) return std::nullopt;
        if (appendUpToZero(text, std::string_view(block.get(), *got), kReadBlock)) return text;
    }
}

}  // namespace

std::optional<ProgramText> loadProgram(const platform::NativeString& fileName) {
    try {
        std::optional<ProgramText> text;
        {
            auto file = platform::ReadOnlyFile::open(fileName);
            if (!file) return std::nullopt;
            text = readProgramBytes(*file);
        }  // closed before the conversion, which may take a while on a large text
        if (text && !platform::passThroughCodePage(*text)) return std::nullopt;
        return text;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

}  // namespace xbf
