// Reading the program file into a ProgramText.
#pragma once

#include <optional>
#include <string>

#include "interpreter/machine.h"

namespace xbf {

// The file's bytes up to, not including, its first zero byte. Nothing when
// the file cannot be opened or read as a file, or does not fit in memory.
// Pipes and other files whose reported size is not their length are read to
// their end.
std::optional<ProgramText> loadProgram(const std::string& fileName);

}  // namespace xbf
