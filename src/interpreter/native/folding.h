// A pass of a loop folded into values, the way a compiler would see it:
// the loop's cells as sums of earlier values, a step only where a value
// cannot stay a sum, and every store at the end of the pass.
//
// It applies to a fast copy's loop whose pointer stays and whose body is
// straight-line code and inner loops. Within a pass every cell the loop
// touches has a fixed offset, so the pass is a function from the cells'
// values at its start to their values at its end. Additions, doubling,
// complement and the added multiples of a solved loop are all of the form
// c + f1*v1 + f2*v2 + ... mod 256, and stay that form as they compose;
// only halving and the combines make new values. The folded pass computes
// those values in registers, then each changed cell's final sum, and stores
// it: memory holds the pass's start until the stores, so reading a cell's
// start value from memory is always right before them.
//
// An inner loop of straight-line code that runs at most once, an if, is
// folded on both ways: the cells it changes take one value or the other by
// its test. Other inner loops are taken to be skipped: each tests its cell,
// and where one would run the code gives the pass to the fast copy from its
// start, with memory untouched. The fast copy then finishes the loop, so
// that no loop is tried more than once a pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "interpreter/native/engine.h"
#include "interpreter/native/loops.h"
#include "interpreter/optimizing/ops.h"

namespace xbf::native {

struct Operand {
    enum class Kind : std::uint8_t { Constant, Cell, Value };
    Kind kind = Kind::Constant;
    std::uint8_t constant = 0;
    int cell = 0;    // Cell: the cell's value at the start of the pass, at this offset or Loop::kFirstCell
    int value = -1;  // Value: what step defined it

    bool operator==(const Operand&) const = default;
};

inline Operand cellOperand(int offset) { return {Operand::Kind::Cell, 0, offset, -1}; }
inline Operand valueOperand(int value) { return {Operand::Kind::Value, 0, 0, value}; }

// A pass's cells lie from -255 to 255 from the pointer, or are the page's
// first cell: one slot each, in the order of the offsets, so that tables
// of cells are flat arrays.
constexpr std::size_t kCellSlots = 512 + 1;
inline std::size_t cellSlot(int offset) {
    return offset == Loop::kFirstCell ? kCellSlots - 1 : static_cast<std::size_t>(offset + 256);
}

// factor * operand, mod 256; the operand is a Cell or a Value.
struct Term {
    std::uint8_t factor = 1;
    Operand operand;

    bool operator==(const Term&) const = default;
};

struct Step {
    enum class Kind : std::uint8_t {
        Sum,         // value = constant + the terms
        ShiftRight,  // value = terms[0] >> constant
        And,         // value = terms[0] & terms[1], and so on
        Or,
        Xor,
        Guard,  // terms[0] must be 0, else the pass goes to the fast copy
        Store,  // cell = terms[0]
        Test,   // the loop goes on while terms[0] is not 0; the last step
        Lookup,  // value = entry terms[0] of table table
        Select,  // value = terms[1] where terms[2] is not 0, else terms[0]
        Ends,    // where terms[0] is 0 the loop ends: the pass goes, before any store, to the full last pass
    };

    // Guards and ends: no store goes before them.
    bool bars() const { return kind == Kind::Guard || kind == Kind::Ends; }
    Kind kind = Kind::Sum;
    int value = -1;
    std::uint8_t constant = 0;
    std::vector<Term> terms;
    int cell = 0;  // Store
    unsigned table = 0;  // Lookup
};

// Whether the steps may give the pass to the fast copy: only a guard does.
inline bool guarded(const std::vector<Step>& steps) {
    for (const Step& s : steps)
        if (s.kind == Step::Kind::Guard) return true;
    return false;
}

// A value's 256 results, one for each value of the byte it depends on.
using Table = std::array<std::uint8_t, 256>;

// Where a value lives while it is needed: one of the registers the
// generator lends, by number, or a byte of the stack.
struct Place {
    bool inRegister = true;
    unsigned index = 0;
};

struct FoldedPass {
    // Stores of constants that every pass makes and nothing reads first:
    // made once, before the first pass.
    std::vector<Step> before;
    std::vector<Step> steps;
    std::vector<Table> tables;  // of the lookups
    std::vector<Place> places;  // of each value
    // Cells kept in registers from the first pass to the last, so that a
    // value goes from pass to pass without going through memory: homes[j]
    // in register registers - 1 - j of those lent. Their Cell operands and
    // stores are that register.
    std::vector<int> homes;
    unsigned registers = 0;     // how many of the lent ones it uses, from the first; the homes are the last of them
    unsigned slots = 0;         // stack bytes
    unsigned cost = 0;          // what placing weighs a pass at: its stack bytes and the uses of cells left in memory
    // The cells that every pass leaves holding the same constant, whatever
    // they held before.
    std::vector<std::pair<int, std::uint8_t>> constants;

    // The home of a cell, or -1.
    int homeOf(int cell) const;

    std::size_t maxBytes() const;
};

// The places of a pass's values in at most registers registers and on the
// stack, and which cells keep a register for the whole loop: of the cells
// the pass reads or stores, the most used get one (placing.cpp). Nothing
// when the values need too many stack bytes.
std::optional<FoldedPass> placeSteps(const std::vector<Step>& steps, int values, unsigned registers);

// Values that depend on one byte alone and take several steps to make
// become lookups in tables of their 256 results, added to tables; the
// steps only they needed are then unused (tables.cpp).
void tabulate(std::vector<Step>& steps, int values, std::vector<Table>& tables);

// An order of the steps that makes each store's chain of values in one
// go, each step after those it reads and each store after every read of
// its cell's start: every index of steps once (ordering.cpp).
std::vector<std::size_t> orderByChains(const std::vector<Step>& steps, int values);

// The steps placed as placeSteps does, in their order and chain by chain as
// order allows, and of the two the one that costs less, with its steps.
std::optional<FoldedPass> placeInOrder(std::vector<Step> steps, int values, unsigned registers, StepOrder order);

// A cell's end after the passes that are left, made at once.
struct ClosedCell {
    enum class Kind : std::uint8_t {
        Constant,  // step, whatever it held
        Steps,     // start + step * passes
        Tables,    // powers[16 + passes / 16][powers[passes % 16][start]]
        // start + g(y) each pass, or start ^ g(y), where y is the cell from
        // at the pass's start and closed itself with function f: the sum of
        // g over the passes' ys. For passes = 16h + l, powers[l] sums l of
        // them from y, powers[16 + l] is f^l and powers[32 + h] sums 16h.
        Adds,
        Xors,
    };
    int cell = 0;
    Kind kind = Kind::Steps;
    std::uint8_t step = 0;
    // Of the function f a pass applies: f^l for l below 16, then f^(16h)
    // for h below 16; or an accumulator's tables.
    std::vector<Table> powers;
    int from = 0;  // Adds and Xors

    bool accumulates() const { return kind == Kind::Adds || kind == Kind::Xors; }
    // fromStart: the start of the cell an accumulator reads.
    std::uint8_t after(std::uint8_t start, std::uint8_t passes, std::uint8_t fromStart = 0) const;
};

// The later passes of a loop all at once: the counter steps by an odd k,
// so that the passes left are count * perCount mod 256, perCount being the
// inverse of -k; every other cell the pass changes is a function of its
// own start alone or a constant, or adds or xors to its start a function
// of such a cell's start, or depends on other cells' starts alone (settled
// by the last passes). The counter ends at 0.
struct ClosedPasses {
    int counter = 0;
    std::uint8_t perCount = 1;
    std::vector<ClosedCell> cells;
    // Cells that take other cells' values are left to the last settle
    // passes, which run one by one: the closed form makes all passes but
    // those and leaves settleCount in the counter (fewer passes left than
    // settle run one by one from the start).
    std::uint8_t settle = 0;
    std::uint8_t settleCount = 0;

    std::uint8_t passesLeft(std::uint8_t count) const;
    std::size_t maxBytes() const;
};

// The pass in closed form, or nothing where it has a guard, a cell that
// depends on another, a counter that does not step by an odd constant, or
// too many tables (closing.cpp).
std::optional<ClosedPasses> closePasses(const FoldedPass& later);

// One pass of the steps over cells, which holds each cell's value at the
// start (a cell not in it holds 0) and then at the end: whether the loop
// goes on. Guards are taken to pass.
bool onePass(const FoldedPass& f, std::map<int, std::uint8_t>& cells);

// A loop's first pass, and the passes after it where the cells the first
// one leaves constant make them fold further: there the cells start as
// those constants.
struct FoldedLoop {
    FoldedPass first;
    std::optional<FoldedPass> later;  // none where it would fold no further
    // The passes but the last without what only the stores of cells that
    // the next pass sets before it reads them need: where such a pass finds
    // that the loop ends, the pass itself (later, or first) runs instead,
    // from the same start, and stores them all.
    std::optional<FoldedPass> lively;
    // The passes after the first at once, where they allow it; then later
    // goes unused.
    std::optional<ClosedPasses> closed;

    std::size_t maxBytes() const;
    // The bytes of all its tables, the passes' and the closed form's.
    std::size_t tableBytes() const;
    // Whether a pass may hand the loop to the fast copy: only a guard does.
    bool handsOver() const;
};

// The folded passes of a loop, with their values and homes in at most
// registers registers, their steps in the order given and with tables or
// without, the later passes in closed form or not, or nothing when the
// loop has an op it cannot fold, an inner loop that would always run, or
// too much to keep.
std::optional<FoldedLoop> foldLoop(const threaded::Program& program, const Loop& loop, unsigned registers,
                                   StepOrder order = StepOrder::Cheaper, bool tables = true, bool closed = true);

}  // namespace xbf::native
