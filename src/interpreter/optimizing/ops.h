// The instruction form of the threaded engine: one table of ops from which
// the enum, the names, the operand layouts, the listing and the dispatch
// tables are generated, and the translated program that holds them.
//
// The machine the ops act on: p is the pointer (8 bits), page the page, and
// cell[p+k] is the cell at index page*256 + (p+k) mod 256, so every offset k
// is taken mod 256 and the pointer never leaves its page. flat[i] is memory
// element i, used only by the combines, which reach into the next page.
//
// An instruction is eight bytes: the op, three byte operands a, b, c and a
// 32-bit operand x (a jump target as an index into the code, or an index into
// one of the program's tables). Offsets, values and pointer moves are bytes
// and wrap; a move of 255 is a step left.
//
// Notes on the subtle ones:
// - AddMul is the closed form of a loop: the translator has proved that the
//   loop runs cell[p+a] * k passes (mod 256) for some k and folded k into c.
//   It leaves the counter alone; a SetAt of the counter follows.
// - CycleDown is the closed form of a loop that counts a cell down through
//   a cycle: each of the n = cell[p+a] * x (mod 256) passes first gives the
//   cell at b the value of the cell at c if it is 0, then takes 1 from it
//   (as a remainder loop does). It too leaves the counter alone.
// - SkipIfZero only ever jumps forward over straight-line code that keeps
//   the pointer where it is: it guards the parts of a solved loop that may
//   only happen when the loop runs at least once.
// - JumpIfZero and JumpIfNonZero are the loops that stay loops. They first
//   move the pointer by a (the pointer moves that folding kept pending), then
//   test cell[p+b]. A loop whose body keeps the pointer in place tests at an
//   offset and never moves it; any other loop moves and tests offset 0.
//   AddJumpIfNonZero is a loop's last change of its counter and its test in
//   one.
// - Scan must find a zero cell in the orbit p, p+b, p+2b, ... of its page;
//   when that orbit holds none, the program never ends, and Scan sleeps.
// - OrNext, AndNext and XorNext combine into the flat following cell: for
//   p+a = 255 that is cell 0 of the next page, and on page 255 it does not
//   exist, so the result is dropped. The step right that follows is a pointer
//   move like any other.
// - SetPointer and SetPage take their value from a cell at run time; after
//   SetPointer no pointer move is pending.
// - Warn writes, each time it runs, the warnings of one number literal;
//   Fail follows it when that literal cannot be converted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xbf::threaded {

// Which operands an op uses, and how the listing shows them.
enum class Format : std::uint8_t {
    None,            //
    Move,            // a: pointer move
    Cell,            // a: offset
    CellValue,       // a: offset, b: value
    CellCellFactor,  // a: source offset, b: target offset, c: factor
    CellCellCellFactor,  // a: counter offset, b: target offset, c: source offset, x: factor
    Bytes,           // a: first offset, b: count - 1, x: index into the byte pool
    Literal,         // x: index into the program's number literal warnings
    Target,          // x: jump target
    CellTarget,      // a: offset, x: jump target
    MoveCellTarget,  // a: pointer move, b: offset, x: jump target
    MoveCellAddTarget,  // a: pointer move, b: offset, c: value, x: jump target
    MoveStep,        // a: pointer move, b: step
};

// X(name, format, effect)
#define XBF_OPS(X)                                                                         \
    X(Move, Move, "p += a")                                                                \
    X(AddAt, CellValue, "cell[p+a] += b")                                                  \
    X(SetAt, CellValue, "cell[p+a] = b")                                                   \
    X(AddMul, CellCellFactor, "cell[p+b] += cell[p+a] * c")                                \
    X(CycleDown, CellCellCellFactor, "n = cell[p+a] * x passes of: if cell[p+b] == 0, cell[p+b] = cell[p+c]; cell[p+b] -= 1") \
    X(SetBytes, Bytes, "cell[p+a+j] = pool[x+j] for j = 0..b")                             \
    X(Output, Cell, "write cell[p+a]")                                                     \
    X(Input, Cell, "cell[p+a] = next input byte, 255 at its end")                          \
    X(LoadFirst, Cell, "cell[p+a] = cell[page*256]")                                       \
    X(StoreFirst, Cell, "cell[page*256] = cell[p+a]")                                      \
    X(ShiftRight, Cell, "cell[p+a] >>= 1")                                                 \
    X(ShiftLeft, Cell, "cell[p+a] <<= 1")                                                  \
    X(Complement, Cell, "cell[p+a] = ~cell[p+a]")                                          \
    X(OrNext, Cell, "flat[page*256 + (p+a)%256 + 1] |= cell[p+a], if that cell exists")    \
    X(AndNext, Cell, "flat[page*256 + (p+a)%256 + 1] &= cell[p+a], if that cell exists")   \
    X(XorNext, Cell, "flat[page*256 + (p+a)%256 + 1] ^= cell[p+a], if that cell exists")   \
    X(SetPointer, Cell, "p = cell[p+a]")                                                   \
    X(SetPage, Cell, "page = cell[p+a]")                                                   \
    X(Warn, Literal, "write the warnings of number literal x")                             \
    X(Fail, None, "stop: a number literal could not be converted")                         \
    X(End, None, "stop: the run is complete")                                              \
    X(Jump, Target, "goto x")                                                              \
    X(SkipIfZero, CellTarget, "if cell[p+a] == 0 goto x (forward)")                        \
    X(JumpIfZero, MoveCellTarget, "p += a; if cell[p+b] == 0 goto x")                      \
    X(JumpIfNonZero, MoveCellTarget, "p += a; if cell[p+b] != 0 goto x")                   \
    X(AddJumpIfNonZero, MoveCellAddTarget, "p += a; cell[p+b] += c; if cell[p+b] != 0 goto x") \
    X(Scan, MoveStep, "p += a; while cell[p] != 0: p += b")

enum class Op : std::uint8_t {
#define XBF_OP_ENUM(name, format, effect) name,
    XBF_OPS(XBF_OP_ENUM)
#undef XBF_OP_ENUM
};

inline constexpr Op kAllOps[] = {
#define XBF_OP_LIST(name, format, effect) Op::name,
    XBF_OPS(XBF_OP_LIST)
#undef XBF_OP_LIST
};

// In the header, so that the loops over every op that ask it (jumps,
// cells used) need no call.
inline constexpr Format kOpFormats[] = {
#define XBF_OP_FORMAT(name, format, effect) Format::format,
    XBF_OPS(XBF_OP_FORMAT)
#undef XBF_OP_FORMAT
};

const char* opName(Op op);
inline Format opFormat(Op op) { return kOpFormats[static_cast<int>(op)]; }
const char* opEffect(Op op);

struct Instr {
    Op op = Op::End;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint8_t c = 0;
    std::uint32_t x = 0;

    bool operator==(const Instr&) const = default;
};
static_assert(sizeof(Instr) == 8);

// The warnings of one number literal: count positions in
// Program::warningPositions, starting at first.
struct WarningList {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

struct Program {
    std::vector<Instr> code;  // execution starts at index 0
    // The bytes SetBytes copies: of each string literal laid out the bytes
    // it leaves in the cells, of each number literal its cells.
    std::string pool;
    // 1-based positions in the text of the bytes that number literals report,
    // each literal's in ascending order, and those bytes, one for each.
    std::vector<std::uint32_t> warningPositions;
    std::string warningBytes;
    std::vector<WarningList> warnings;
};

// An op with its operands, the ones not given 0.
inline Instr instr(Op op, std::uint8_t a = 0, std::uint8_t b = 0, std::uint8_t c = 0, std::uint32_t x = 0) {
    return Instr{op, a, b, c, x};
}

// An offset or pointer move as the signed step it stands for: 255 is -1.
inline int signedOffset(std::uint8_t k) { return static_cast<std::int8_t>(k); }

// The value ShiftRight, ShiftLeft or Complement (any other op) makes of v.
std::uint8_t foldUnary(Op op, std::uint8_t v);

// Adds o to every cell offset an instruction uses (not to pointer moves).
void shiftOffsets(Instr& instr, std::uint8_t o);

}  // namespace xbf::threaded
