// Switches are whole arguments; "-sd", "--s" or "-s " are none of them.
#include "frontend/options.h"

namespace xbf {

namespace {

bool isSwitch(std::string_view argument, char letter) {
    if (argument.size() != 2 || argument[0] != '-') return false;
    const char c = argument[1];
    return c == letter || c == letter - 'a' + 'A';
}

}  // namespace

Options findOptions(std::span<const std::string_view> arguments) {
    Options options;
    for (const std::string_view argument : arguments) {
        options.warn |= isSwitch(argument, 'w');
        options.echo |= isSwitch(argument, 's');
        options.dump |= isSwitch(argument, 'd');
        options.hexadecimal |= isSwitch(argument, 'h');
    }
    return options;
}

}  // namespace xbf
