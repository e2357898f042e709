// The switch search over the whole command line.
#pragma once

#include <span>

#include "platform/platform.h"

namespace xbf {

struct Options {
    bool warn = false;         // -w: number literals report bytes that are not digits
    bool echo = false;         // -s: the program text is written before the run
    bool dump = false;         // -d: the current page is shown after the run
    bool hexadecimal = false;  // -h: the dump shows cells in hexadecimal
};

// A switch is present when any argument, argument 0 and the program file's
// name included, equals it as a whole without regard to case (ASCII case on
// POSIX, the user's locale on Windows).
Options findOptions(std::span<const platform::NativeString> arguments);

}  // namespace xbf
