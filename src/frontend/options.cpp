// Switches are whole arguments; "-sd", "--s" or "-s " are none of them.
#include "frontend/options.h"

namespace xbf {

Options findOptions(std::span<const platform::NativeString> arguments) {
    Options options;
    for (const platform::NativeString& argument : arguments) {
        options.warn |= platform::equalsIgnoringCase(argument, "-w");
        options.echo |= platform::equalsIgnoringCase(argument, "-s");
        options.dump |= platform::equalsIgnoringCase(argument, "-d");
        options.hexadecimal |= platform::equalsIgnoringCase(argument, "-h");
    }
    return options;
}

}  // namespace xbf
