// The debugger's command language on top of the stepping core: one line in,
// text out. Front ends read lines and show text; this part does the rest.
#pragma once

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "debugger/session.h"

namespace xbf::debug {

class CommandInterpreter {
public:
    using Sink = std::function<void(std::string_view text)>;

    // messages receives the debugger's own text; programOutput the dump that
    // -d asks for when the run completes, where the program's bytes go; the
    // interrupt flag, when given, stops running commands. The front end
    // clears it before each command line, so that a Ctrl-C typed after a
    // line was sent still stops what that line runs.
    CommandInterpreter(DebugSession& session, Sink messages, Sink programOutput, std::atomic<bool>* interrupt);
    ~CommandInterpreter();

    // Whether trace may write files (on by default); a front end without
    // files, or one fed hostile lines, turns it off.
    void allowFiles(bool allowed) { filesAllowed_ = allowed; }

    // Shows where a fresh run stands: the first position, or, for an empty
    // text, how the run ended.
    void reportStart();

    // Runs one command line. False when it asks to leave the debugger.
    bool execute(std::string_view line);

    // The list of commands that help shows.
    static std::string_view helpText();

private:
    struct Command;
    void say(const std::string& text);
    bool takesNothing(std::string_view name, std::string_view args);
    void reportStop(const StopInfo& info);
    void afterRun();
    void finishTrace(const char* how);

    void cmdStep(std::string_view args);
    void cmdNext(std::string_view args);
    void cmdContinue(std::string_view args);
    void cmdFinish(std::string_view args);
    void cmdRun(std::string_view args);
    void cmdRestart(std::string_view args);
    void cmdBreak(std::string_view args);
    void cmdDelete(std::string_view args);
    void cmdInfo(std::string_view args);
    void cmdWatch(std::string_view args);
    void cmdWhere(std::string_view args);
    void cmdPrint(std::string_view args);
    void cmdSet(std::string_view args);
    void cmdOutput(std::string_view args);
    void cmdInput(std::string_view args);
    void cmdTrace(std::string_view args);
    void cmdHelp(std::string_view args);

    DebugSession& session_;
    Sink messages_;
    Sink programOutput_;
    std::atomic<bool>* interrupt_;
    std::unique_ptr<std::ofstream> traceFile_;
    std::string traceName_;
    std::uint64_t traceWritten_ = 0;
    bool filesAllowed_ = true;
};

}  // namespace xbf::debug
