// Which bytes of the text can run as instructions, and from where.
//
// Execution starts at position 1 (or where a direct run hands over), but a
// taken bracket continues after its partner and an unmatched "]" at
// position 2, and such a place may lie inside what the path from the start
// reads as a literal or a comment. So the text is decoded along chains: one
// from the start and one from every further place that a bracket that can
// run jumps to. A chain reads op after op until it reaches the end of the
// text, a number literal that cannot be converted, or a position an earlier
// chain has already read; it then continues there. Every position is read
// by at most one chain, so the work is linear in the length of the text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "interpreter/machine.h"
#include "interpreter/optimizing/instructions.h"
#include "interpreter/optimizing/text_index.h"

namespace xbf::threaded {

enum class StepKind : std::uint8_t {
    Comment,  // a byte that is no instruction
    Simple,   // one of the sixteen cell and pointer instructions
    Open,     // "["
    Close,    // "]"
    String,   // a string literal
    Number,   // a number literal that converts
    Failing,  // a number literal that does not: the chain ends with it
};

struct Step {
    StepKind kind;
    std::uint32_t next;  // the position after it (length + 1 at the end)
};

// The op that starts at a position, as a chain reads it. In line: chains
// and the translator call it for every byte they read.
inline Step stepAt(std::string_view text, const TextIndex& index, std::uint32_t position) {
    const auto end = static_cast<std::uint32_t>(text.size()) + 1;
    switch (instructionOf(text[position - 1])) {
        case Instruction::MoveRight: case Instruction::MoveLeft: case Instruction::Increment:
        case Instruction::Decrement: case Instruction::Output: case Instruction::Input:
        case Instruction::LoadFirst: case Instruction::StoreFirst: case Instruction::SetPointer:
        case Instruction::SetPage: case Instruction::ShiftRight: case Instruction::ShiftLeft:
        case Instruction::OrNext: case Instruction::AndNext: case Instruction::XorNext:
        case Instruction::Complement:
            return {StepKind::Simple, position + 1};
        case Instruction::Open:
            return {StepKind::Open, position + 1};
        case Instruction::Close:
            return {StepKind::Close, position + 1};
        case Instruction::String: {
            const std::uint32_t close = index.link[position];
            return {StepKind::String, close == 0 ? end : close + 1};
        }
        case Instruction::Number: {
            const NumberLiteral& lit = index.numbers[index.link[position]];
            return {lit.converts ? StepKind::Number : StepKind::Failing, lit.close == 0 ? end : lit.close + 1};
        }
        case Instruction::Comment:
            return {StepKind::Comment, position + 1};
    }
    return {StepKind::Comment, position + 1};  // not reached: the switch returns for every instruction
}

// Why a position is the target of a jump; a position can be several.
enum LabelFlags : std::uint8_t {
    kEntry = 1,    // right after a bracket whose partner can run
    kMerge = 2,    // where a chain ends because an earlier one read it
    kRestart = 4,  // position 2, where an unmatched "]" that can run goes on
};

struct Chain {
    std::uint32_t start;
    std::uint32_t stop;  // the first position it does not read
};

struct DecodedText {
    std::vector<Chain> chains;  // in the order they are to be laid out
    std::uint8_t flags(std::uint32_t position) const { return labels[position - first]; }

    std::uint32_t first = 1;           // the index's first position
    std::vector<std::uint8_t> labels;  // LabelFlags per position from first on
    // Some chain reads a literal that the text ends before it closes, or a
    // bracket without a partner.
    bool openLiteral = false;
    bool unmatchedBracket = false;
};

// The chains that can run when the run starts at position entry, which is
// the first position indexed or after it; none of them leaves the index
// while it has a partner for every "]".
DecodedText findChains(std::string_view text, const TextIndex& index, std::uint32_t entry = 1);

}  // namespace xbf::threaded
