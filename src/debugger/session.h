// The debugger's stepping core: one program on the reference engine, driven
// step by step or until something stops it, with breakpoints, watches and a
// view of the whole machine. It knows no terminal, no files and no signals,
// so any front end (the command line, a browser page) can drive it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/machine.h"
#include "interpreter/reference.h"
#include "interpreter/streams.h"

namespace xbf::debug {

using Position = std::int64_t;

// The four switches of xbf, with the same meaning.
struct Switches {
    bool warn = false;         // -w: number literals report bytes that are not digits
    bool echo = false;         // -s: the text is written to the output when the run starts
    bool dump = false;         // -d: the front end shows the page when the run completes
    bool hexadecimal = false;  // -h: that dump, and pages on request, in hexadecimal
};

// Where the run stands.
enum class Ending {
    Running,        // not over: the next step executes the byte at position()
    Completed,      // the position passed the end of the text
    NoDigits,       // fatal stop at position(): a number literal without a digit
    ValueTooLarge,  // fatal stop at position(): a number literal beyond the 80-bit extended range
};

// Why a call that runs steps returned.
enum class StopReason {
    StepsDone,    // the number of steps asked for ran
    Breakpoint,   // the next step is at a breakpoint (StopInfo::breakpoint)
    Watch,        // a watched cell or register changed (StopInfo::watchHits)
    LeftRange,    // next or finish: the position left the loop
    Interrupted,  // the interrupt flag was raised
    Ended,        // the run ended during the call (ending() says how)
    NotRunning,   // the run had already ended: nothing ran
};

struct WatchHit {
    int id = 0;
    std::uint8_t oldValue = 0;
    std::uint8_t newValue = 0;
};

struct StopInfo {
    StopReason reason = StopReason::StepsDone;
    std::uint64_t steps = 0;  // steps run by this call
    int breakpoint = 0;       // the breakpoint's id, for StopReason::Breakpoint
    std::vector<WatchHit> watchHits;
};

struct Breakpoint {
    enum class Kind {
        Position,     // one position of the text
        Text,         // every occurrence of a byte sequence, stopping at its first byte
        Instruction,  // every position holding one instruction character
    };
    int id = 0;
    Kind kind = Kind::Position;
    std::string bytes;               // Text: the sequence; Instruction: the one character
    std::vector<Position> positions;  // where it stops, ascending
};

struct Watch {
    enum class Kind {
        Cell,     // stops when the cell's value changes
        Page,     // stops when the page register changes
        Pointer,  // stops when the pointer register changes to value
    };
    int id = 0;
    Kind kind = Kind::Cell;
    std::size_t cell = 0;     // Cell: flat index, page * 256 + cell
    std::uint8_t value = 0;   // Pointer: the value that stops
};

// A breakpoint or watch that was set, or why it was not.
struct Added {
    int id = 0;         // 0 when refused
    std::string error;  // the reason when refused, one line without a full stop
};

// One step as it is about to run, for a trace.
struct TraceRecord {
    Position position = 0;
    std::uint8_t byte = 0;
    std::uint8_t pointer = 0;
    std::uint8_t page = 0;
    std::uint8_t cell = 0;  // the current cell
};

class DebugSession {
public:
    // Everything the run writes to standard output under xbf, in order: the
    // echo (-s), the program's bytes and the warnings (-w). The dump is the
    // front end's, since it decides where it stands among its own messages.
    using OutputSink = std::function<void(std::string_view bytes)>;

    // Loads the text and starts the run: a cleared machine at position 1,
    // the echo written under -s. The input is empty until set.
    DebugSession(ProgramText text, Switches switches, OutputSink sink = {});
    DebugSession(const DebugSession&) = delete;
    DebugSession& operator=(const DebugSession&) = delete;
    ~DebugSession();

    // The program's input as given bytes; a restart reads them from the start.
    void setInput(std::string bytes);
    // The program's input from a live stream that cannot be rewound; a
    // restart goes on reading where it stands.
    void setInputStream(Input input);

    // Starts the run again from position 1 on a cleared machine, the input
    // from its start (when given as bytes), the output record empty, the
    // echo written again. Breakpoints, watches and the trace stay.
    void restart();

    // Runs at most count steps (0: no limit), stopping at breakpoints and
    // watches; a breakpoint at the position the call starts on does not stop
    // it. The interrupt flag is polled every few thousand steps and cleared
    // when it stops the run.
    StopInfo step(std::uint64_t count, std::atomic<bool>* interrupt = nullptr);
    // step(0): until a breakpoint, a watch, the end or the interrupt.
    StopInfo continueRun(std::atomic<bool>* interrupt = nullptr, std::uint64_t maxSteps = 0);
    // On a bracket: runs until the position leaves the pair it is on;
    // anywhere else one step.
    StopInfo next(std::atomic<bool>* interrupt = nullptr, std::uint64_t maxSteps = 0);
    // Runs until the innermost loop around the position exits; nothing when
    // the position is in no loop.
    std::optional<StopInfo> finish(std::atomic<bool>* interrupt = nullptr, std::uint64_t maxSteps = 0);
    // Runs until the position leaves first..last, as next and finish do;
    // maxSteps bounds a call for front ends that run in slices; slices stop
    // where one whole call stops, breakpoints included.
    StopInfo runUntilOutside(Position first, Position last, std::atomic<bool>* interrupt = nullptr,
                             std::uint64_t maxSteps = 0);

    // The state.
    const ProgramText& text() const { return session_.programText; }
    const Switches& switches() const { return switches_; }
    Position position() const { return stepper_->position(); }
    Ending ending() const { return ending_; }
    const Machine& machine() const { return session_.machine; }
    std::uint64_t stepsTaken() const { return steps_; }

    // The matching bracket of the bracket at position, as the jumps find
    // it; nothing for a bracket without one, or another byte.
    std::optional<Position> partner(Position position) const;

    // The pair a bracket at position belongs to, or the innermost loop
    // around any other byte: first is the "[" and last its partner "]" (the
    // end of the text when it has none). Nothing outside every loop.
    std::optional<std::pair<Position, Position>> loopAt(Position position) const;
    std::optional<std::pair<Position, Position>> enclosingLoop(Position position) const;

    // What the program has written (its bytes and the warnings, not the
    // echo): the last keptOutputLimit bytes of it and the count of all.
    static constexpr std::size_t keptOutputLimit = std::size_t{1} << 20;
    const std::string& output() const { return output_; }
    std::uint64_t outputSize() const { return outputSize_; }

    // The input: bytes read so far (for a live stream, since it was set),
    // and what remains when it was given as bytes (nothing for a stream).
    std::uint64_t inputRead() const { return input_.consumed(); }
    std::optional<std::string_view> inputRemaining() const;

    // Changes made by hand; watches see them as the new starting values.
    void setCell(std::size_t index, std::uint8_t value);
    void setPointer(std::uint8_t value);
    void setPage(std::uint8_t value);

    // Breakpoints and watches share one numbering, from 1. A breakpoint
    // whose positions cannot be held throws std::bad_alloc and leaves
    // nothing set.
    Added breakAt(Position position);
    Added breakOnText(std::string_view bytes);
    Added breakOnInstruction(std::uint8_t instruction);
    Added watchCell(std::size_t index);
    Added watchPage();
    Added watchPointer(std::uint8_t value);
    // The first breakpoint that stops at position, or 0.
    int breakpointAt(Position position) const;
    bool remove(int id);  // false when no breakpoint or watch has that id
    void removeAll();
    const std::vector<Breakpoint>& breakpoints() const { return breakpoints_; }
    const std::vector<Watch>& watches() const { return watches_; }

    // Sends each step about to run to sink, at most limit of them; then the
    // trace ends by itself. A new trace replaces the old one.
    void startTrace(std::function<void(const TraceRecord&)> sink, std::uint64_t limit);
    void stopTrace();
    bool tracing() const { return traceLeft_ != 0; }
    std::uint64_t traceLeft() const { return traceLeft_; }

    // The twenty instruction characters.
    static bool isInstruction(std::uint8_t byte);

private:
    // What a call's most steps mean: the steps asked for (step), or the
    // bound of one slice of a longer call (maxSteps).
    enum class Limit { Steps, Slice };
    StopInfo run(std::uint64_t maxSteps, Limit limit, Position first, Position last, std::atomic<bool>* interrupt);
    void forwardOutput();
    void rebuildBreakMap();
    std::uint8_t watchedValue(const Watch& watch) const;
    Added addBreakpoint(Breakpoint breakpoint);
    Added addWatch(Watch watch);
    int nextId();

    Switches switches_;
    OutputSink sink_;
    Session session_;
    Output programOutput_ = Output::toMemory();
    std::string givenInput_;
    bool inputIsStream_ = false;
    Input input_ = Input::fromBytes({});
    std::unique_ptr<ReferenceStepper> stepper_;
    Ending ending_ = Ending::Running;
    std::uint64_t steps_ = 0;

    std::string output_;
    std::uint64_t outputSize_ = 0;

    int lastId_ = 0;
    std::vector<Breakpoint> breakpoints_;
    std::vector<Watch> watches_;
    std::vector<bool> breakMap_;  // per position 1..length: where some breakpoint stops; empty without any

    std::function<void(const TraceRecord&)> traceSink_;
    std::uint64_t traceLeft_ = 0;
};

}  // namespace xbf::debug
