// The fast machine against its exact run: generated programs (see
// exact_programs.h) run both ways must see the same.
#include <gtest/gtest.h>

#include "exact_programs.h"

namespace machine {
namespace {

using exact_test::Generator;
using exact_test::Kind;

// Each shape of program alone, over a few seeds.
TEST(FastAndExact, EachPatternAloneSeesTheSame) {
    for (int k = 0; k < int(Kind::count); ++k) {
        const Kind kind = Kind(k);
        SCOPED_TRACE(exact_test::kind_name(kind));
        const bool long_wait = kind == Kind::uip_window || kind == Kind::seconds_change;
        for (uint64_t seed = 1; seed <= (long_wait ? 2u : 6u); ++seed) {
            const exact_test::Program p = Generator(seed * 1000 + k).program(long_wait ? 2 : 5, kind);
            EXPECT_EQ(exact_test::fast_against_exact(p), "") << "seed " << seed;
        }
    }
}

// Mixed programs: every kind of step after every other, with CLI and STI.
TEST(FastAndExact, GeneratedProgramsSeeTheSame) {
    int failed = 0;
    for (uint64_t seed = 1; seed <= 300 && failed < 5; ++seed) {
        const exact_test::Program p = Generator(seed).program(14, Kind::count, seed % 25 == 0);
        const std::string d = exact_test::fast_against_exact(p);
        EXPECT_EQ(d, "") << "seed " << seed;
        failed += !d.empty();
    }
}

}  // namespace
}  // namespace machine
