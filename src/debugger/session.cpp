// The stepping core: the reference engine's own step, wrapped in the checks
// that stop a run where the user asked.
#include "debugger/session.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "interpreter/bracket_scan.h"

namespace xbf::debug {

namespace {

// Drives a program one step at a time and stops it at breakpoints, watch hits, range ends, step
// limits or interrupts. The calls that resume a program all go through run(), and differ in the
// limit and the range of positions they pass. The constructor ends with restart(), which resets
// the machine and builds a new stepper; breakpoints, watches and a trace outlive it. Breakpoints
// are kept as lists of positions plus a bit map derived from them, which has to be rebuilt
// whenever the lists change. Positions count from 1.
constexpr std::string_view kInstructions = "><+-.,=@\\$/*|&^~[]\"(";
// As the far end of a range it can never be exceeded, which switches that side of the range check
// off.
constexpr Position kNoLimit = std::numeric_limits<Position>::max();
// Polling an atomic on every step would cost more than many steps do.
constexpr std::uint64_t kInterruptPollMask = 4095;

}  // namespace

// The set holds '(' but not ')', so breakOnInstruction refuses a closing parenthesis.
bool DebugSession::isInstruction(std::uint8_t byte) {
    return byte != 0 && kInstructions.find(static_cast<char>(byte)) != std::string_view::npos;
}

DebugSession::DebugSession(ProgramText text, Switches switches, OutputSink sink)
    : switches_(switches), sink_(std::move(sink)) {
    initMachine(session_);
    session_.warnFlag = switches.warn;
    session_.programText = std::move(text);
    // Needs the text and the sink in place: it builds the stepper on this session and, with echo
    // on, already calls the sink before the constructor returns.
    restart();
}

DebugSession::~DebugSession() = default;

void DebugSession::setInput(std::string bytes) {
    // The bytes are kept so that restart() can feed them from the beginning again.
    givenInput_ = std::move(bytes);
    inputIsStream_ = false;
    input_ = Input::fromBytes(givenInput_);
}

void DebugSession::setInputStream(Input input) {
    givenInput_.clear();
    // A stream cannot be rewound, so restart() leaves it alone and the next run reads on where the
    // last one stopped.
    inputIsStream_ = true;
    input_ = std::move(input);
}

void DebugSession::restart() {
    session_.machine.memory.clear();
    session_.machine.pointer = 0;
    session_.machine.page = 0;
    if (!inputIsStream_) input_ = Input::fromBytes(givenInput_);
    // Drops what the old run had captured, so that it cannot turn up in the new run's output.
    programOutput_.takeCaptured();
    output_.clear();
    outputSize_ = 0;
    steps_ = 0;
    stepper_ = std::make_unique<ReferenceStepper>(session_, programOutput_, input_);
    // A text with nothing to run is finished before its first step, and is then reported as
    // completed at once.
    ending_ = stepper_->finished() ? Ending::Completed : Ending::Running;
    // The echo goes straight to the sink and is counted neither in output_ nor in outputSize_.
    if (switches_.echo && sink_) {
        std::string echo = session_.programText;
        echo.push_back('\n');
        sink_(echo);
    }
}

std::optional<std::string_view> DebugSession::inputRemaining() const {
    if (inputIsStream_) return std::nullopt;
    // The view points into givenInput_, so it is valid only until the input is set again.
    return std::string_view(givenInput_).substr(static_cast<std::size_t>(input_.consumed()));
}

void DebugSession::forwardOutput() {
    std::string bytes = programOutput_.takeCaptured();
    if (bytes.empty()) return;
    // Counts the bytes forwarded since the restart, including those the trimming below later drops
    // from output_.
    outputSize_ += bytes.size();
    output_ += bytes;
    // Trimming only when twice the limit is held keeps appends amortised.
    if (output_.size() > 2 * keptOutputLimit) output_.erase(0, output_.size() - keptOutputLimit);
    if (sink_) sink_(bytes);
}

std::uint8_t DebugSession::watchedValue(const Watch& watch) const {
    switch (watch.kind) {
        case Watch::Kind::Cell: return session_.machine.memory[watch.cell];
        case Watch::Kind::Page: return session_.machine.page;
        case Watch::Kind::Pointer: return session_.machine.pointer;
    }
    return 0;
}

// Before a step the checks come in a fixed order: step count, range, breakpoint, slice end,
// interrupt. After it come the watches and the end of the run. The range includes both first and
// last, and a maxSteps of 0 means no limit.
StopInfo DebugSession::run(std::uint64_t maxSteps, Limit limit, Position first, Position last,
                           std::atomic<bool>* interrupt) {
    StopInfo info;
    if (ending_ != Ending::Running) {
        info.reason = StopReason::NotRunning;
        return info;
    }
    const auto byteAt = [this](Position p) {
        return static_cast<std::uint8_t>(session_.programText[static_cast<std::size_t>(p - 1)]);
    };
    // One slot for each watch, under the same index as in watches_.
    std::vector<std::uint8_t> before(watches_.size());
    for (;;) {
        const Position position = stepper_->position();
        // A count of steps ends the call as soon as it has run. A slice
        // ends it only where the whole call would go on, after the checks
        // below: the next slice starts on this position and would pass a
        // breakpoint here.
        const bool limitReached = maxSteps != 0 && info.steps == maxSteps;
        // This comes ahead of the breakpoint check, so a step count that runs out on a breakpoint
        // is reported as StepsDone.
        if (limitReached && limit == Limit::Steps) {
            info.reason = StopReason::StepsDone;
            break;
        }
        if (position < first || position > last) {
            info.reason = StopReason::LeftRange;
            break;
        }
        // The breakpoint the call starts on has already been reported.
        if (info.steps != 0 && !breakMap_.empty() && breakMap_[static_cast<std::size_t>(position)]) {
            info.reason = StopReason::Breakpoint;
            // If several breakpoints cover the position, the one added first is named.
            info.breakpoint = breakpointAt(position);
            break;
        }
        if (limitReached) {
            info.reason = StopReason::StepsDone;
            break;
        }
        // The mask lets the flag be looked at after 4095 steps, then 8191 and so on, counted
        // within this call. The exchange also clears the flag, so one request stops one call.
        if (interrupt != nullptr && (info.steps & kInterruptPollMask) == kInterruptPollMask &&
            interrupt->exchange(false)) {
            info.reason = StopReason::Interrupted;
            break;
        }

        // Watched values and the byte must be taken before the step, which may change the cell,
        // the registers and the position.
        for (std::size_t i = 0; i < watches_.size(); ++i) before[i] = watchedValue(watches_[i]);
        const std::uint8_t byte = byteAt(position);
        if (traceLeft_ != 0) {
            const Machine& m = session_.machine;
            // The record shows the state the instruction starts from, not its result.
            traceSink_(TraceRecord{position, byte, m.pointer, m.page, m.memory[m.currentIndex()]});
            // The sink is released as soon as the last record asked for has been delivered.
            if (--traceLeft_ == 0) traceSink_ = nullptr;
        }
        const ReferenceStepper::Result result = stepper_->step();
        ++info.steps;
        ++steps_;
        if (byte == '.' || byte == '(') forwardOutput();

        for (std::size_t i = 0; i < watches_.size(); ++i) {
            const Watch& w = watches_[i];
            const std::uint8_t now = watchedValue(w);
            // Writing a value equal to the old one is no hit, as only the values before and after
            // the step are compared.
            if (now == before[i]) continue;
            // A pointer watch reports arrival alone: with the value 5, a move from 4 to 5 is a hit
            // and one from 5 to 6 is not.
            if (w.kind == Watch::Kind::Pointer && now != w.value) continue;
            info.watchHits.push_back(WatchHit{w.id, before[i], now});
        }
        if (result != ReferenceStepper::Result::Stepped || stepper_->finished()) {
            // The two fatal results are told apart first; whatever else ends the run counts as
            // completion.
            ending_ = result == ReferenceStepper::Result::NoDigits        ? Ending::NoDigits
                      : result == ReferenceStepper::Result::ValueTooLarge ? Ending::ValueTooLarge
                                                                          : Ending::Completed;
            // The end takes precedence over a watch hit in the same step, but the hits stay listed
            // in info.
            info.reason = StopReason::Ended;
            break;
        }
        if (!info.watchHits.empty()) {
            info.reason = StopReason::Watch;
            break;
        }
    }
    return info;
}

StopInfo DebugSession::step(std::uint64_t count, std::atomic<bool>* interrupt) {
    // run() reads a count of 0 as no limit, so 0 does not mean standing still.
    return run(count, Limit::Steps, 1, kNoLimit, interrupt);
}

StopInfo DebugSession::continueRun(std::atomic<bool>* interrupt, std::uint64_t maxSteps) {
    // With a slice, StepsDone tells the caller that nothing else stopped the run, and calling
    // again carries it on.
    return run(maxSteps, Limit::Slice, 1, kNoLimit, interrupt);
}

StopInfo DebugSession::runUntilOutside(Position first, Position last, std::atomic<bool>* interrupt,
                                       std::uint64_t maxSteps) {
    return run(maxSteps, Limit::Slice, first, last, interrupt);
}

StopInfo DebugSession::next(std::atomic<bool>* interrupt, std::uint64_t maxSteps) {
    if (ending_ == Ending::Running) {
        // On either bracket the run goes on until the position leaves the whole loop. A '[' that
        // jumps past its ']' leaves it in a single step.
        if (const auto pair = loopAt(position())) {
            return run(maxSteps, Limit::Slice, pair->first, pair->second, interrupt);
        }
    }
    // Also serves a run that has ended, for which run() answers NotRunning.
    return run(1, Limit::Steps, 1, kNoLimit, interrupt);
}

std::optional<StopInfo> DebugSession::finish(std::atomic<bool>* interrupt, std::uint64_t maxSteps) {
    // An ended run gets NotRunning, so an empty result means just one thing: no loop encloses the
    // position.
    if (ending_ != Ending::Running) return run(1, Limit::Steps, 1, kNoLimit, interrupt);
    const auto loop = enclosingLoop(position());
    if (!loop) return std::nullopt;
    return run(maxSteps, Limit::Slice, loop->first, loop->second, interrupt);
}

std::optional<Position> DebugSession::partner(Position position) const {
    const ProgramText& text = session_.programText;
    if (position < 1 || position > static_cast<Position>(text.size())) return std::nullopt;
    const auto at = [&text](Position p) { return text[static_cast<std::size_t>(p - 1)]; };
    // Without a partner the scans stop on the text's last or first byte; a
    // bracket there is a partner only when the scan back from it agrees.
    if (at(position) == '[') {
        const Position end = forwardScan(text, position);
        // In "[[]" the scan from position 1 stops on the ']' at 3, but the scan back from there
        // gives 2, so position 1 has no partner.
        if (at(end) == ']' && backwardScan(text, end) == position) return end;
    } else if (at(position) == ']') {
        const Position start = backwardScan(text, position);
        if (at(start) == '[' && forwardScan(text, start) == position) return start;
    }
    return std::nullopt;
}

// Unlike partner(), takes the scan's result unchecked: for a bracket without a partner the range
// reaches to the end or the start of the text.
std::optional<std::pair<Position, Position>> DebugSession::loopAt(Position position) const {
    const ProgramText& text = session_.programText;
    if (position < 1 || position > static_cast<Position>(text.size())) return std::nullopt;
    const char byte = text[static_cast<std::size_t>(position - 1)];
    if (byte == '[') return std::pair{position, forwardScan(text, position)};
    if (byte == ']') return std::pair{backwardScan(text, position), position};
    return std::nullopt;
}

std::optional<std::pair<Position, Position>> DebugSession::enclosingLoop(Position position) const {
    const ProgramText& text = session_.programText;
    const auto length = static_cast<Position>(text.size());
    Position depth = 0;
    // Starts left of the position, so a '[' there looks for the loop around it, while a ']' finds
    // its own. The minimum keeps a position past the end inside the text.
    for (Position scan = std::min(position, length + 1) - 1; scan >= 1; --scan) {
        const char byte = text[static_cast<std::size_t>(scan - 1)];
        if (byte == ']') ++depth;
        if (byte == '[') {
            // Depth counts the inner loops still open to the left. In "[[+]-]" from position 5,
            // the ']' at 4 raises it to 1, the '[' at 2 lowers it to 0, and the '[' at 1 is the
            // answer, giving the range 1 to 6.
            if (depth == 0) return std::pair{scan, forwardScan(text, scan)};
            --depth;
        }
    }
    return std::nullopt;
}

// The three setters write straight to the machine. No watch reports such a change, because run()
// samples the watched values anew before each step.
void DebugSession::setCell(std::size_t index, std::uint8_t value) { session_.machine.memory.at(index) = value; }
void DebugSession::setPointer(std::uint8_t value) { session_.machine.pointer = value; }
void DebugSession::setPage(std::uint8_t value) { session_.machine.page = value; }

// Breakpoints and watches draw from the same counter and nothing sets it back, so an id is not
// reused after a removal or a restart.
int DebugSession::nextId() { return ++lastId_; }

// One bit per position, and only while there are breakpoints: a large text
// costs no second copy of its size.
void DebugSession::rebuildBreakMap() {
    breakMap_.clear();
    if (breakpoints_.empty()) {
        breakMap_.shrink_to_fit();
        return;
    }
    // The extra slot lets a position serve as the index: a text of 3 bytes gets 4 slots, and slot
    // 0 stays unused. After the clear above, all of them start as false.
    breakMap_.resize(session_.programText.size() + 1);
    for (const Breakpoint& b : breakpoints_) {
        // Breakpoints may share a position and thus a bit, so a removal has to rebuild the map
        // rather than clear the bits of one breakpoint.
        for (const Position p : b.positions) breakMap_[static_cast<std::size_t>(p)] = true;
    }
}

Added DebugSession::breakAt(Position position) {
    const auto length = static_cast<Position>(session_.programText.size());
    if (position < 1) return {0, "positions count from 1"};
    if (position > length) {
        return {0, "position " + std::to_string(position) + " is beyond the end of the text (" +
                       std::to_string(length) + (length == 1 ? " byte)" : " bytes)")};
    }
    return addBreakpoint(Breakpoint{0, Breakpoint::Kind::Position, {}, {position}});
}

Added DebugSession::breakOnText(std::string_view bytes) {
    if (bytes.empty()) return {0, "the text to look for is empty"};
    const std::string_view text = session_.programText;
    std::vector<Position> positions;
    // Occurrences may overlap: each one is a place to stop.
    for (std::size_t at = text.find(bytes); at != std::string_view::npos; at = text.find(bytes, at + 1)) {
        positions.push_back(static_cast<Position>(at) + 1);
    }
    if (positions.empty()) return {0, "the program text holds no such bytes"};
    return addBreakpoint(Breakpoint{0, Breakpoint::Kind::Text, std::string(bytes), std::move(positions)});
}

Added DebugSession::breakOnInstruction(std::uint8_t instruction) {
    if (!isInstruction(instruction)) return {0, "not an instruction character"};
    const std::string_view text = session_.programText;
    std::vector<Position> positions;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the byte is compared, so occurrences inside literals are listed too.
        if (static_cast<std::uint8_t>(text[i]) == instruction) positions.push_back(static_cast<Position>(i) + 1);
    }
    if (positions.empty()) return {0, "the program text holds no such instruction"};
    return addBreakpoint(Breakpoint{0, Breakpoint::Kind::Instruction, std::string(1, static_cast<char>(instruction)),
                                    std::move(positions)});
}

// All or nothing: the map of positions is the one allocation that can fail
// once the breakpoint is listed, and only the first breakpoint makes it
// grow (clearing keeps its room), so taking the breakpoint back undoes it.
Added DebugSession::addBreakpoint(Breakpoint breakpoint) {
    // Listed before the rebuild, because the map is made from the list.
    breakpoints_.push_back(std::move(breakpoint));
    try {
        rebuildBreakMap();
    } catch (...) {
        breakpoints_.pop_back();
        rebuildBreakMap();
        throw;
    }
    // The id is drawn only after the map has been built, so a failed attempt uses none up.
    breakpoints_.back().id = nextId();
    return {breakpoints_.back().id, {}};
}

Added DebugSession::addWatch(Watch watch) {
    watch.id = nextId();
    watches_.push_back(watch);
    return {watch.id, {}};
}

Added DebugSession::watchCell(std::size_t index) {
    // watchedValue() indexes memory with this number at every step, so the bound is checked here,
    // once.
    if (index >= kCellCount) return {0, "no such cell"};
    return addWatch(Watch{0, Watch::Kind::Cell, index, 0});
}

Added DebugSession::watchPage() { return addWatch(Watch{0, Watch::Kind::Page, 0, 0}); }

Added DebugSession::watchPointer(std::uint8_t value) { return addWatch(Watch{0, Watch::Kind::Pointer, 0, value}); }

int DebugSession::breakpointAt(Position position) const {
    for (const Breakpoint& b : breakpoints_) {
        // Relies on the positions being in ascending order.
        if (std::binary_search(b.positions.begin(), b.positions.end(), position)) return b.id;
    }
    // 0 stands for no breakpoint, just as it marks a failure in Added.
    return 0;
}

bool DebugSession::remove(int id) {
    // Ids are unique across both lists, so a match here means that no watch has to be looked for.
    const auto b = std::find_if(breakpoints_.begin(), breakpoints_.end(), [id](const auto& x) { return x.id == id; });
    if (b != breakpoints_.end()) {
        breakpoints_.erase(b);
        rebuildBreakMap();
        return true;
    }
    const auto w = std::find_if(watches_.begin(), watches_.end(), [id](const auto& x) { return x.id == id; });
    if (w == watches_.end()) return false;
    watches_.erase(w);
    return true;
}

void DebugSession::removeAll() {
    breakpoints_.clear();
    watches_.clear();
    // With the list empty, this clears the map and gives up its room.
    rebuildBreakMap();
}

void DebugSession::startTrace(std::function<void(const TraceRecord&)> sink, std::uint64_t limit) {
    traceSink_ = std::move(sink);
    // Without a sink the count stays 0, so run() never calls an empty function. A limit of 0
    // records nothing.
    traceLeft_ = traceSink_ ? limit : 0;
}

void DebugSession::stopTrace() {
    // Also lets go of whatever the sink holds.
    traceSink_ = nullptr;
    traceLeft_ = 0;
}

}  // namespace xbf::debug
