// One pass over the ops, each turned into a few x86-64 instructions with
// Xbyak, into memory sized up front from a bound per op.
//
// Registers, for the whole run (callee-saved in both calling conventions,
// so they survive the calls into C++):
//   rbx  the current page's first cell
//   r12  memory[0]
//   r13  the pointer, always 0..255 with the upper bits clear: moves are
//        8-bit adds on r13b, so they wrap within the page by themselves
//   r14  the Context
//   r15  steps left, when the run has a budget; else a cell of a fast copy
//   rbp  one of the index registers below
// A cell at offset k is [rbx + ((r13 + k) & 255)]. The index (r13 + k) & 255
// is made once with lea + movzx into one of eight index registers and reused
// while the pointer stays and no path joins; eax caches the value of one
// cell for the multiplications that read it in a row. Everything else is
// scratch: rax, rcx and whatever a call may clobber.
//
// The calling convention (System V, or Microsoft x64 on Windows) decides
// only the few things in the Abi table below: the argument registers of the
// calls into C++, which registers the entry saves and which survive a call,
// and the stack the entry and the call stubs reserve. All else is one code.
//
// Loops whose pointer stays put within a pass are made twice: a
// fast copy that addresses cells as [rbx + r13 + k] directly, and the general
// copy, out of line at the end. Each pass begins with one test of the
// pointer: when no offset of the loop can wrap around the page from where it
// stands, the pass runs the fast copy, otherwise the general one.
//
// Layout: the exits first, then the entry, then the ops in order, then the
// general copies of the versioned loops, so that every jump to an exit is
// backward and needs no fixup. Jumps between ops go backward to a known
// address or forward through a 32-bit displacement patched at the end.
#include "interpreter/native/codegen.h"
#include "interpreter/native/loops.h"
#include "interpreter/native/scan.h"
#include "platform/platform.h"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <exception>
#include <vector>

#include <xbyak/xbyak.h>

#include "interpreter/optimizing/execute.h"

namespace xbf::native {

namespace {

// What the generated function returns.
enum Status : int { kCompleted = 0, kConversionFailed = 1, kBudgetExhausted = 2, kThrew = 3 };
// What the input helper returns when the stream threw.
constexpr int kInputThrew = 256;

struct Context;
using PutFn = int (*)(Context*, unsigned);
using GetFn = int (*)(Context*);
using WarnFn = int (*)(Context*, std::uint32_t);
using CopyFn = void (*)(std::uint8_t*, unsigned, const std::uint8_t*, unsigned);
using SleepFn = void (*)();
using ScanFn = unsigned (*)(const std::uint8_t*, unsigned, unsigned);

// Everything the code reads or writes besides the registers. The helpers
// come first, where one byte of displacement reaches them.
struct Context {
    PutFn put;
    GetFn get;
    WarnFn warn;
    CopyFn copy;
    SleepFn sleep;
    ScanFn scan;
    std::uint8_t* memory;
    const std::uint8_t* memoryEnd;  // one past the last cell
    std::uint64_t budget;
    std::uint32_t pointer;
    std::uint32_t page;
    Output* output;
    Input* input;
    const opt::Program* program;
    // An exception from a stream, thrown again once the code has returned:
    // it must not unwind through frames that have no unwind tables.
    std::exception_ptr* error;
};

int putByte(Context* c, unsigned byte) noexcept {
    try {
        c->output->put(static_cast<std::uint8_t>(byte));
        return 0;
    } catch (...) {
        *c->error = std::current_exception();
        return 1;
    }
}

int getByte(Context* c) noexcept {
    try {
        return c->input->get();
    } catch (...) {
        *c->error = std::current_exception();
        return kInputThrew;
    }
}

int writeWarnings(Context* c, std::uint32_t id) noexcept {
    try {
        opt::writeWarnings(*c->program, id, *c->output);
        return 0;
    } catch (...) {
        *c->error = std::current_exception();
        return 1;
    }
}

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

const Abi& hostAbi() {
    return platform::callingConvention() == platform::CallingConvention::Microsoft ? kMicrosoft : kSystemV;
}

// count bytes from source into the page from start on, wrapping at its end.
void copyBytes(std::uint8_t* page, unsigned start, const std::uint8_t* source, unsigned count) noexcept {
    const unsigned first = count < kPageSize - start ? count : static_cast<unsigned>(kPageSize) - start;
    std::memcpy(page + start, source, first);
    std::memcpy(page, source + first, count - first);
}


// What an op may put out of line, at the end of the code, for the rare case:
// a combine across the end of a page. A chain of n combines puts n + 1 such
// pieces there, so each combine is allowed two.
constexpr std::size_t kColdBytes = 32;
constexpr std::size_t kColdPerCombine = 2 * kColdBytes;
constexpr std::size_t kCombineBytes = 96;  // in line

// The most bytes an op's code can take, in line and out of line; the generator checks each op
// against it, so that the memory reserved up front always suffices.
std::size_t maxBytes(const opt::Instr& in) {
    using opt::Op;
    switch (in.op) {
        case Op::Move: return 8;
        case Op::AddAt:
        case Op::SetAt:
        case Op::ShiftRight:
        case Op::ShiftLeft:
        case Op::Complement:
        case Op::SetPointer: return 40;
        case Op::AddMul: return 48;
        // Inline stores, or a copy in blocks of 16 and a register per cell.
        case Op::SetBytes: return 200 + 24 * ((in.b + 16u) / 16);
        case Op::Output: return 64;
        case Op::OrNext:
        case Op::AndNext:
        case Op::XorNext: return kCombineBytes + kColdPerCombine;
        case Op::Input: return 48;
        case Op::LoadFirst:
        case Op::StoreFirst:
        case Op::SetPage:
        case Op::Warn:
        case Op::SkipIfZero: return 32;
        case Op::Fail:
        case Op::End: return 8;
        case Op::Jump: return 24;
        case Op::JumpIfZero:
        case Op::JumpIfNonZero: return 48;
        case Op::AddJumpIfNonZero: return 64;
        case Op::Scan: return 128;
    }
    return 128;
}
constexpr std::size_t kFrameBytes = 256;  // exits and entry
// The test at the top of a fast copy with the loads of its registers, and
// the jump back from the general copy.
constexpr std::size_t kLoopBytes = 160;
// What an op of a fast copy may add: the stores of every register before it
// leaves the loop, and the stores and loads around a call.
constexpr std::size_t kFastExtraBytes = 160;

std::size_t codeBound(const std::vector<opt::Instr>& code, const std::vector<Loop>& loops) {
    std::size_t bound = kFrameBytes;
    for (const opt::Instr& in : code) bound += maxBytes(in);
    for (const Loop& l : loops) {
        bound += kLoopBytes;
        for (std::uint32_t i = l.first; i <= l.last; ++i) bound += maxBytes(code[i]) + kFastExtraBytes;
    }
    return bound;
}

class Generator : public Xbyak::CodeGenerator {
public:
    Generator(const opt::Program& program, std::vector<Loop> loops, bool countSteps, ExecutableMemory& memory,
              std::vector<CodeMark>* marks, const Abi& abi)
        : CodeGenerator(memory.capacity(), memory.data()),
          abi_(abi),
          program_(program),
          loops_(std::move(loops)),
          countSteps_(countSteps),
          marks_(marks) {
        for (Slot& s : slots_) s.keptByCalls = abi_.keeps(s.reg);
    }

    // False when some op is not handled or took more than its bound.
    bool generate() {
        const std::vector<opt::Instr>& code = program_.code;
        if (code.empty() || !endsPath(code.back().op)) return false;
        landing_.assign(code.size(), false);
        for (const opt::Instr& in : code) {
            if (!isJump(in.op)) continue;
            if (in.x >= code.size()) return false;
            landing_[in.x] = true;
        }
        // Both copies of a loop leave it into the op after it.
        for (const Loop& l : loops_) landing_[l.last + 1] = true;
        at_.assign(code.size(), 0);
        emitExits();
        entry_ = getSize();
        emitEntry();
        std::size_t next = 0;
        for (std::uint32_t i = 0; i < code.size(); ++i) {
            if (next < loops_.size() && loops_[next].first == i) {
                if (!emitFastCopy(loops_[next])) return false;
                i = loops_[next++].last;
                continue;
            }
            at_[i] = getSize();
            const std::uint32_t end = next < loops_.size() ? loops_[next].first : static_cast<std::uint32_t>(code.size());
            const std::uint32_t chain = chainAt(i, end);
            if (chain > 1) {
                if (!emitChain(i, chain)) return false;
                for (std::uint32_t j = 1; j < chain; ++j) at_[i + j] = at_[i];
                i += chain - 1;
                continue;
            }
            if (!emitOp(i)) return false;
        }
        for (Loop& l : loops_)
            if (!emitGeneralCopy(l)) return false;
        for (Cold& c : cold_) {
            const std::size_t start = getSize();
            L(c.entry);
            c.body();
            jmp(c.back, T_NEAR);
            if (getSize() - start > kColdBytes) return false;
        }
        for (const Fixup& f : fixups_) patch(f.at, at_[f.target]);
        return true;
    }

    std::size_t entry() const { return entry_; }

private:
    enum class Cond { Always, Zero, NonZero };
    struct Fixup {
        std::size_t at;        // the displacement's first byte
        std::uint32_t target;  // the op it reaches
    };
    struct Slot {
        Xbyak::Reg64 reg;
        int offset = -1;  // whose index it holds, -1 none
        unsigned used = 0;
        bool keptByCalls = false;
    };
    // A cell as an operand: its register in a fast copy that keeps it in
    // one, else its byte in memory.
    struct Ref {
        bool inRegister;
        Xbyak::Reg64 reg;
        Xbyak::Address mem;
        const Xbyak::Operand& op() const {
            if (inRegister) return byteReg;
            return mem;
        }
        Xbyak::Reg8 byteReg;
    };

    // Code for a rare case, put after all the rest: entered by a jump from
    // where the case arises, it jumps back to where the common case goes on.
    struct Cold {
        Xbyak::Label entry;
        Xbyak::Label back;
        std::function<void()> body;
    };

    static bool endsPath(opt::Op op) { return op == opt::Op::End || op == opt::Op::Fail || op == opt::Op::Jump; }

    void mark(std::uint32_t i) {
        if (marks_ != nullptr) marks_->push_back({getSize(), i, general_ != nullptr});
    }

    void patch(std::size_t at, std::size_t target) {
        const std::int64_t disp = static_cast<std::int64_t>(target) - static_cast<std::int64_t>(at + 4);
        rewrite(at, static_cast<std::uint64_t>(disp), 4);
    }

    // One op at the current position, whose start the caller has recorded.
    // Ops that the one before takes along, such as the rest of a run of
    // shifts, leave i on the last op taken.
    bool emitOp(std::uint32_t& i) {
        const std::size_t start = getSize();
        mark(i);
        if (landing_[i]) forgetAll();
        if (!emit(program_.code[i], i)) return false;
        const std::size_t cold = isCombine(program_.code[i].op) ? kColdPerCombine : 0;
        const bool fits = getSize() - start <= maxBytes(program_.code[i]) - cold + (fast_ ? kFastExtraBytes : 0);
        i += taken_;
        taken_ = 0;
        return fits;
    }

    // How many shifts like op i, of the same cell, follow it straight on:
    // a run of them is one shift by as many bits, and eight or more clear
    // the cell.
    std::uint32_t shiftsAfter(std::uint32_t i) const {
        const std::vector<opt::Instr>& code = program_.code;
        std::uint32_t n = 0;
        while (n < 7 && i + n + 1 < code.size() && !landing_[i + n + 1] && code[i + n + 1] == code[i]) ++n;
        return n;
    }

    // How many combines from op i on (before end) form a chain: each at the
    // cell the one before wrote, none a place a jump lands on. A chain ends
    // after 128, well before it could go round the page.
    std::uint32_t chainAt(std::uint32_t i, std::uint32_t end) const {
        constexpr std::uint32_t kLongest = 128;
        const std::vector<opt::Instr>& code = program_.code;
        std::uint32_t n = 0;
        while (n < kLongest && i + n < end && isCombine(code[i + n].op) &&
               (n == 0 || (!landing_[i + n] && code[i + n].a == static_cast<std::uint8_t>(code[i].a + n)))) {
            ++n;
        }
        return n;
    }

    // A chain of combines outside fast copies: when only its last combine
    // may reach past the end of the page, which one test tells, the chain
    // runs on one index, in eax, and only the last one tests for the end.
    bool emitChain(std::uint32_t i, std::uint32_t n) {
        const std::size_t start = getSize();
        for (std::uint32_t j = 0; j < n; ++j) mark(i + j);
        if (landing_[i]) forgetAll();
        const std::uint8_t k = program_.code[i].a;
        loadValue(k);
        const Xbyak::Reg64 index = indexOf(k);
        Xbyak::Label each, done;
        const opt::Op lastOp = program_.code[i + n - 1].op;
        cmp(index.cvt32(), static_cast<int>(256 - n));
        ja(each, T_NEAR);
        for (std::uint32_t j = 0; j + 1 < n; ++j) {
            combineInto(program_.code[i + j].op, byte[rbx + index + static_cast<int>(j + 1)]);
        }
        // The last: its following cell is cell 0 of the next page when its
        // own is the page's last.
        Cold& crossing = cold_.emplace_back();
        cmp(index.cvt32(), static_cast<int>(256 - n));
        je(crossing.entry, T_NEAR);
        combineInto(lastOp, byte[rbx + index + static_cast<int>(n)]);
        L(crossing.back);
        crossing.body = [this, lastOp, index, n] { combineOnNextPage(lastOp, index, static_cast<int>(n)); };
        jmp(done, T_NEAR);
        L(each);
        for (std::uint32_t j = 0; j < n; ++j) emitCombine(program_.code[i + j].op, static_cast<std::uint8_t>(k + j));
        L(done);
        // The two ways leave different indexes behind, the same value.
        forgetIndexes();
        valueOf_ = static_cast<std::uint8_t>(k + n);
        return getSize() - start <= n * kCombineBytes;
    }

    // The top of a loop: one test of the pointer chooses the copy; the fast
    // copy follows in line, after the loads of the cells it keeps in
    // registers. A loop whose pointer stays tests once and then jumps back
    // past the test and the loads; any other tests on every pass.
    bool emitFastCopy(Loop& l) {
        const std::size_t start = getSize();
        at_[l.first] = start;
        mark(l.first);
        forgetAll();
        if (l.lo >= 0) {
            cmp(r13d, 255 - l.hi);
        } else {
            lea(eax, ptr[r13 + l.lo]);
            cmp(eax, 255 - (l.hi - l.lo));
        }
        ja(getCurr());
        l.toGeneral = getSize() - 4;
        loop_ = &l;
        fast_ = true;
        if (borrowed()) {
            push(r12);
            push(r14);
        }
        loadHomes();
        if (getSize() - start > kLoopBytes) return false;
        for (std::uint32_t i : l.hoisted) {
            const std::size_t before = getSize();
            if (!emit(program_.code[i], i)) return false;
            if (getSize() - before > maxBytes(program_.code[i]) + kFastExtraBytes) return false;
        }
        const std::size_t body = getSize();
        std::size_t hoisted = 0;
        for (std::uint32_t i = l.first; i < l.last; ++i) {
            if (i != l.first) at_[i] = getSize();
            if (hoisted < l.hoisted.size() && l.hoisted[hoisted] == i) {
                ++hoisted;
                if (landing_[i]) forgetAll();
                continue;
            }
            if (!emitOp(i)) return false;
        }
        // A loop of one op keeps the test as its start.
        if (l.last != l.first) at_[l.last] = getSize();
        const std::size_t jumpStart = getSize();
        mark(l.last);
        if (landing_[l.last]) forgetAll();
        emitLoopEnd(l, body);
        fast_ = false;
        loop_ = nullptr;
        return getSize() - jumpStart <= maxBytes(program_.code[l.last]) + kFastExtraBytes;
    }

    // The jump back of a fast copy. With the pointer staying, straight back
    // into the body; the registers go to memory only when the loop is left.
    void emitLoopEnd(const Loop& l, std::size_t body) {
        const opt::Instr& in = program_.code[l.last];
        if (!l.stays) {
            writeHomes();
            fast_ = false;
            movePointer(in.a);
            if (in.op == opt::Op::AddJumpIfNonZero) {
                countDown(in.b, in.c);
            } else {
                cmp(byte[cell(in.b)], 0);
            }
            jumpTo(Cond::NonZero, l.first, l.last, true);
            return;
        }
        if (in.op == opt::Op::AddJumpIfNonZero) {
            countDown(in.b, in.c);
        } else {
            testCell(ref(in.b));
        }
        const void* const to = getCode() + body;
        if (!countSteps_) {
            jnz(to);
        } else {
            Xbyak::Label leave, go;
            jz(leave);
            sub(r15, 1);
            jae(go);
            writeHomes();
            jmp(budgetExhausted_, T_NEAR);
            L(go);
            jmp(to);
            L(leave);
        }
        writeHomes();
    }

    // The general copy, at the end of the code: jumps within the loop stay
    // within this copy, the jump to the top goes to the test.
    bool emitGeneralCopy(Loop& l) {
        patch(l.toGeneral, getSize());
        general_ = &l;
        generalAt_.assign(l.last - l.first + 1, 0);
        localFixups_.clear();
        forgetAll();
        for (std::uint32_t i = l.first; i <= l.last; ++i) {
            generalAt_[i - l.first] = getSize();
            const std::uint32_t chain = chainAt(i, l.last);
            if (chain > 1) {
                if (!emitChain(i, chain)) return false;
                for (std::uint32_t j = 1; j < chain; ++j) generalAt_[i + j - l.first] = generalAt_[i - l.first];
                i += chain - 1;
                continue;
            }
            if (!emitOp(i)) return false;
        }
        jmp(getCode() + at_[l.last + 1], T_NEAR);
        for (const Fixup& f : localFixups_) patch(f.at, generalAt_[f.target - l.first]);
        general_ = nullptr;
        return true;
    }

    // ---- cells kept in registers by a fast copy ----

    // The calling convention's eight, then r15 when no budget needs it,
    // then, in a loop that borrows them, r12 and r14.
    Xbyak::Reg64 homeRegister(std::size_t h) const {
        if (h < std::size(abi_.homes)) return Xbyak::Reg64(abi_.homes[h]);
        h -= std::size(abi_.homes);
        if (!countSteps_ && h-- == 0) return r15;
        return h == 0 ? r12 : r14;
    }
    bool borrowed() const {
        return fast_ && loop_ != nullptr && loop_->homes.size() > std::size(abi_.homes) + (countSteps_ ? 0 : 1);
    }

    int homeOf(int offset) const {
        if (!fast_ || loop_ == nullptr) return -1;
        for (std::size_t h = 0; h < loop_->homes.size(); ++h)
            if (loop_->homes[h].offset == offset) return static_cast<int>(h);
        return -1;
    }

    // The registers' values back into their cells, before the code leaves
    // the loop or reaches a place where memory must be right.
    void writeHomes(bool onlyCallerSaved = false) {
        if (!fast_ || loop_ == nullptr) return;
        for (std::size_t h = 0; h < loop_->homes.size(); ++h) {
            if (!loop_->homes[h].written || (onlyCallerSaved && abi_.keeps(homeRegister(h)))) continue;
            mov(homeCell(loop_->homes[h]), homeRegister(h).cvt8());
        }
        // Every way out of the fast copy writes the registers back: there
        // the borrowed ones get their values again.
        if (!onlyCallerSaved && borrowed()) {
            pop(r14);
            pop(r12);
        }
    }

    Xbyak::Address homeCell(const Loop::Home& home) const {
        if (home.offset == Loop::kFirstCell) return byte[rbx];
        return byte[rbx + r13 + home.offset];
    }

    // Around a call, which may change every register the callee need not keep.
    void beforeCall() { writeHomes(true); }
    void afterCall() { loadHomes(true); }

    Ref refAt(int offset, const Xbyak::RegExp& address) {
        const int h = homeOf(offset);
        if (h >= 0) return {true, homeRegister(static_cast<std::size_t>(h)), byte[address], homeRegister(static_cast<std::size_t>(h)).cvt8()};
        return {false, Xbyak::Reg64(), byte[address], Xbyak::Reg8()};
    }
    Ref ref(std::uint8_t k) {
        const int h = homeOf(offsetOf(k));
        if (h >= 0) return refAt(offsetOf(k), rbx + r13);
        return refAt(offsetOf(k), cell(k));
    }

    // The offset of cell k as the code addresses it: in a fast copy as the
    // loop reads it, elsewhere as any byte of the same value mod 256.
    int offsetOf(std::uint8_t k) const { return fast_ ? loop_->offset(k) : key(k); }

    // Every register of the loop loaded from its cell; with
    // onlyCallerSaved, those a call may have changed.
    void loadHomes(bool onlyCallerSaved = false) {
        if (!fast_ || loop_ == nullptr) return;
        for (std::size_t h = 0; h < loop_->homes.size(); ++h)
            if (!(onlyCallerSaved && abi_.keeps(homeRegister(h))))
                movzx(homeRegister(h).cvt32(), homeCell(loop_->homes[h]));
    }

    void testCell(const Ref& r) {
        if (r.inRegister) {
            test(r.byteReg, r.byteReg);
        } else {
            cmp(r.mem, 0);
        }
    }

    // ---- the cache of indexes and of one cell value ----

    void forgetIndexes() {
        for (Slot& s : slots_) s.offset = -1;
    }
    void forgetAll() {
        forgetIndexes();
        valueOf_ = -1;
    }
    // After a call: what lives in caller-saved registers is gone.
    void forgetCall() {
        for (Slot& s : slots_)
            if (!s.keptByCalls) s.offset = -1;
        valueOf_ = -1;
    }
    // A cell written: eax no longer holds its value.
    void wrote(std::uint8_t k) {
        if (valueOf_ == k) valueOf_ = -1;
    }

    // The address of the cell at offset k.
    Xbyak::RegExp cell(std::uint8_t k) {
        if (fast_ && k != 0) return rbx + r13 + offsetOf(k);
        return rbx + indexOf(k);
    }

    // Outside fast copies: a register holding (p + k) & 255.
    Xbyak::Reg64 indexOf(std::uint8_t k) {
        if (k == 0) return r13;
        // An empty register if there is one, else the one unused longest.
        auto rank = [](const Slot& s) { return s.offset == -1 ? 0u : s.used; };
        Slot* victim = nullptr;
        for (Slot& s : slots_) {
            if (s.offset == k) {
                s.used = ++clock_;
                return s.reg;
            }
            if (victim == nullptr || rank(s) < rank(*victim)) victim = &s;
        }
        const Xbyak::Reg32 r = victim->reg.cvt32();
        lea(r, ptr[r13 + key(k)]);
        movzx(r, victim->reg.cvt8());
        victim->offset = k;
        victim->used = ++clock_;
        return victim->reg;
    }

    // The address of the cell at offset k without taking an index register:
    // through a cached one, or through rax.
    Xbyak::RegExp cellThroughRax(std::uint8_t k) {
        if (k == 0) return rbx + r13;
        if (fast_) return rbx + r13 + offsetOf(k);
        for (Slot& s : slots_)
            if (s.offset == k) return rbx + s.reg;
        lea(eax, ptr[r13 + key(k)]);
        movzx(eax, al);
        return rbx + rax;
    }

    void loadValue(std::uint8_t k) {
        if (valueOf_ == k) return;
        movzx(eax, byte[cell(k)]);
        valueOf_ = k;
    }

    // A change of one cell in place. A cell in memory changes in eax and is
    // stored from there, which also leaves its value in eax for what comes
    // next. Never an op on the byte in memory: on some cores a load or a
    // read-modify-write through the same address form as a recent store
    // costs several times a plain load, an op and a store.
    template <typename Change>
    void changeCell(std::uint8_t k, Change change) {
        const Ref r = ref(k);
        if (r.inRegister) {
            change(r.byteReg);
            return;
        }
        loadValue(k);
        change(al);
        mov(byte[cell(k)], al);
    }

    // The change of a loop's count before its test, whose flags are the
    // test. A count in memory is changed there: it goes from pass to pass,
    // and a core that forwards a store to the next load of the same address
    // in place runs that in a cycle, where load, add and store wait on the
    // store each pass.
    void countDown(std::uint8_t k, std::uint8_t by) {
        const Ref r = ref(k);
        if (r.inRegister) {
            add(r.byteReg, by);
        } else if (valueOf_ == k) {
            add(al, by);
            mov(r.mem, al);
        } else {
            add(r.mem, by);
        }
    }

    // Calls use with the value of cell k as a byte operand: its register,
    // eax when eax holds it, or its memory.
    template <typename Use>
    void withValue(const Ref& r, std::uint8_t k, Use use) {
        if (r.inRegister) {
            use(r.byteReg);
        } else if (valueOf_ == k) {
            use(al);
        } else {
            use(r.mem);
        }
    }

    void testValue(std::uint8_t k) {
        const Ref r = ref(k);
        if (!r.inRegister && valueOf_ == k) {
            test(al, al);
        } else {
            testCell(r);
        }
    }

    // ---- control ----

    void branch(Cond cond, const void* to) {
        switch (cond) {
            case Cond::Always: jmp(to); break;
            case Cond::Zero: jz(to); break;
            case Cond::NonZero: jnz(to); break;
        }
    }

    // A jump from op `from` to op `target`; a counted one, taken backward,
    // spends a step, as in the threaded executor. Within the general copy of
    // a loop, a jump into the loop below its top stays in that copy; from a
    // fast copy, a jump out of the loop first writes its registers back
    // (plain stores, which keep the flags of the test).
    void jumpTo(Cond cond, std::uint32_t target, std::uint32_t from, bool counted) {
        const bool local = general_ != nullptr && target > general_->first && target <= general_->last;
        const bool leaves = loop_ != nullptr && !(target > loop_->first && target <= loop_->last);
        if (leaves && cond != Cond::Always && borrowed()) {
            // Writing the registers back gives the borrowed ones their own
            // values again: only on the way out, not where the copy goes on.
            Xbyak::Label stay;
            if (cond == Cond::Zero) jnz(stay, T_NEAR);
            if (cond == Cond::NonZero) jz(stay, T_NEAR);
            jumpTo(Cond::Always, target, from, counted);
            L(stay);
            return;
        }
        if (leaves) writeHomes();
        const bool backward = target <= from;
        if (!backward) {
            // A placeholder displacement, patched once the target is laid out.
            if (cond == Cond::Always) {
                jmp(getCurr(), T_NEAR);
            } else {
                branch(cond, getCurr());
            }
            (local ? localFixups_ : fixups_).push_back({getSize() - 4, target});
            return;
        }
        const void* const to = getCode() + (local ? generalAt_[target - general_->first] : at_[target]);
        if (!(counted && countSteps_)) {
            branch(cond, to);
            return;
        }
        Xbyak::Label stay;
        if (cond == Cond::Zero) jnz(stay);
        if (cond == Cond::NonZero) jz(stay);
        sub(r15, 1);
        if (loop_ == nullptr || leaves) {
            jb(budgetExhausted_);
        } else {
            // An inner loop of a fast copy: the cells go back to memory
            // before the run stops.
            Xbyak::Label go;
            jae(go);
            writeHomes();
            jmp(budgetExhausted_, T_NEAR);
            L(go);
        }
        jmp(to);
        L(stay);
    }

    Xbyak::Reg64 argument(unsigned n) const { return Xbyak::Reg64(abi_.argument[n]); }

    void callStub(const std::uint8_t* stub) {
        Xbyak::CodeGenerator::call(stub);
        forgetCall();
        afterCall();
    }

    // ---- frame ----

    // The ways out of the code, and the calls into C++ that every Output,
    // Input and Warn shares: they sit before the entry, so that every jump
    // and call to them goes to a known address.
    void emitExits() {
        Xbyak::Label done;
        threw_ = getCurr();
        mov(eax, kThrew);
        jmp(done);
        budgetExhausted_ = getCurr();
        mov(eax, kBudgetExhausted);
        jmp(done);
        failed_ = getCurr();
        mov(eax, kConversionFailed);
        jmp(done);
        completed_ = getCurr();
        xor_(eax, eax);
        L(done);
        mov(dword[r14 + offsetof(Context, pointer)], r13d);
        mov(rcx, rbx);
        sub(rcx, r12);
        shr(rcx, 8);
        mov(dword[r14 + offsetof(Context, page)], ecx);
        if (countSteps_) mov(qword[r14 + offsetof(Context, budget)], r15);
        add(rsp, abi_.frame());
        for (unsigned r = abi_.keptCount; r-- > 0;) pop(Xbyak::Reg64(abi_.kept[r]));
        ret();

        // A stub's own return address sits on the stack: eight more bytes
        // (and the shadow space) keep the helper's call aligned, and a throw
        // drops it first.
        const std::uint8_t* const threwInStub = getCurr();
        add(rsp, 8);
        jmp(threw_);
        const int stubFrame = abi_.shadow + 8;
        // Each stub calls its helper with the Context first; the helper says
        // it threw by returning failure (1), or kInputThrew for the input.
        auto stub = [&](std::size_t helper, int failure) {
            const std::uint8_t* const start = getCurr();
            sub(rsp, stubFrame);
            mov(argument(0), r14);
            Xbyak::CodeGenerator::call(qword[r14 + helper]);
            add(rsp, stubFrame);
            cmp(eax, failure);
            je(threwInStub);
            ret();
            return start;
        };
        put_ = stub(offsetof(Context, put), 1);
        get_ = stub(offsetof(Context, get), kInputThrew);
        warn_ = stub(offsetof(Context, warn), 1);
    }

    // The pushes and the frame keep the stack 16-byte aligned at every call
    // the code makes, with the shadow space the convention wants above it.
    void emitEntry() {
        for (unsigned r = 0; r < abi_.keptCount; ++r) push(Xbyak::Reg64(abi_.kept[r]));
        sub(rsp, abi_.frame());
        mov(r14, argument(0));
        mov(r12, qword[r14 + offsetof(Context, memory)]);
        mov(r13d, dword[r14 + offsetof(Context, pointer)]);
        mov(eax, dword[r14 + offsetof(Context, page)]);
        shl(eax, 8);
        lea(rbx, ptr[r12 + rax]);
        if (countSteps_) mov(r15, qword[r14 + offsetof(Context, budget)]);
    }

    // ---- the ops ----

    void movePointer(std::uint8_t n) {
        if (n == 0) return;
        add(r13b, n);
        forgetIndexes();
        valueOf_ = -1;
    }

    void emitSetBytes(const opt::Instr& in) {
        const unsigned count = in.b + 1u;
        const auto* source = reinterpret_cast<const std::uint8_t*>(program_.pool.data()) + in.x;
        valueOf_ = -1;
        if (count <= kInlineBytes) {
            if (fast_) {
                if (count > 1 && loop_->offset(static_cast<std::uint8_t>(in.a + count - 1)) ==
                                     loop_->offset(in.a) + static_cast<int>(count) - 1) {
                    storeInline(source, count, rbx + r13 + offsetOf(in.a));
                    setHomes(in, source);
                    return;
                }
                storeEachByte(in, source);
                return;
            }
            // Bytes that do not wrap around the page, which is known only
            // now, go in a few wide stores; others one by one.
            const Xbyak::Reg64 index = indexOf(in.a);
            Xbyak::Label wraps, done;
            if (count > 1) {
                cmp(index.cvt32(), static_cast<int>(kPageSize - count));
                ja(wraps, T_NEAR);
                storeInline(source, count, rbx + index);
                jmp(done, T_NEAR);
            }
            L(wraps);
            storeEachByte(in, source);
            L(done);
            return;
        }
        if (fast_) {
            // No wrap: one copy in blocks of 16 bytes, the last one
            // overlapping, then the registers of the cells it covers.
            copyInline(source, count, rbx + r13 + offsetOf(in.a));
            setHomes(in, source);
            return;
        }
        // Where the bytes do not wrap around the page, which is known only
        // now, the same copy; otherwise copyBytes.
        const Xbyak::Reg64 index = indexOf(in.a);
        Xbyak::Label wraps, done;
        cmp(index.cvt32(), static_cast<int>(kPageSize - count));
        ja(wraps, T_NEAR);
        copyInline(source, count, rbx + index);
        jmp(done, T_NEAR);
        L(wraps);
        // The index may live in an argument register: it goes first.
        mov(argument(1).cvt32(), index.cvt32());
        mov(argument(0), rbx);
        mov(argument(2), reinterpret_cast<std::uintptr_t>(source));
        mov(argument(3).cvt32(), count);
        Xbyak::CodeGenerator::call(qword[r14 + offsetof(Context, copy)]);
        L(done);
        forgetCall();
    }

    void storeEachByte(const opt::Instr& in, const std::uint8_t* source) {
        for (unsigned j = 0; j <= in.b; ++j) {
            const auto k = static_cast<std::uint8_t>(in.a + j);
            const Ref r = refAt(offsetOf(k), cellThroughRax(k));
            if (r.inRegister) {
                mov(r.reg.cvt32(), source[j]);
            } else {
                mov(r.mem, source[j]);
            }
        }
    }

    // The registers of a fast copy's cells that a string or number stores.
    void setHomes(const opt::Instr& in, const std::uint8_t* source) {
        for (unsigned j = 0; j <= in.b; ++j) {
            const int h = homeOf(offsetOf(static_cast<std::uint8_t>(in.a + j)));
            if (h >= 0) mov(homeRegister(static_cast<std::size_t>(h)).cvt32(), source[j]);
        }
    }

    // count bytes (1 to 8) as immediates, in at most two stores that may
    // overlap.
    void storeInline(const std::uint8_t* source, unsigned count, const Xbyak::RegExp& to) {
        auto bytes = [&](unsigned from, unsigned n) {
            std::uint64_t v = 0;
            for (unsigned j = 0; j < n; ++j) v |= std::uint64_t{source[from + j]} << (8 * j);
            return v;
        };
        if (count == 8) {
            mov(rax, bytes(0, 8));
            mov(qword[to], rax);
        } else if (count >= 4) {
            mov(dword[to], static_cast<std::uint32_t>(bytes(0, 4)));
            if (count > 4) mov(dword[to + (count - 4)], static_cast<std::uint32_t>(bytes(count - 4, 4)));
        } else if (count >= 2) {
            mov(word[to], static_cast<std::uint32_t>(bytes(0, 2)));
            if (count > 2) mov(word[to + (count - 2)], static_cast<std::uint32_t>(bytes(count - 2, 2)));
        } else {
            mov(byte[to], source[0]);
        }
    }

    // count bytes (9 to 256) from source to the address, in blocks of 16,
    // the last one overlapping, or for fewer than 16 in two of 8.
    void copyInline(const std::uint8_t* source, unsigned count, const Xbyak::RegExp& to) {
        mov(rax, reinterpret_cast<std::uintptr_t>(source));
        auto block = [&](unsigned from) {
            movdqu(xmm0, ptr[rax + from]);
            movdqu(ptr[to + from], xmm0);
        };
        if (count >= 16) {
            for (unsigned from = 0; from + 16 <= count; from += 16) block(from);
            if (count % 16 != 0) block(count - 16);
        } else {
            movq(xmm0, qword[rax]);
            movq(qword[to], xmm0);
            movq(xmm0, qword[rax + (count - 8)]);
            movq(qword[to + (count - 8)], xmm0);
        }
    }

    // The following cell becomes its value combined with eax, and eax the
    // result. The cell is loaded on its own and combined in 32 bits: an 8-bit
    // op with a memory operand followed by a store of its result to that same
    // byte costs, on some cores, several times what the three steps cost.
    void combineInto(opt::Op op, const Xbyak::Address& target) {
        movzx(ecx, target);
        combineOp(op, eax, ecx);
        mov(target, al);
    }

    // target becomes target combined with value, as op (a combine) combines.
    void combineOp(opt::Op op, const Xbyak::Operand& target, const Xbyak::Operand& value) {
        if (op == opt::Op::OrNext) {
            or_(target, value);
        } else if (op == opt::Op::AndNext) {
            and_(target, value);
        } else {
            xor_(target, value);
        }
    }

    // The rare case of a combine whose following cell, at index + offset,
    // lies past the page's end: there it is cell 0 of the next page, and on
    // the last page nowhere. eax must then hold that cell, which is the
    // page's first (the one at the index wrapped).
    void combineOnNextPage(opt::Op op, const Xbyak::Reg64& index, int offset) {
        lea(rcx, ptr[rbx + index + offset]);
        cmp(rcx, qword[r14 + offsetof(Context, memoryEnd)]);
        Xbyak::Label dropped;
        je(dropped);
        combineOp(op, byte[rcx], al);
        L(dropped);
        movzx(eax, byte[rbx]);
    }

    // Combines come in chains, each reading the cell the one before wrote:
    // the result stays in eax for the next, instead of going through memory.
    void emitCombine(opt::Op op, std::uint8_t k) {
        auto combine = [&](const Xbyak::Operand& target, const Xbyak::Operand& value) { combineOp(op, target, value); };
        const auto next = static_cast<std::uint8_t>(k + 1);
        if (fast_) {
            // The test at the loop's top has made sure that the following
            // cell lies on this page.
            const Ref source = ref(k);
            const Ref target = refAt(offsetOf(k) + 1, rbx + r13 + (offsetOf(k) + 1));
            if (target.inRegister) {
                if (source.inRegister) {
                    combine(target.byteReg, source.byteReg);
                } else {
                    loadValue(k);
                    combine(target.byteReg, al);
                }
                wrote(next);
                return;
            }
            if (source.inRegister) {
                if (valueOf_ != next) movzx(eax, target.mem);
                combine(al, source.byteReg);
                mov(target.mem, al);
            } else {
                loadValue(k);
                combineInto(op, target.mem);
            }
            valueOf_ = next;
            return;
        }
        loadValue(k);
        const Xbyak::Reg64 index = indexOf(k);
        // At pointer + k = 255 the following cell is cell 0 of the next
        // page, or nowhere on the last page; otherwise it is the cell at k + 1.
        Cold& crossing = cold_.emplace_back();
        cmp(index.cvt8(), 255);
        je(crossing.entry, T_NEAR);
        combineInto(op, byte[rbx + index + 1]);
        L(crossing.back);
        valueOf_ = next;
        crossing.body = [this, op, index] { combineOnNextPage(op, index, 1); };
    }

    void emitScan(const opt::Instr& in) {
        movePointer(in.a);
        Xbyak::Label found, again;
        if (!countSteps_) {
            cmp(byte[rbx + r13], 0);
            je(found, T_NEAR);
            // Most scans end within a few steps; a longer one looks at the
            // whole page at once, and an orbit without zero never ends.
            constexpr int kSteps = 16;
            mov(ecx, kSteps);
            L(again);
            add(r13b, in.b);
            cmp(byte[rbx + r13], 0);
            je(found, T_NEAR);
            dec(ecx);
            jnz(again);
            mov(argument(0), rbx);
            mov(argument(1).cvt32(), r13d);
            mov(argument(2).cvt32(), in.b);
            Xbyak::CodeGenerator::call(qword[r14 + offsetof(Context, scan)]);
            Xbyak::Label zero;
            cmp(eax, static_cast<int>(kPageSize));
            jne(zero);
            Xbyak::CodeGenerator::call(qword[r14 + offsetof(Context, sleep)]);
            L(zero);
            mov(r13d, eax);
        } else {
            // One step per move, and a whole orbit without zero ends the
            // run as the budget does.
            xor_(ecx, ecx);
            L(again);
            cmp(byte[rbx + r13], 0);
            je(found, T_NEAR);
            cmp(ecx, static_cast<int>(kPageSize));
            je(budgetExhausted_);
            sub(r15, 1);
            jb(budgetExhausted_);
            inc(ecx);
            add(r13b, in.b);
            jmp(again);
        }
        L(found);
        forgetAll();
    }

    void emitAddMul(const opt::Instr& in) {
        if (in.c == 0) return;
        Xbyak::Reg8 value = al;
        Xbyak::Reg32 wide = eax;
        const int h = homeOf(offsetOf(in.a));
        if (h >= 0) {
            value = homeRegister(static_cast<std::size_t>(h)).cvt8();
            wide = homeRegister(static_cast<std::size_t>(h)).cvt32();
        } else {
            loadValue(in.a);
        }
        const Ref target = ref(in.b);
        // Only the low byte of a product counts, so garbage above a
        // register's low byte does no harm.
        if (target.inRegister) {
            if (in.c == 1) {
                add(target.byteReg, value);
            } else if (in.c == 255) {
                sub(target.byteReg, value);
            } else {
                imul(ecx, wide, in.c);
                add(target.byteReg, cl);
            }
            return;
        }
        // In memory: loaded, changed and stored, as a change in place is.
        if (in.c == 1 || in.c == 255) {
            movzx(ecx, target.mem);
            if (in.c == 1) {
                add(ecx, wide);
            } else {
                sub(ecx, wide);
            }
            mov(target.mem, cl);
            wrote(in.b);
            return;
        }
        imul(ecx, wide, in.c);
        movzx(eax, target.mem);
        add(eax, ecx);
        mov(target.mem, al);
        valueOf_ = in.b;
    }

    bool emit(const opt::Instr& in, std::uint32_t i) {
        using opt::Op;
        switch (in.op) {
            case Op::Move: movePointer(in.a); return true;
            case Op::AddAt: changeCell(in.a, [&](const Xbyak::Operand& c) { add(c, in.b); }); return true;
            case Op::SetAt: {
                const Ref r = ref(in.a);
                if (r.inRegister) {
                    mov(r.reg.cvt32(), in.b);
                } else {
                    mov(r.mem, in.b);
                }
                wrote(in.a);
                return true;
            }
            case Op::AddMul: emitAddMul(in); return true;
            case Op::SetBytes: emitSetBytes(in); return true;
            case Op::Output: {
                beforeCall();
                withValue(ref(in.a), in.a, [&](const Xbyak::Operand& v) { movzx(argument(1).cvt32(), v); });
                callStub(put_);
                return true;
            }
            case Op::Input: {
                beforeCall();
                callStub(get_);
                const Ref r = ref(in.a);
                mov(r.op(), al);
                return true;
            }
            // In a fast copy the page's first cell is none of the loop's.
            case Op::LoadFirst: {
                const Ref r = ref(in.a);
                const int f = homeOf(Loop::kFirstCell);
                if (f >= 0 && r.inRegister) {
                    movzx(r.reg.cvt32(), homeRegister(static_cast<std::size_t>(f)).cvt8());
                    return true;
                }
                if (f >= 0) {
                    movzx(eax, homeRegister(static_cast<std::size_t>(f)).cvt8());
                } else if (r.inRegister) {
                    // Whole registers: a move into a byte register would
                    // wait on the register's old value.
                    movzx(r.reg.cvt32(), byte[rbx]);
                    return true;
                } else {
                    movzx(eax, byte[rbx]);
                }
                if (r.inRegister) {
                    mov(r.reg.cvt32(), eax);
                } else {
                    mov(r.mem, al);
                }
                valueOf_ = r.inRegister ? -1 : in.a;
                return true;
            }
            case Op::StoreFirst: {
                const Ref r = ref(in.a);
                const int f = homeOf(Loop::kFirstCell);
                if (f >= 0) {
                    const Xbyak::Reg32 first = homeRegister(static_cast<std::size_t>(f)).cvt32();
                    if (r.inRegister) {
                        mov(first, r.reg.cvt32());
                    } else {
                        loadValue(in.a);
                        mov(first, eax);
                    }
                } else if (r.inRegister) {
                    mov(byte[rbx], r.byteReg);
                } else {
                    // base[0] may be this very cell: eax holds its value either way.
                    loadValue(in.a);
                    mov(byte[rbx], al);
                }
                return true;
            }
            case Op::ShiftRight:
            case Op::ShiftLeft: {
                taken_ = shiftsAfter(i);
                const int bits = static_cast<int>(taken_) + 1;
                changeCell(in.a, [&](const Xbyak::Operand& c) {
                    if (in.op == Op::ShiftRight) shr(c, bits);
                    if (in.op == Op::ShiftLeft) shl(c, bits);
                });
                return true;
            }
            case Op::Complement: changeCell(in.a, [&](const Xbyak::Operand& c) { not_(c); }); return true;
            case Op::OrNext:
            case Op::AndNext:
            case Op::XorNext: emitCombine(in.op, in.a); return true;
            case Op::SetPointer: {
                withValue(ref(in.a), in.a, [&](const Xbyak::Operand& v) { movzx(r13d, v); });
                forgetAll();
                return true;
            }
            case Op::SetPage:
                // The indexes stay right: they do not depend on the page.
                // The registers of a fast copy go to the old page's cells
                // and come from the new page's.
                withValue(ref(in.a), in.a, [&](const Xbyak::Operand& v) { movzx(eax, v); });
                writeHomes();
                shl(eax, 8);
                lea(rbx, ptr[r12 + rax]);
                loadHomes();
                valueOf_ = -1;
                return true;
            case Op::Warn:
                beforeCall();
                mov(argument(1).cvt32(), in.x);
                callStub(warn_);
                return true;
            case Op::Fail:
                writeHomes();
                jmp(failed_, T_NEAR);
                return true;
            case Op::End:
                writeHomes();
                jmp(completed_, T_NEAR);
                return true;
            case Op::Jump: jumpTo(Cond::Always, in.x, i, true); return true;
            case Op::SkipIfZero:
                testValue(in.a);
                jumpTo(Cond::Zero, in.x, i, false);
                return true;
            case Op::JumpIfZero:
            case Op::JumpIfNonZero:
                movePointer(in.a);
                testValue(in.b);
                jumpTo(in.op == Op::JumpIfZero ? Cond::Zero : Cond::NonZero, in.x, i, true);
                return true;
            case Op::AddJumpIfNonZero:
                movePointer(in.a);
                countDown(in.b, in.c);
                jumpTo(Cond::NonZero, in.x, i, true);
                return true;
            case Op::Scan: emitScan(in); return true;
        }
        return false;
    }

    const Abi& abi_;
    const opt::Program& program_;
    std::vector<Loop> loops_;
    const bool countSteps_;
    std::vector<CodeMark>* const marks_;
    bool fast_ = false;              // cells are addressed without wrapping
    const Loop* loop_ = nullptr;     // the loop whose fast copy is being made
    const Loop* general_ = nullptr;  // the loop whose general copy is being made
    std::vector<std::size_t> generalAt_;
    std::vector<Fixup> localFixups_;
    std::vector<bool> landing_;    // some jump lands on this op
    std::vector<std::size_t> at_;  // where each op's code begins
    std::vector<Fixup> fixups_;
    std::deque<Cold> cold_;  // a deque: labels must not move
    std::size_t entry_ = 0;
    const std::uint8_t* completed_ = nullptr;
    const std::uint8_t* failed_ = nullptr;
    const std::uint8_t* budgetExhausted_ = nullptr;
    const std::uint8_t* threw_ = nullptr;
    const std::uint8_t* put_ = nullptr;  // stubs that call the helpers
    const std::uint8_t* get_ = nullptr;
    const std::uint8_t* warn_ = nullptr;
    // keptByCalls comes from the calling convention.
    Slot slots_[8] = {{rdx}, {rsi}, {rdi}, {r8}, {r9}, {r10}, {r11}, {rbp}};
    unsigned clock_ = 0;
    int valueOf_ = -1;  // the offset whose cell value eax holds
    std::uint32_t taken_ = 0;  // ops after the one emitted that it took along
};

}  // namespace

std::optional<Code> generate(const opt::Program& program, std::uint64_t stepBudget,
                             std::vector<CodeMark>* marks) {
    const Abi& abi = hostAbi();
    std::vector<Loop> loops = findLoops(program.code, std::size(abi.homes) + (stepBudget == 0 ? 1 : 0));
    auto memory = ExecutableMemory::reserve(codeBound(program.code, loops));
    if (!memory) return std::nullopt;
    std::size_t size = 0;
    std::size_t entry = 0;
    try {
        Generator generator(program, std::move(loops), stepBudget != 0, *memory, marks, abi);
        if (!generator.generate()) return std::nullopt;
        size = generator.getSize();
        entry = generator.entry();
    } catch (const Xbyak::Error&) {
        return std::nullopt;
    }
    if (!memory->makeExecutable(size)) return std::nullopt;
    return Code(std::move(*memory), size, entry, stepBudget);
}

namespace {
EntryCaller entryCaller = nullptr;
}  // namespace

void enterCodeThroughForTesting(EntryCaller caller) { entryCaller = caller; }

RunStatus Code::run(const opt::Program& program, Machine& machine, Output& output, Input& input) const {
    std::exception_ptr error;
    Context context{};
    context.put = putByte;
    context.get = getByte;
    context.warn = writeWarnings;
    context.copy = copyBytes;
    context.sleep = platform::sleepForever;
    context.scan = findZeroAlong;
    context.memory = machine.memory.data();
    context.memoryEnd = machine.memory.data() + machine.memory.size();
    context.budget = stepBudget_;
    context.pointer = machine.pointer;
    context.page = machine.page;
    context.output = &output;
    context.input = &input;
    context.program = &program;
    context.error = &error;
    using Function = int (*)(Context*);
    const auto function = reinterpret_cast<Function>(memory_.data() + entry_);
    const int status = entryCaller != nullptr ? entryCaller(memory_.data() + entry_, &context) : function(&context);
    machine.pointer = static_cast<std::uint8_t>(context.pointer);
    machine.page = static_cast<std::uint8_t>(context.page);
    if (status == kThrew && error) std::rethrow_exception(error);
    if (status == kConversionFailed) return RunStatus::ConversionFailed;
    if (status == kBudgetExhausted) return RunStatus::BudgetExhausted;
    return RunStatus::Completed;
}

}  // namespace xbf::native
