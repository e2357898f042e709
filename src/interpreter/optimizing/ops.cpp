// Names and effects of the ops, taken from the one table; their layouts are in the header.
#include "interpreter/optimizing/ops.h"

namespace xbf::threaded {

namespace {

struct OpInfo {
    const char* name;
    const char* effect;
};

// Both this table and the Op enum expand XBF_OPS in order, so an op's numeric value is its index
// here.
constexpr OpInfo kInfo[] = {
#define XBF_OP_INFO(name, format, effect) {#name, effect},
    XBF_OPS(XBF_OP_INFO)
#undef XBF_OP_INFO
};

const OpInfo& info(Op op) { return kInfo[static_cast<int>(op)]; }

}  // namespace

const char* opName(Op op) { return info(op).name; }
const char* opEffect(Op op) { return info(op).effect; }

// Any op but the two shifts is complemented, so callers must pass one of the three. The casts cut
// what integer promotion adds: 0x81 shifted left is 0x102 and becomes 0x02.
std::uint8_t foldUnary(Op op, std::uint8_t v) {
    if (op == Op::ShiftRight) return static_cast<std::uint8_t>(v >> 1);
    if (op == Op::ShiftLeft) return static_cast<std::uint8_t>(v << 1);
    return static_cast<std::uint8_t>(~v);
}

// Sums wrap like the offsets themselves: 250 shifted by 10 becomes 4. In the first group b is a
// value or a count, so only a moves.
void shiftOffsets(Instr& instr, std::uint8_t o) {
    switch (opFormat(instr.op)) {
        case Format::Cell:
        case Format::CellValue:
        case Format::Bytes:
        case Format::CellTarget:
            instr.a = static_cast<std::uint8_t>(instr.a + o);
            break;
        case Format::CellCellFactor:
            instr.a = static_cast<std::uint8_t>(instr.a + o);
            instr.b = static_cast<std::uint8_t>(instr.b + o);
            break;
        case Format::CellCellCellFactor:
            instr.a = static_cast<std::uint8_t>(instr.a + o);
            instr.b = static_cast<std::uint8_t>(instr.b + o);
            instr.c = static_cast<std::uint8_t>(instr.c + o);
            break;
        // Here a is a pointer move, which is relative already; only the tested cell's offset b
        // changes.
        case Format::MoveCellTarget:
        case Format::MoveCellAddTarget:
            instr.b = static_cast<std::uint8_t>(instr.b + o);
            break;
        case Format::None:
        case Format::Move:
        case Format::Literal:
        case Format::Target:
        case Format::MoveStep:
            break;
    }
}

}  // namespace xbf::threaded
