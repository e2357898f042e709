// The terminal side of the debugger's command input.
#include "debugger/cli/line_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if XBF_HAVE_LIBEDIT
#include <histedit.h>
#endif

namespace xbf::debug {

namespace {

constexpr int kHistorySize = 1000;

// The terminal as one stream for reading and writing; closed with the reader.
struct Terminal {
    std::FILE* file = nullptr;
    explicit Terminal(std::FILE* f) : file(f) {}
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal() {
        if (file != nullptr) std::fclose(file);
    }
};

#if XBF_HAVE_LIBEDIT

class EditingReader final : public LineReader {
public:
    EditingReader(std::FILE* tty, std::string prompt, std::atomic<bool>& interrupt)
        : tty_(tty), prompt_(std::move(prompt)), interrupt_(interrupt) {
        history_ = history_init();
        HistEvent event;
        history(history_, &event, H_SETSIZE, kHistorySize);
        // Only the first line of each kind of entry: repeated steps do not
        // fill the history.
        history(history_, &event, H_SETUNIQUE, 1);
        editor_ = el_init("xbf-debug", tty, tty, tty);
        el_set(editor_, EL_CLIENTDATA, this);
        el_set(editor_, EL_PROMPT, &EditingReader::promptOf);
        el_set(editor_, EL_EDITOR, "emacs");
        el_set(editor_, EL_HIST, history, history_);
        // The user's ~/.editrc, as every libedit program reads it.
        el_source(editor_, nullptr);
    }
    ~EditingReader() override {
        el_end(editor_);
        history_end(history_);
    }

    std::optional<std::string> read() override {
        for (;;) {
            int count = 0;
            errno = 0;
            const char* line = el_gets(editor_, &count);
            if (line == nullptr || count <= 0) {
                // Ctrl-C interrupts the read and drops what was typed, as a
                // shell does. A Ctrl-C that comes once a line is complete
                // is left for the command that line runs.
                if (interrupt_.exchange(false) || errno == EINTR) {
                    std::fputs("\n", tty_.file);
                    el_reset(editor_);
                    continue;
                }
                std::fputs("\n", tty_.file);
                return std::nullopt;
            }
            std::string text(line, static_cast<std::size_t>(count));
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (text.find_first_not_of(" \t") != std::string::npos) {
                HistEvent event;
                history(history_, &event, H_ENTER, text.c_str());
            }
            return text;
        }
    }

private:
    static const char* promptOf(EditLine* editor) {
        void* self = nullptr;
        el_get(editor, EL_CLIENTDATA, &self);
        return static_cast<EditingReader*>(self)->prompt_.c_str();
    }

    Terminal tty_;
    std::string prompt_;
    std::atomic<bool>& interrupt_;
    History* history_ = nullptr;
    EditLine* editor_ = nullptr;
};

#endif

class PlainReader final : public LineReader {
public:
    PlainReader(std::FILE* tty, std::string prompt, std::atomic<bool>& interrupt)
        : tty_(tty), prompt_(std::move(prompt)), interrupt_(interrupt) {}

    std::optional<std::string> read() override {
        std::string text;
        std::fputs(prompt_.c_str(), tty_.file);
        std::fflush(tty_.file);
        for (;;) {
            const int c = std::fgetc(tty_.file);
            if (c == EOF && std::ferror(tty_.file) && errno == EINTR) {
                std::clearerr(tty_.file);
                if (interrupt_.exchange(false)) {
                    text.clear();
                    std::fputs("\n", tty_.file);
                    std::fputs(prompt_.c_str(), tty_.file);
                    std::fflush(tty_.file);
                }
                continue;
            }
            if (c == EOF) {
                if (!text.empty()) return text;
                std::fputs("\n", tty_.file);
                return std::nullopt;
            }
            if (c == '\n') return text;
            text += static_cast<char>(c);
        }
    }

private:
    Terminal tty_;
    std::string prompt_;
    std::atomic<bool>& interrupt_;
};

}  // namespace

bool LineReader::editsLines() { return XBF_HAVE_LIBEDIT != 0; }

std::unique_ptr<LineReader> LineReader::openTerminal(const std::string& prompt, std::atomic<bool>& interrupt) {
    std::FILE* tty = std::fopen("/dev/tty", "r+");
    if (tty == nullptr) return nullptr;
#if XBF_HAVE_LIBEDIT
    return std::make_unique<EditingReader>(tty, prompt, interrupt);
#else
    return std::make_unique<PlainReader>(tty, prompt, interrupt);
#endif
}

}  // namespace xbf::debug
