// xbf-launch [--hold FILE] [--raw] APPLICATION ARGUMENT0 [ARGUMENTS...]
//
// Runs APPLICATION with a command line made of ARGUMENT0 and ARGUMENTS,
// each quoted so that the child splits them back into the same words, and
// with this process's standard streams; exits with the child's status.
// --raw takes ARGUMENT0 as the whole command line, unquoted. --hold FILE
// keeps FILE open (reading and writing shared) while the child runs, as
// another program holding it would. The test suite on the build host runs
// xbf.exe this way, so that argument 0 can be chosen as on POSIX.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kLaunchFailed = 125;

// The inverse of the splitting rules for arguments after the first:
// backslashes are literal except before a double quote.
void appendQuoted(std::wstring& line, const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += word;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

int fail(const char* what) {
    std::fprintf(stderr, "xbf-launch: %s failed (%lu)\n", what, ::GetLastError());
    return kLaunchFailed;
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* raw = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (raw == nullptr) return fail("CommandLineToArgvW");
    std::vector<std::wstring> words(raw + 1, raw + count);
    ::LocalFree(raw);

    std::size_t next = 0;
    HANDLE held = INVALID_HANDLE_VALUE;
    bool rawLine = false;
    for (; next < words.size(); ++next) {
        if (words[next] == L"--hold" && next + 1 < words.size()) {
            held = ::CreateFileW(words[++next].c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (held == INVALID_HANDLE_VALUE) return fail("holding the file");
        } else if (words[next] == L"--raw") {
            rawLine = true;
        } else {
            break;
        }
    }
    if (words.size() - next < 2) {
        std::fprintf(stderr, "usage: xbf-launch [--hold FILE] [--raw] APPLICATION ARGUMENT0 [ARGUMENTS...]\n");
        return kLaunchFailed;
    }
    const std::wstring application = words[next++];
    std::wstring line;
    if (rawLine) {
        line = words[next];
    } else {
        // Argument 0 ends at the first white space or, quoted, at the next
        // quote, with no escapes.
        const std::wstring& first = words[next++];
        const bool quote = first.empty() || first.find_first_of(L" \t") != std::wstring::npos;
        line = quote ? L"\"" + first + L"\"" : first;
        for (; next < words.size(); ++next) {
            line += L' ';
            appendQuoted(line, words[next]);
        }
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &process)) {
        return fail("CreateProcessW");
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = kLaunchFailed;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    return static_cast<int>(status);
}
