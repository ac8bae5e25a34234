// Generated programs run fast and exact (tests/machine/exact_programs.h),
// many more than the test suite runs: prints the number of programs whose
// runs part, and the first few of them with where they part on stderr.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exact_programs.h"

int main(int argc, char** argv) {
    const uint64_t first = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const uint64_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 5000;
    uint64_t mismatches = 0;
    for (uint64_t seed = first; seed < first + count; ++seed) {
        const machine::exact_test::Program p = machine::exact_test::Generator(seed).program(16);
        const std::string d = machine::exact_test::fast_against_exact(p);
        if (d.empty()) continue;
        if (++mismatches <= 10) std::fprintf(stderr, "seed %llu: %s\n", (unsigned long long)seed, d.c_str());
    }
    std::printf("figure machine.exact_mismatches %llu count\n", (unsigned long long)mismatches);
    return 0;
}
