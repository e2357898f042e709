// The developer tools' shared command line: FILE, then switches from the
// tool's own table, and the program loaded as xbf loads it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "interpreter/machine.h"

namespace xbf::tools {

// A switch that stores value into *target.
struct Flag {
    std::string_view name;
    bool* target;
    bool value = true;
};

// A switch followed by an argument, stored into *target.
struct Value {
    std::string_view name;
    std::string* target;
};

// Reads "TOOL FILE SWITCH..." and loads FILE. On a usage error or a file
// that cannot be read it says so on standard error and returns nothing,
// with the exit status to end with in status.
std::optional<ProgramText> readCommandLine(int argc, char** argv, std::string_view usage,
                                           std::span<const Flag> flags, std::span<const Value> values, int& status);

}  // namespace xbf::tools
