// The dispatch loop, written once: the macros below make it a computed goto
// (XBF_DISPATCH_GOTO=1, the default with GCC and Clang) or a plain switch,
// the portable form that sanitizers follow best.
//
// The pointer, the page's base address and the instruction pointer live in
// locals for the whole run. No access needs a bounds check: a cell is
// base[(p + k) mod 256] and base is the start of one of the 256 pages; the
// combines check the one flat index that can lie past the end.
#include "interpreter/optimizing/execute.h"

#include "interpreter/number_literal.h"
#include "interpreter/out_of_memory.h"
#include "platform/platform.h"

#include <cstring>
#include <optional>
#include <vector>

#ifndef XBF_DISPATCH_GOTO
#define XBF_DISPATCH_GOTO 0
#endif

namespace xbf::threaded {

namespace {

// The new pointer of a Scan from p, whose cell is not 0.
unsigned scanPage(const std::uint8_t* page, unsigned p, std::uint8_t step) {
    if (step == 1) {
        if (const void* z = std::memchr(page + p, 0, kPageSize - p)) return static_cast<unsigned>(static_cast<const std::uint8_t*>(z) - page);
        if (const void* z = std::memchr(page, 0, p)) return static_cast<unsigned>(static_cast<const std::uint8_t*>(z) - page);
        platform::sleepForever();
    }
    for (unsigned i = 0; i < kPageSize; ++i) {
        p = (p + step) & 0xFFu;
        if (page[p] == 0) return p;
    }
    platform::sleepForever();
}

}  // namespace

void writeWarnings(const Program& program, std::uint32_t id, Output& out) {
    const WarningList& list = program.warnings[id];
    for (std::uint32_t i = 0; i < list.count; ++i) {
        const std::uint32_t position = program.warningPositions[list.first + i];
        writeNotNumberWarning(out, position, static_cast<std::uint8_t>(program.warningBytes[list.first + i]));
    }
}

namespace {

#if XBF_DISPATCH_GOTO
#define IN (ip->in)
#else
#define IN (*ip)
#endif

// How a run counts: not at all, steps against a budget, or the work of a
// warm-up that stops at a jump backwards once it is spent.
enum class Counting { None, Steps, WarmUp };

struct Stop {
    RunStatus status = RunStatus::Completed;
    bool paused = false;  // a warm-up stopped before the jump to op `at`
    std::uint32_t at = 0;
    bool anew = false;          // the warm-up's count started again on the way
    std::uint64_t spent = 0;    // then: the work done before, of the work the run began with
    std::uint32_t furthest = 0;  // the furthest op a jump backwards left from
};

// Where a warm-up goes on from the one before: the work its loop has left,
// and the furthest op a jump backwards had left from.
struct Resume {
    std::uint64_t more = 0;
    std::uint32_t furthest = 0;
};

#if XBF_DISPATCH_GOTO
// Labels as values are a GCC and Clang extension: -Wpedantic is silenced for
// this one function, so that it stays on for everything else.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
// With computed-goto dispatch, slots holds an entry per op, into which this
// loop writes its handlers before the first op runs.
template <Counting C>
Stop run(const Program& program, [[maybe_unused]] std::vector<Executor::Slot>& slots,
         [[maybe_unused]] const void*& filledWith, Machine& m, Output& out, Input& in, std::uint64_t budget,
         std::uint32_t from, [[maybe_unused]] const Resume* resume = nullptr) {
    const auto* const pool = reinterpret_cast<const std::uint8_t*>(program.pool.data());
    std::uint8_t* const mem = m.memory.data();
    std::uint8_t* base = mem + std::size_t{m.page} * kPageSize;
    unsigned p = m.pointer;  // only its low 8 bits count

    auto finish = [&](RunStatus status) {
        m.pointer = static_cast<std::uint8_t>(p);
        m.page = static_cast<std::uint8_t>((base - mem) / kPageSize);
        return Stop{status};
    };

#define CELL(k) base[(p + (k)) & 0xFFu]

#if XBF_DISPATCH_GOTO
    static const void* const kTargets[] = {
#define XBF_OP_TARGET(name, format, effect) &&op_##name,
        XBF_OPS(XBF_OP_TARGET)
#undef XBF_OP_TARGET
    };
    // A run after a run of the same loop finds its handlers in place.
    if (filledWith != kTargets) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            slots[i] = {kTargets[static_cast<int>(program.code[i].op)], program.code[i]};
        }
        filledWith = kTargets;
    }
    const Executor::Slot* const code = slots.data();
#define DISPATCH() goto* ip->handler
#define OP(name) op_##name:
#else
    const Instr* const code = program.code.data();
#define DISPATCH() continue
#define OP(name) case Op::name:
#endif
    auto ip = code + from;
    // Of a warm-up: its whole work, and the furthest op that a jump
    // backwards has left from.
    [[maybe_unused]] const std::uint64_t work = budget;
    [[maybe_unused]] auto furthest = ip;
    if constexpr (C == Counting::WarmUp) {
        if (resume != nullptr) {
            budget = resume->more;
            furthest = code + resume->furthest;
        }
    }
    // Where the count starts again: the work done before, of what the run
    // began with; kNever while it has not.
    [[maybe_unused]] const std::uint64_t began = budget;
    constexpr std::uint64_t kNever = ~std::uint64_t{0};
    [[maybe_unused]] std::uint64_t spent = kNever;
#define NEXT() \
    ++ip;      \
    DISPATCH()
// Only a jump backwards can repeat code, so only those count as steps,
// and as the work of a warm-up. A loop that starts past every op a jump
// backwards has left from is one the warm-up never went round before: its
// work counts anew, so that a warm-up ends in a loop that is hot itself,
// not after many brief ones in a row, which the threaded engine runs for
// less than making their code would cost.
#define JUMP(target)                                                        \
    {                                                                       \
        const auto to = code + (target);                                    \
        if constexpr (C == Counting::Steps) {                               \
            if (to <= ip) {                                                 \
                if (budget == 0) return finish(RunStatus::BudgetExhausted); \
                --budget;                                                   \
            }                                                               \
        }                                                                   \
        if constexpr (C == Counting::WarmUp) {                              \
            if (to <= ip) {                                                 \
                if (ip > furthest) [[unlikely]] {                           \
                    if (to > furthest) {                                    \
                        if (spent == kNever) spent = began - budget;        \
                        budget = work;                                      \
                    }                                                       \
                    furthest = ip;                                          \
                }                                                           \
                const auto back = static_cast<std::uint64_t>(ip - to) + 1;  \
                if (budget <= back) {                                       \
                    Stop paused = finish(RunStatus::Completed);             \
                    paused.paused = true;                                   \
                    paused.at = static_cast<std::uint32_t>(to - code);      \
                    paused.anew = spent != kNever;                          \
                    paused.spent = spent == kNever ? 0 : spent;             \
                    paused.furthest = static_cast<std::uint32_t>(         \
                        furthest - code);                                   \
                    return paused;                                          \
                }                                                           \
                budget -= back;                                             \
            }                                                               \
        }                                                                   \
        ip = to;                                                            \
        DISPATCH();                                                         \
    }

#if XBF_DISPATCH_GOTO
    DISPATCH();
#else
    for (;;) switch (ip->op) {
#endif
    OP(Move) {
        p += IN.a;
        NEXT();
    }
    OP(AddAt) {
        CELL(IN.a) += IN.b;
        NEXT();
    }
    OP(SetAt) {
        CELL(IN.a) = IN.b;
        NEXT();
    }
    OP(AddMul) {
        CELL(IN.b) += static_cast<std::uint8_t>(CELL(IN.a) * IN.c);
        NEXT();
    }
    OP(CycleDown) {
        // From r the cell counts down to 0 in r passes; after that it runs
        // through the cycle d - 1, ..., 0, of d = cell[p+c] (256 for 0).
        const unsigned n = (CELL(IN.a) * IN.x) & 0xFFu;
        const unsigned r = CELL(IN.b);
        if (n <= r) {
            CELL(IN.b) = static_cast<std::uint8_t>(r - n);
        } else {
            const unsigned d = CELL(IN.c) == 0 ? 256u : CELL(IN.c);
            CELL(IN.b) = static_cast<std::uint8_t>(d - 1 - (n - r - 1) % d);
        }
        NEXT();
    }
    OP(SetBytes) {
        const unsigned start = (p + IN.a) & 0xFFu;
        const unsigned count = IN.b + 1u;
        const std::uint8_t* const source = pool + IN.x;
        if (start + count <= kPageSize) {
            std::memcpy(base + start, source, count);
        } else {
            const unsigned first = kPageSize - start;
            std::memcpy(base + start, source, first);
            std::memcpy(base, source + first, count - first);
        }
        NEXT();
    }
    OP(Output) {
        out.put(CELL(IN.a));
        NEXT();
    }
    OP(Input) {
        CELL(IN.a) = static_cast<std::uint8_t>(in.get());
        NEXT();
    }
    OP(LoadFirst) {
        CELL(IN.a) = base[0];
        NEXT();
    }
    OP(StoreFirst) {
        base[0] = CELL(IN.a);
        NEXT();
    }
    OP(ShiftRight) {
        CELL(IN.a) >>= 1;
        NEXT();
    }
    OP(ShiftLeft) {
        CELL(IN.a) = static_cast<std::uint8_t>(CELL(IN.a) << 1);
        NEXT();
    }
    OP(Complement) {
        CELL(IN.a) = static_cast<std::uint8_t>(~CELL(IN.a));
        NEXT();
    }
    OP(OrNext) {
        const std::size_t next = static_cast<std::size_t>(base - mem) + ((p + IN.a) & 0xFFu) + 1;
        if (next < kCellCount) mem[next] |= CELL(IN.a);
        NEXT();
    }
    OP(AndNext) {
        const std::size_t next = static_cast<std::size_t>(base - mem) + ((p + IN.a) & 0xFFu) + 1;
        if (next < kCellCount) mem[next] &= CELL(IN.a);
        NEXT();
    }
    OP(XorNext) {
        const std::size_t next = static_cast<std::size_t>(base - mem) + ((p + IN.a) & 0xFFu) + 1;
        if (next < kCellCount) mem[next] ^= CELL(IN.a);
        NEXT();
    }
    OP(SetPointer) {
        p = CELL(IN.a);
        NEXT();
    }
    OP(SetPage) {
        base = mem + std::size_t{CELL(IN.a)} * kPageSize;
        NEXT();
    }
    OP(Warn) {
        writeWarnings(program, IN.x, out);
        NEXT();
    }
    OP(Fail) { return finish(RunStatus::ConversionFailed); }
    OP(End) { return finish(RunStatus::Completed); }
    OP(Jump) { JUMP(IN.x) }
    OP(SkipIfZero) {
        if (CELL(IN.a) == 0) {
            ip = code + IN.x;
            DISPATCH();
        }
        NEXT();
    }
    OP(JumpIfZero) {
        p += IN.a;
        if (CELL(IN.b) == 0) JUMP(IN.x)
        NEXT();
    }
    OP(JumpIfNonZero) {
        p += IN.a;
        if (CELL(IN.b) != 0) JUMP(IN.x)
        NEXT();
    }
    OP(AddJumpIfNonZero) {
        p += IN.a;
        std::uint8_t& cell = CELL(IN.b);
        cell = static_cast<std::uint8_t>(cell + IN.c);
        if (cell != 0) JUMP(IN.x)
        NEXT();
    }
    OP(Scan) {
        p = (p + IN.a) & 0xFFu;
        if (base[p] != 0) {
            if constexpr (C == Counting::Steps) {
                // A whole orbit without a zero cell: the run never ends.
                for (unsigned steps = 0; base[p] != 0; ++steps) {
                    if (steps == kPageSize || budget == 0) return finish(RunStatus::BudgetExhausted);
                    --budget;
                    p = (p + IN.b) & 0xFFu;
                }
            } else {
                p = scanPage(base, p, IN.b);
            }
        }
        NEXT();
    }
#if !XBF_DISPATCH_GOTO
    }
#endif

#undef JUMP
#undef NEXT
#undef OP
#undef DISPATCH
#undef CELL
}
#if XBF_DISPATCH_GOTO
#pragma GCC diagnostic pop
#endif
#undef IN

}  // namespace

std::optional<Executor> Executor::forProgram(const Program& program) {
    return unlessOutOfMemory([&] {
        Executor executor(program);
#if XBF_DISPATCH_GOTO
        executor.slots_.resize(program.code.size());
#endif
        return std::optional<Executor>(std::move(executor));
    });
}

RunStatus Executor::run(Machine& machine, Output& output, Input& input, std::uint64_t stepBudget, std::uint32_t from) {
    if (stepBudget == 0) {
        return threaded::run<Counting::None>(*program_, slots_, filledWith_, machine, output, input, 0, from).status;
    }
    return threaded::run<Counting::Steps>(*program_, slots_, filledWith_, machine, output, input, stepBudget, from)
        .status;
}

WarmUp Executor::warmUp(Machine& machine, Output& output, Input& input, std::uint64_t work, std::uint32_t from) {
    const Stop stop = threaded::run<Counting::WarmUp>(*program_, slots_, filledWith_, machine, output, input, work, from);
    pausedFurthest_ = stop.furthest;
    if (stop.paused) return {std::nullopt, stop.at, true};
    return {stop.status, 0};
}

WarmUp Executor::warmUpMore(Machine& machine, Output& output, Input& input, std::uint64_t work, std::uint64_t more,
                            std::uint32_t from) {
    const Resume resume{more, pausedFurthest_};
    const Stop stop =
        threaded::run<Counting::WarmUp>(*program_, slots_, filledWith_, machine, output, input, work, from, &resume);
    pausedFurthest_ = stop.furthest;
    if (stop.paused) return {std::nullopt, stop.at, stop.anew, stop.spent};
    return {stop.status, 0};
}

std::optional<RunStatus> tryExecute(const Program& program, Machine& machine, Output& output, Input& input,
                                    std::uint64_t stepBudget) {
    std::optional<Executor> executor = Executor::forProgram(program);
    if (!executor) return std::nullopt;
    return executor->run(machine, output, input, stepBudget);
}

}  // namespace xbf::threaded
