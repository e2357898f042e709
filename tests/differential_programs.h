// The programs the differential tests run: a table of tricky ones and a
// generator of random ones, shared by every test that compares a run with
// the reference's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xbf::test {

// splitmix64: the same sequence on every platform, unlike the standard
// distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    char pick(const std::string& from) { return from[below(static_cast<std::uint32_t>(from.size()))]; }

private:
    std::uint64_t state_;
};

// A random program: a few "+" so that loops run, then fragments, nested
// loops and literals, or a dense mix of brackets, quotes and parentheses.
std::string randomProgram(Random& r);

// Up to five random bytes.
std::string randomInput(Random& r);

// Programs that each exercise one trap: jumps into literals, unmatched
// brackets, offsets that alias, combines at page ends, literal failures.
const std::vector<std::string>& trickyPrograms();

// A remainder loop on the counter at the pointer: each pass, cell 1 takes
// the value of cell 2 when it is 0, then drops by 1 (with stepFirst, drops
// by 1, then takes cell 2's value if 0), by way of scratch cells 3 to 5;
// `extra` runs at the counter before its step.
std::string cycleLoop(const std::string& extra = "", const std::string& step = "-", bool stepFirst = false);

}  // namespace xbf::test
