// One program run in memory: its input given as bytes, its output captured,
// and the session kept for the test to inspect (on the heap, since a
// Machine is 64 KiB).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "interpreter/machine.h"
#include "interpreter/streams.h"

namespace xbf::test {

template <typename Result>
struct InMemoryRun {
    std::unique_ptr<Session> session = std::make_unique<Session>();
    std::string out;
    Result result{};
};

// engine(session, output, input) runs the loaded program; what it returns
// becomes the run's result.
template <typename RunEngine>
auto runInMemory(const std::string& program, const std::string& input, bool warn, RunEngine&& engine) {
    using Result = decltype(engine(std::declval<Session&>(), std::declval<Output&>(), std::declval<Input&>()));
    InMemoryRun<Result> ran;
    initMachine(*ran.session);
    ran.session->programText = program;
    ran.session->warnFlag = warn;
    Output out = Output::toMemory();
    Input in = Input::fromBytes(input);
    ran.result = engine(*ran.session, out, in);
    ran.out = out.captured();
    return ran;
}

}  // namespace xbf::test
