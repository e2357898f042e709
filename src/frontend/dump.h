// The memory page dump shown after a run.
#pragma once

#include <string>

#include "interpreter/machine.h"
#include "interpreter/streams.h"

namespace xbf {

// The current page as a heading, a column line and 16 rows of 16 cells,
// decimal or hexadecimal, the cell under the pointer marked with "_".
std::string formatMemoryPage(const Machine& machine, bool hexadecimal);

void dumpMemoryPage(const Machine& machine, bool hexadecimal, Output& output);

}  // namespace xbf
