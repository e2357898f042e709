// A readable listing of a translated program, one instruction per line:
// its index, its op and its operands. Offsets and pointer moves are shown
// signed (255 as -1), values unsigned, jump targets as "-> index".
#pragma once

#include <string>

#include "interpreter/optimizing/ops.h"

namespace xbf::threaded {

std::string listInstruction(const Instr& instr);
std::string listing(const Program& program);

}  // namespace xbf::threaded
