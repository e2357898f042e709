// What each byte of the text means as an instruction. Decoding, translating
// and the direct run all read this one table, so they cannot disagree on a
// byte; a switch over it lists every instruction, and -Wswitch names each
// place a new one must be handled.
#pragma once

#include <array>
#include <cstdint>

namespace xbf::threaded {

enum class Instruction : std::uint8_t {
    Comment,  // a byte that is no instruction
    MoveRight,
    MoveLeft,
    Increment,
    Decrement,
    Output,
    Input,
    LoadFirst,   // "=": the first cell of the page into the cell
    StoreFirst,  // "@": the cell into the first cell of the page
    SetPointer,
    SetPage,
    ShiftRight,
    ShiftLeft,
    OrNext,  // "|", "&", "^": combine the cell into the next one and move there
    AndNext,
    XorNext,
    Complement,
    Open,
    Close,
    String,  // the opening quote of a string literal
    Number,  // the opening parenthesis of a number literal
};

inline constexpr std::array<Instruction, 256> kInstructionOfByte = [] {
    std::array<Instruction, 256> table{};  // Comment everywhere else
    auto set = [&](char c, Instruction in) { table[static_cast<unsigned char>(c)] = in; };
    set('>', Instruction::MoveRight);
    set('<', Instruction::MoveLeft);
    set('+', Instruction::Increment);
    set('-', Instruction::Decrement);
    set('.', Instruction::Output);
    set(',', Instruction::Input);
    set('=', Instruction::LoadFirst);
    set('@', Instruction::StoreFirst);
    set('\\', Instruction::SetPointer);
    set('$', Instruction::SetPage);
    set('/', Instruction::ShiftRight);
    set('*', Instruction::ShiftLeft);
    set('|', Instruction::OrNext);
    set('&', Instruction::AndNext);
    set('^', Instruction::XorNext);
    set('~', Instruction::Complement);
    set('[', Instruction::Open);
    set(']', Instruction::Close);
    set('"', Instruction::String);
    set('(', Instruction::Number);
    return table;
}();

inline Instruction instructionOf(std::uint8_t byte) { return kInstructionOfByte[byte]; }
inline Instruction instructionOf(char byte) { return instructionOf(static_cast<std::uint8_t>(byte)); }

}  // namespace xbf::threaded
