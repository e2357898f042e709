// The listing, driven by the operand layouts of the op table.
#include "interpreter/optimizing/listing.h"

#include <cstdio>

namespace xbf::threaded {

std::string listInstruction(const Instr& in) {
    // Sixty-four bytes leave ample room: each layout prints at most four numbers and a few fixed
    // words. Starting empty matters, since Format::None writes nothing and the test below relies
    // on that.
    char operands[64] = "";
    switch (opFormat(in.op)) {
        case Format::None:
            break;
        case Format::Move:
        case Format::Cell:
            std::snprintf(operands, sizeof operands, "%d", signedOffset(in.a));
            break;
        case Format::CellValue:
            std::snprintf(operands, sizeof operands, "%d %u", signedOffset(in.a), unsigned{in.b});
            break;
        case Format::CellCellFactor:
            std::snprintf(operands, sizeof operands, "%d %d %u", signedOffset(in.a), signedOffset(in.b), unsigned{in.c});
            break;
        case Format::CellCellCellFactor:
            // The factor is printed whole from x, though CycleDown uses only the low 8 bits of its
            // product.
            std::snprintf(operands, sizeof operands, "%d %d %d %u", signedOffset(in.a), signedOffset(in.b),
                          signedOffset(in.c), in.x);
            break;
        case Format::Bytes:
            // b holds the count less one, so 0 means 1 byte and 255 means 256; x is where they
            // start in the program's pool.
            std::snprintf(operands, sizeof operands, "%d %u bytes from %u", signedOffset(in.a), in.b + 1u, in.x);
            break;
        case Format::Literal:
            std::snprintf(operands, sizeof operands, "literal %u", in.x);
            break;
        case Format::Target:
            // The target is an index into the program's code, the same number that listing() puts
            // in front of each line.
            std::snprintf(operands, sizeof operands, "-> %u", in.x);
            break;
        case Format::CellTarget:
            std::snprintf(operands, sizeof operands, "%d -> %u", signedOffset(in.a), in.x);
            break;
        case Format::MoveCellTarget:
            std::snprintf(operands, sizeof operands, "%d %d -> %u", signedOffset(in.a), signedOffset(in.b), in.x);
            break;
        case Format::MoveCellAddTarget:
            // The move comes first, so the second offset counts from the moved pointer. The addend
            // stays unsigned: a loop counting down by one shows 255.
            std::snprintf(operands, sizeof operands, "%d %d %u -> %u", signedOffset(in.a), signedOffset(in.b),
                          unsigned{in.c}, in.x);
            break;
        case Format::MoveStep:
            // The step is signed like an offset, so a Scan with step 255 reads as -1, one cell
            // left per step.
            std::snprintf(operands, sizeof operands, "%d %d", signedOffset(in.a), signedOffset(in.b));
            break;
    }
    std::string line = opName(in.op);
    if (operands[0] != '\0') line.append(" ").append(operands);
    return line;
}

std::string listing(const Program& program) {
    std::string out;
    for (std::size_t i = 0; i < program.code.size(); ++i) {
        char index[32];
        // Padding to five places keeps the ops aligned up to index 99999; larger indexes only
        // widen their line.
        std::snprintf(index, sizeof index, "%5zu  ", i);
        out.append(index).append(listInstruction(program.code[i])).append("\n");
    }
    return out;
}

}  // namespace xbf::threaded
