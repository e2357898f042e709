// What the generated code shares with the C++ around it: the Context it
// reads and writes, its return codes, and the calling conventions.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>

#include <xbyak/xbyak.h>

#include "interpreter/optimizing/ops.h"
#include "interpreter/streams.h"

namespace xbf::native {

// What the generated function returns.
// kLeft: the run goes on past the code's region, at the op in Context::leftAt.
// kHot: quick code has spent its work; the run goes on at that op, the
// target of the jump backwards that found it out.
enum Status : int { kCompleted = 0, kConversionFailed = 1, kBudgetExhausted = 2, kThrew = 3, kLeft = 4, kHot = 5 };
// What the input helper returns when the stream threw.
constexpr int kInputThrew = 256;

// How many ops that set the pointer or the page in a loop guess its value.
inline constexpr unsigned kGuesses = 64;

struct Context;
using PutFn = int (*)(Context*, unsigned);
using GetFn = int (*)(Context*);
using WarnFn = int (*)(Context*, std::uint32_t);
using CopyFn = void (*)(std::uint8_t*, unsigned, const std::uint8_t*, unsigned);
using SleepFn = void (*)();
using ScanFn = unsigned (*)(const std::uint8_t*, unsigned, unsigned);
struct WalkPlan;
using WalkFn = unsigned (*)(std::uint8_t*, unsigned, const WalkPlan*);

// Everything the code reads or writes besides the registers. The helpers
// come first, where one byte of displacement reaches them.
struct Context {
    PutFn put;
    GetFn get;
    WarnFn warn;
    CopyFn copy;
    SleepFn sleep;
    ScanFn scan;
    WalkFn walk;
    // The streams' buffers, where . and , take a byte without a call
    // while there is room or a byte (see Output::InLine, Input::Window).
    std::uint8_t* outputData;
    std::atomic<std::size_t>* outputUsed;
    std::size_t outputRoom;
    Input::Window* inputWindow;
    std::uint8_t* memory;
    const std::uint8_t* memoryEnd;  // one past the last cell
    std::uint64_t budget;
    std::uint32_t pointer;
    std::uint32_t page;
    std::uint32_t leftAt;
    Output* output;
    Input* input;
    const threaded::Program* program;
    // An exception from a stream, thrown again once the code has returned:
    // it must not unwind through frames that have no unwind tables.
    std::exception_ptr* error;
    // The values the pointer and the page were set to from cells on the
    // last pass, one for each such op in a loop, up to kGuesses.
    std::uint64_t guesses[kGuesses];
    // Of quick code: the work the loops it has left did, and the count the
    // loop it is in began with (budget holds what is left of it at the end).
    std::uint64_t worked;
    std::uint64_t loopStart;
};

// The calling conventions, as far as the code depends on them. Both keep
// the stack 16-byte aligned at a call and rbx, rbp, r12 to r15 across it;
// Microsoft's also keeps rsi and rdi (and xmm6 to xmm15, which the code
// never touches) and has every caller leave 32 bytes of shadow space above
// the return address, which the callee may use.
struct Abi {
    using Register = Xbyak::Operand::Code;
    Register argument[4];
    // Everything the callee keeps that the code uses, pushed in this order.
    Register kept[8];
    unsigned keptCount;
    // The registers for cells kept in registers, the best first: those a
    // call leaves alone come first.
    Register homes[8];
    int shadow;

    bool keeps(const Xbyak::Reg& r) const {
        return std::find(kept, kept + keptCount, static_cast<Register>(r.getIdx())) != kept + keptCount;
    }
    // What the entry reserves below its pushes: the shadow space of the
    // calls the code makes, and the rest to a multiple of 16 bytes.
    int frame() const { return shadow + (keptCount % 2 == 0 ? 8 : 0); }
};

// Register codes by name: Xbyak::Operand::RDI and so on.
using Gpr = Xbyak::Operand;
constexpr Abi kSystemV{{Gpr::RDI, Gpr::RSI, Gpr::RDX, Gpr::RCX},
                       {Gpr::RBX, Gpr::RBP, Gpr::R12, Gpr::R13, Gpr::R14, Gpr::R15},
                       6,
                       {Gpr::RBP, Gpr::RDX, Gpr::RSI, Gpr::RDI, Gpr::R8, Gpr::R9, Gpr::R10, Gpr::R11},
                       0};
constexpr Abi kMicrosoft{{Gpr::RCX, Gpr::RDX, Gpr::R8, Gpr::R9},
                         {Gpr::RBX, Gpr::RBP, Gpr::RDI, Gpr::RSI, Gpr::R12, Gpr::R13, Gpr::R14, Gpr::R15},
                         8,
                         {Gpr::RBP, Gpr::RSI, Gpr::RDI, Gpr::RDX, Gpr::R8, Gpr::R9, Gpr::R10, Gpr::R11},
                         32};

// The convention of the host the code runs on.
const Abi& hostAbi();

}  // namespace xbf::native
