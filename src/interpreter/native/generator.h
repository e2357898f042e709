// The code generator's state and the plan of its registers. Its methods
// live in codegen.cpp (the pass over the ops, jumps), emit.cpp (straight-line
// ops), fast_copies.cpp (versioned loops, cells in registers), combines.cpp
// (combine chains) and runtime.cpp (entry, exits, call stubs).
//
// The register plan, for the whole run:
//
//   register   holds                                     a call keeps it
//   rbx        the current page's first cell             yes
//   r12        memory[0]                                 yes
//   r13        the pointer, always 0..255 with the       yes
//              upper bits clear: moves are 8-bit adds
//              on r13b, so they wrap within the page
//   r14        the Context                               yes
//   r15        steps left, when the run has a budget;    yes
//              else a home
//   rbp, rdx,  outside fast copies: index registers,     rbp; on Windows
//   rsi, rdi,  each (r13 + k) & 255 for an offset k;     also rsi, rdi
//   r8 - r11   in a fast copy: homes, the registers
//              that keep its cells
//   rax, rcx   scratch; eax caches the value of one      no
//              cell for what reads it next
//
// A cell at offset k is [rbx + ((r13 + k) & 255)]. Outside fast copies the
// index is made once with lea + movzx into an index register and reused
// while the pointer stays and no path joins. A fast copy addresses its
// cells as [rbx + r13 + k] and never asks for an index, so the same eight
// registers can be its homes: the copy begins by forgetting every index
// (its top is a place paths join), and the op after the loop, where both
// copies leave it, forgets them again, so no index outlives a home or the
// other way round. A fast copy whose ops call nothing and keep the page
// borrows r12 and r14 as two more homes, pushed at its top and popped on
// every way out.
//
// The calling conventions differ only in what the Abi table in runtime.h
// holds; all else is one code:
//
//                     System V               Microsoft x64 (Windows)
//   arguments         rdi, rsi, rdx, rcx     rcx, rdx, r8, r9
//   saved at entry    rbx, rbp, r12 - r15    also rdi, rsi
//   homes, best first rbp, then the rest     rbp, rsi, rdi (kept by calls)
//   shadow space      none                   32 bytes above each call
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <xbyak/xbyak.h>

#include "interpreter/native/codegen.h"
#include "interpreter/native/folding.h"
#include "interpreter/native/loops.h"
#include "interpreter/native/runtime.h"
#include "interpreter/native/walk.h"
#include "interpreter/optimizing/ops.h"

namespace xbf::native {

// What an op may put out of line, at the end of the code, for the rare case:
// a combine across the end of a page. A chain of n combines puts n + 1 such
// pieces there, so each combine is allowed two.
inline constexpr std::size_t kColdBytes = 32;
inline constexpr std::size_t kColdPerCombine = 2 * kColdBytes;
inline constexpr std::size_t kCombineBytes = 96;  // in line

// The most bytes an op's code can take, in line and out of line; the generator checks each op
// against it, so that the memory reserved up front always suffices.
std::size_t maxBytes(const threaded::Instr& in);
inline constexpr std::size_t kFrameBytes = 384;  // exits and entry
inline constexpr std::size_t kLeaveBytes = 32;   // the way out past a region's end
// The test at the top of a fast copy with the loads of its registers, and
// the jump back from the general copy.
inline constexpr std::size_t kLoopBytes = 160;
// What an op of a fast copy may add: the stores of every register before it
// leaves the loop, and the stores and loads around a call.
inline constexpr std::size_t kFastExtraBytes = 160;

// What of its maxBytes an op may put out of line.
inline std::size_t coldBytes(threaded::Op op) {
    if (isCombine(op)) return kColdPerCombine;
    return op == threaded::Op::Output || op == threaded::Op::Input || op == threaded::Op::SetPointer ||
                   op == threaded::Op::SetPage
               ? kColdBytes
               : 0;
}

// The bytes to reserve for the code of these ops and loops.
std::size_t codeBound(const std::vector<threaded::Instr>& code, Region region, const std::vector<Loop>& loops,
                      const std::vector<std::optional<FoldedLoop>>& folded, bool generalCopies);

// Of each op of a region, from its first on, which of the context's
// guesses it keeps, or -1: the ops in a loop that set the pointer or the
// page, while guesses last. The code of each region has a context of its own.
std::vector<int> guessSlots(const std::vector<threaded::Instr>& code, Region region);

// A value for each op of a region and for the op after it, where the run
// leaves it: what the generator keeps of ops costs the region's length,
// not the program's.
template <typename T>
class OpTable {
public:
    void assign(Region region, T value) {
        const std::size_t length = std::size_t{region.last} - region.first + 2;
        first_ = region.first;
        values_ = std::make_unique<T[]>(length);  // not a vector: bools that bind to a reference
        std::fill_n(values_.get(), length, value);
    }
    T& operator[](std::uint32_t i) { return values_[i - first_]; }
    const T& operator[](std::uint32_t i) const { return values_[i - first_]; }

private:
    std::uint32_t first_ = 0;
    std::unique_ptr<T[]> values_;
};

// How many registers a folded pass may have.
unsigned foldingRegisters();

// Of quick code: the work each loop past the first may do before it is hot,
// and the ops where such loops' regions begin, in order.
struct QuickCount {
    std::uint64_t loopWork = 0;
    std::vector<std::uint32_t> resets;
};

class Generator : public Xbyak::CodeGenerator {
public:
    // folded: of each loop, its folded passes where it has them; ideas:
    // the rules of the code that are switched on.
    Generator(const threaded::Program& program, std::vector<Loop> loops, std::vector<std::optional<FoldedLoop>> folded,
              bool countSteps, ExecutableMemory& memory, std::vector<CodeMark>* marks, const Abi& abi, const Ideas& ideas,
              Region region, bool generalCopies, std::optional<QuickCount> quick = std::nullopt)
        : CodeGenerator(memory.capacity(), memory.data()),
          abi_(abi),
          program_(program),
          region_(region),
          generalCopies_(generalCopies),
          loops_(std::move(loops)),
          folded_(std::move(folded)),
          countSteps_(countSteps),
          countWork_(quick.has_value()),
          quick_(quick ? std::move(*quick) : QuickCount{}),
          marks_(marks),
          ideas_(ideas) {
        for (Slot& s : slots_) s.keptByCalls = abi_.keeps(s.reg);
        guessSlots_ = guessSlots(program.code, region);
    }

    // False when some op is not handled or took more than its bound.
    // The code starts at op `entryOp`, which must be the region's first op
    // or the target of a jump: the state of the machine in memory is all it
    // assumes there. It holds the ops of the region alone and returns kLeft
    // where the run goes on past it.
    bool generate(std::uint32_t entryOp);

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

    // The rare case of a byte out or in, when its buffer is full or empty: a
    // call put after all the rest like a Cold, recorded in a few bytes, since
    // a program may hold a million of them.
    struct ColdCall {
        std::size_t jump;  // the displacement of the jump to it
        std::size_t back;  // where the common case goes on
        const std::uint8_t* stub;
        int byteIn;  // the register whose byte the call writes out, -1 for al
        bool widen;  // the result in al widened into eax
    };

    static bool endsPath(threaded::Op op) { return op == threaded::Op::End || op == threaded::Op::Fail || op == threaded::Op::Jump; }

    void mark(std::uint32_t i);

    // The way out of the code to the threaded engine at op `op`, with
    // everything in memory.
    void emitLeave(std::uint32_t op);

    void patch(std::size_t at, std::size_t target);

    // One op at the current position, whose start the caller has recorded.
    // Ops that the one before takes along, such as the rest of a run of
    // shifts, leave i on the last op taken.
    bool emitOp(std::uint32_t& i);

    // How many changes of op i's cell (additions, shifts, complements)
    // follow it straight on, none a place a jump lands on: the run changes
    // the cell in one register, loaded once and stored once. A run's code
    // fits the bounds of the ops it takes.
    static constexpr std::uint32_t kLongestChange = 64;
    std::uint32_t changesAfter(std::uint32_t i) const;

    // How many combines from op i on (before end) form a chain: each at the
    // cell the one before wrote, none a place a jump lands on. A chain ends
    // after 128, well before it could go round the page.
    std::uint32_t chainAt(std::uint32_t i, std::uint32_t end) const;

    // A chain of combines outside fast copies: when only its last combine
    // may reach past the end of the page, which one test tells, the chain
    // runs on one index, in eax, and only the last one tests for the end.
    bool emitChain(std::uint32_t i, std::uint32_t n);

    // The top of a loop: one test of the pointer chooses the copy; the fast
    // copy follows in line, after the loads of the cells it keeps in
    // registers. A loop whose pointer stays tests once and then jumps back
    // past the test and the loads; any other tests on every pass.
    bool emitFastCopy(Loop& l);

    // The jump back of a fast copy. With the pointer staying, straight back
    // into the body; the registers go to memory only when the loop is left.
    void emitLoopEnd(const Loop& l, std::size_t body);

    // The general copy, at the end of the code: jumps within the loop stay
    // within this copy, the jump to the top goes to the test.
    bool emitGeneralCopy(Loop& l);

    // ---- folded passes (folded.cpp) ----

    void emitFolded(const FoldedLoop& folded, Xbyak::Label& done);
    // One folded pass: its prologue, its steps, and where the test sends it.
    void emitFoldedPass(const FoldedPass& f, Xbyak::Label* next, Xbyak::Label& done, Xbyak::Label& fast,
                        Xbyak::Label* last = nullptr);
    void foldedStep(const FoldedPass& f, const Step& s, Xbyak::Label& pass, Xbyak::Label& bail, Xbyak::Label& ends);
    void foldedScaled(const FoldedPass& f, const Xbyak::Reg32& w, const Term& t);
    bool foldedSingle(const FoldedPass& f, const Xbyak::Reg32& w, const Term& t, std::uint8_t c);
    void foldedConstants(const std::vector<Step>& stores);
    void foldedLoad(const FoldedPass& f, const Xbyak::Reg32& w, const Operand& o);
    Xbyak::Address foldedCell(int at) const;
    // The register of a value, or null where it is not in one.
    const Xbyak::Reg64* foldedRegister(const FoldedPass& f, const Operand& o) const;
    // The byte of a cell's start or of a value on the stack.
    Xbyak::Address foldedMemory(const FoldedPass& f, const Operand& o) const;
    // Whether the operand's register holds zeros above its byte, so that
    // it can index a table as it is.
    bool foldedClean(const FoldedPass& f, const Operand& o) const;
    void foldedLookup(const FoldedPass& f, const Xbyak::Reg32& w, const Step& s);
    // The later passes at once (closed.cpp), then on to done, or to settling
    // where the last passes run one by one.
    void emitClosedPasses(const ClosedPasses& closed, Xbyak::Label& done, Xbyak::Label& settling);
    // A table's bytes into the code, at once where they fit (folded.cpp).
    void emitTable(const Table& table);

    // ---- cells kept in registers by a fast copy ----

    // The calling convention's eight, then r15 when no budget needs it,
    // then, in a loop that borrows them, r12 and r14.
    Xbyak::Reg64 homeRegister(std::size_t h) const;
    bool borrowed() const;

    int homeOf(int offset) const;

    // The registers' values back into their cells, before the code leaves
    // the loop or reaches a place where memory must be right.
    void writeHomes(bool onlyCallerSaved = false);

    Xbyak::Address homeCell(const Loop::Home& home) const;

    // Around a call, which may change every register the callee need not keep.
    void beforeCall() { writeHomes(true); }
    void afterCall() { loadHomes(true); }

    Ref refAt(int offset, const Xbyak::RegExp& address);
    Ref ref(std::uint8_t k);

    // The offset of cell k as the code addresses it: in a fast copy as the
    // loop reads it, elsewhere as any byte of the same value mod 256.
    int offsetOf(std::uint8_t k) const { return fast_ ? loop_->offset(k) : threaded::signedOffset(k); }

    // Every register of the loop loaded from its cell; with
    // onlyCallerSaved, those a call may have changed.
    void loadHomes(bool onlyCallerSaved = false);

    void testCell(const Ref& r);

    // ---- the cache of indexes and of one cell value ----

    void forgetIndexes();
    void forgetAll();
    // After a call: what lives in caller-saved registers is gone.
    void forgetCall();
    // A cell written: eax no longer holds its value.
    void wrote(std::uint8_t k);

    // The address of the cell at offset k.
    Xbyak::RegExp cell(std::uint8_t k);

    // Outside fast copies: a register holding (p + k) & 255.
    Xbyak::Reg64 indexOf(std::uint8_t k);

    // The address of the cell at offset k without taking an index register:
    // through a cached one, or through rax.
    Xbyak::RegExp cellThroughRax(std::uint8_t k);

    void loadValue(std::uint8_t k);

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
    void countDown(std::uint8_t k, std::uint8_t by);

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

    void testValue(std::uint8_t k);

    // ---- control ----

    void branch(Cond cond, const void* to);

    // A jump from op `from` to op `target`; a counted one, taken backward,
    // spends a step, as in the threaded engine. Within the general copy of
    // a loop, a jump into the loop below its top stays in that copy; from a
    // fast copy, a jump out of the loop first writes its registers back
    // (plain stores, which keep the flags of the test).
    void jumpTo(Cond cond, std::uint32_t target, std::uint32_t from, bool counted);

    Xbyak::Reg64 argument(unsigned n) const { return Xbyak::Reg64(abi_.argument[n]); }

    void callStub(const std::uint8_t* stub);

    // ---- frame ----

    // The ways out of the code, and the calls into C++ that every Output,
    // Input and Warn shares: they sit before the entry, so that every jump
    // and call to them goes to a known address.
    void emitExits();

    // The pushes and the frame keep the stack 16-byte aligned at every call
    // the code makes, with the shadow space the convention wants above it.
    void emitEntry();

    // ---- the ops ----

    void movePointer(std::uint8_t n);

    void emitSetBytes(const threaded::Instr& in);

    void storeEachByte(const threaded::Instr& in, const std::uint8_t* source);

    // The registers of a fast copy's cells that a string or number stores.
    void setHomes(const threaded::Instr& in, const std::uint8_t* source);

    // count bytes (1 to 8) as immediates, in at most two stores that may
    // overlap.
    void storeInline(const std::uint8_t* source, unsigned count, const Xbyak::RegExp& to);

    // count bytes (9 to 256) from source to the address, in blocks of 16,
    // the last one overlapping, or for fewer than 16 in two of 8.
    void copyInline(const std::uint8_t* source, unsigned count, const Xbyak::RegExp& to);

    // The following cell becomes its value combined with eax, and eax the
    // result. The cell is loaded on its own and combined in 32 bits: an 8-bit
    // op with a memory operand followed by a store of its result to that same
    // byte costs, on some cores, several times what the three steps cost.
    void combineInto(threaded::Op op, const Xbyak::Address& target);

    // target becomes target combined with value, as op (a combine) combines.
    void combineOp(threaded::Op op, const Xbyak::Operand& target, const Xbyak::Operand& value);

    // The rare case of a combine whose following cell, at index + offset,
    // lies past the page's end: there it is cell 0 of the next page, and on
    // the last page nowhere. eax must then hold that cell, which is the
    // page's first (the one at the index wrapped).
    void combineOnNextPage(threaded::Op op, const Xbyak::Reg64& index, int offset);

    // Combines come in chains, each reading the cell the one before wrote:
    // the result stays in eax for the next, instead of going through memory.
    // held: the offset whose cell r15 holds, or -1.
    void emitCombine(threaded::Op op, std::uint8_t k, int held = -1);
    bool stashes(const threaded::Instr& in, std::uint32_t i) const;
    bool changedNext(std::uint32_t i, std::uint8_t k) const;
    bool combinedInto(const threaded::Instr& in, std::uint32_t i, bool stashed) const;

    void emitScan(const threaded::Instr& in);
    void emitScanByRows(bool forward, Xbyak::Label& found, Xbyak::Label& whole);
    void emitWalk(std::uint32_t open);
    int guess(int slot) const;  // where it lies in the context
    int guessSlot(std::uint32_t i) const;
    void guessed(const Xbyak::Reg& target, const Xbyak::Reg& value, int slot);
    void emitSetPointer(const threaded::Instr& in, std::uint32_t i);
    void emitSetPage(const threaded::Instr& in, std::uint32_t i);

    void emitAddMul(const threaded::Instr& in);

    // The cycle's closed form; rare enough that a division is no cost.
    void emitCycleDown(const threaded::Instr& in);

    // . and , in line, calling the stream only at the buffer's end.
    void emitOutput(std::uint8_t k);
    void emitInput(std::uint8_t k);

    bool emit(const threaded::Instr& in, std::uint32_t i);

    const Abi& abi_;
    const threaded::Program& program_;
    const Region region_;
    const bool generalCopies_;  // else a failed pointer test leaves the code at the loop's top
    std::vector<Loop> loops_;
    std::vector<std::optional<FoldedLoop>> folded_;
    const bool countSteps_;
    const bool countWork_;  // quick code: jumps backwards count their ops, and stop the run as hot
    const QuickCount quick_;
    std::vector<std::size_t> resetAt_;  // of each of quick_.resets, where its count begins
    // Where a jump forward to op target lands: before a loop's count begins.
    std::size_t forwardAt(std::uint32_t target) const;
    // Quick code's jump back from op `from` to target, at `to`, once taken:
    // it counts the ops it goes back over, and where the loop is hot, writes
    // the homes back if they live and leaves the code to go on at target.
    void countWorkBack(std::uint32_t from, std::uint32_t target, const void* to, bool homesLive);
    bool countsInR15() const { return countSteps_ || countWork_; }
    std::vector<CodeMark>* const marks_;
    const Ideas ideas_;
    std::vector<int> guessSlots_;  // of each op from the region's first, its guess, or -1
    bool fast_ = false;              // cells are addressed without wrapping
    const Loop* loop_ = nullptr;     // the loop whose fast copy is being made
    const Loop* general_ = nullptr;  // the loop whose general copy is being made
    std::vector<std::size_t> generalAt_;
    std::vector<Fixup> localFixups_;
    OpTable<bool> landing_;      // some jump lands on this op
    OpTable<std::size_t> at_;    // where each op's code begins
    std::vector<Fixup> fixups_;
    std::deque<Cold> cold_;  // a deque: labels must not move
    std::vector<ColdCall> coldCalls_;
    std::size_t entry_ = 0;
    // The jump from the entry to an op other than the first, patched once
    // that op's code is laid out: in line or, inside a versioned loop below
    // its top, in the loop's general copy, which needs no registers loaded.
    std::uint32_t entryOp_ = 0;
    std::size_t entryJump_ = 0;
    const std::uint8_t* completed_ = nullptr;
    const std::uint8_t* failed_ = nullptr;
    const std::uint8_t* budgetExhausted_ = nullptr;
    const std::uint8_t* threw_ = nullptr;
    const std::uint8_t* left_ = nullptr;  // with the op to go on at in the context
    const std::uint8_t* hot_ = nullptr;   // the same, for quick code that has done its work
    const std::uint8_t* put_ = nullptr;  // stubs that call the helpers
    const std::uint8_t* get_ = nullptr;
    const std::uint8_t* warn_ = nullptr;
    // keptByCalls comes from the calling convention.
    Slot slots_[8] = {{rdx}, {rsi}, {rdi}, {r8}, {r9}, {r10}, {r11}, {rbp}};
    unsigned clock_ = 0;
    int valueOf_ = -1;  // the offset whose cell value eax holds
    int stash_ = -1;    // the offset whose cell value r15 holds for op stashFor_
    std::uint32_t stashFor_ = 0;
    int foldedBias_ = 0;  // what a push adds to the offsets of a folded pass's stack bytes
    // Of the folded pass being written: where its tables go, which of its
    // values and homes are clean (foldedClean).
    std::vector<Xbyak::Label>* foldedTables_ = nullptr;
    std::vector<bool> foldedCleanValues_;
    std::vector<bool> foldedCleanHomes_;
    std::uint32_t taken_ = 0;  // ops after the one emitted that it took along
};

}  // namespace xbf::native
