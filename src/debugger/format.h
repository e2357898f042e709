// How the debugger shows bytes, positions and the machine as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "debugger/session.h"

namespace xbf::debug {

// Printable ASCII as itself, a backslash doubled, \n \r \t, and every other
// byte as \xHH. Extra characters in alsoEscape are written with a backslash.
std::string escapeBytes(std::string_view bytes, std::string_view alsoEscape = {});

// One byte between single quotes, escaped as above.
std::string quotedByte(std::uint8_t byte);

// A cell's address as PAGE:CELL.
std::string cellAddress(std::size_t index);

// "At 9 (line 1, column 9) '[': pointer 0, page 0, cell 8"
std::string locationLine(const DebugSession& session);

// The position, the text around it with a caret, what the next step does,
// and the registers; or how the run ended.
std::string describeWhere(const DebugSession& session);

// What the instruction at the position does in the current state.
std::string describeInstruction(const DebugSession& session);

// How a run that has ended ended; for a fatal stop a second line says what
// xbf does there.
std::string describeEnding(const DebugSession& session);

// The page as the dump shows it, without the dump's leading line break.
std::string formatPage(const Machine& machine, std::uint8_t page, bool hexadecimal);

// One trace line: position, byte, pointer, page, cell.
std::string traceLine(const TraceRecord& record);

}  // namespace xbf::debug
