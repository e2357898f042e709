// Reading the program file into a ProgramText.
#pragma once

#include <optional>

#include "interpreter/machine.h"
#include "platform/platform.h"

namespace xbf {

// The file's bytes up to, not including, its first zero byte, passed through
// the host's ANSI code page and back. Nothing when the file cannot be opened
// or read as a file, does not fit in memory, or its text cannot be
// converted. Pipes and other files whose reported size is not their length
// are read to their end.
std::optional<ProgramText> loadProgram(const platform::NativeString& fileName);

}  // namespace xbf
