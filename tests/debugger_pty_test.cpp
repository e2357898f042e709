// xbf-debug on a terminal: the prompt, line editing and history, and Ctrl-C,
// through a pseudo-terminal that is the debugger's controlling terminal.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "process.h"

namespace xbf::test {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);

class Terminal {
public:
    Terminal(const std::vector<std::string>& arguments, const std::filesystem::path& cwd) {
        std::vector<std::string> words = {XBF_DEBUG_BINARY};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        child_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (child_ == 0) {
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal() {
        if (child_ > 0 && !exited_) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    bool started() const { return child_ > 0; }

    void type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Everything the terminal showed until text appeared; what came before
    // it is dropped, so that each wait looks at new output only.
    std::string waitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            if (const auto at = seen_.find(text); at != std::string::npos) {
                std::string shown = seen_.substr(0, at + text.size());
                seen_.erase(0, at + text.size());
                return shown;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{master_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                ADD_FAILURE() << "no \"" << text << "\" on the terminal; it showed \"" << seen_ << "\"";
                return {};
            }
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                ADD_FAILURE() << "the terminal closed before \"" << text << "\"; it showed \"" << seen_ << "\"";
                return {};
            }
            seen_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int exitStatus() {
        int status = 0;
        ::waitpid(child_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    int master_ = -1;
    pid_t child_ = -1;
    bool exited_ = false;
    std::string seen_;
};

const std::string kPrompt = "(xbf-debug) ";

TEST(DebuggerTerminal, PromptsAndEditsLinesWithHistory) {
    const TempDir dir;
    dir.write("prog.xbf", "++[>+<-]>.");
    Terminal t({"-i", "/dev/null", "prog.xbf"}, dir.path());
    ASSERT_TRUE(t.started());
    EXPECT_NE(t.waitFor(kPrompt).find("Program prog.xbf: 10 bytes."), std::string::npos);
    if (XBF_DEBUG_EDITS_LINES) {
        // "stpe", two backspaces, "ep 2": the line that runs is "step 2".
        t.type("stpe\x7f\x7f" "ep 2\r");
        EXPECT_NE(t.waitFor(kPrompt).find("At 3 (line 1, column 3) '['"), std::string::npos);
        // The up arrow brings the last line back.
        t.type("\x1b[A\r");
        EXPECT_NE(t.waitFor(kPrompt).find("At 5 (line 1, column 5) '+'"), std::string::npos);
    } else {
        t.type("step 2\r");
        EXPECT_NE(t.waitFor(kPrompt).find("At 3 (line 1, column 3) '['"), std::string::npos);
    }
    t.type("\x04");  // Ctrl-D at the prompt leaves the debugger
    EXPECT_EQ(t.exitStatus(), 0);
}

TEST(DebuggerTerminal, CtrlCStopsContinueAndTheDebuggerGoesOn) {
    const TempDir dir;
    // Writes "*", then loops for ever: the "*" shows that continue runs.
    dir.write("prog.xbf", "\"*\"<.[]");
    Terminal t({"-i", "/dev/null", "prog.xbf"}, dir.path());
    ASSERT_TRUE(t.started());
    t.waitFor(kPrompt);
    t.type("continue\r");
    t.waitFor("*");
    t.type("\x03");
    const std::string stopped = t.waitFor(kPrompt);
    EXPECT_NE(stopped.find("\r\nInterrupted after "), std::string::npos) << stopped;
    EXPECT_NE(stopped.find("At 7 (line 1, column 7) ']'"), std::string::npos) << stopped;

    // Ctrl-C at the prompt drops what was typed and asks again.
    t.type("garbage\x03");
    t.waitFor(kPrompt);
    t.type("where\r");
    const std::string where = t.waitFor(kPrompt);
    EXPECT_NE(where.find("Position 7 of 7"), std::string::npos) << where;
    EXPECT_EQ(where.find("Unknown command"), std::string::npos) << where;
    t.type("quit\r");
    EXPECT_EQ(t.exitStatus(), 0);
}

}  // namespace
}  // namespace xbf::test
