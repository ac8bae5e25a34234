// The memory chunk registry and conventional memory.
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using namespace vosk;
using vosk_test::EngineFixture;

class Chunks : public EngineFixture {};

TEST_F(Chunks, ChunksAreRegisteredOldestFirstAndFreedTogether) {
    const uint32_t heap_at_boot = m().heap_in_use();
    void* a = getmem(100);
    void* b = getmem(70000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(memlumps, 2);
    EXPECT_EQ(last_memsize, 70000);
    EXPECT_EQ(memdata[0].addr, linear_addr(a));
    EXPECT_EQ(memdata[0].size, 100u);
    EXPECT_EQ(memdata[1].addr, linear_addr(b));
    EXPECT_EQ(memdata[1].size, 70000u);
    // The chunks lie in extended memory, where the report prints them as
    // positive numbers.
    EXPECT_GE(memdata[0].addr, 0x100000u);

    freemem();
    EXPECT_EQ(memlumps, 0);
    EXPECT_EQ(m().heap_in_use(), heap_at_boot);
}

TEST_F(Chunks, FailedRequestOccupiesNoEntryButIsRemembered) {
    machine::Config c;
    c.heap_size = 64 * 1024;
    boot(c);
    ASSERT_NE(getmem(1000), nullptr);
    EXPECT_EQ(getmem(1u << 20), nullptr);
    EXPECT_EQ(memlumps, 1);
    EXPECT_EQ(last_memsize, 1 << 20);
    // The registry goes on after a failure.
    ASSERT_NE(getmem(2000), nullptr);
    EXPECT_EQ(memlumps, 2);
    EXPECT_EQ(memdata[1].size, 2000u);
}

TEST_F(Chunks, DosMemoryComesInWholeParagraphs) {
    struct Case {
        uint32_t size, bytes_taken;
    };
    for (const Case& c : {Case{5, 16}, Case{16, 16}, Case{17, 32}, Case{400, 400}, Case{4288, 4288}}) {
        SCOPED_TRACE(c.size);
        const uint32_t before = m().conventional_in_use();
        const uint32_t addr = get_dosmem(c.size);
        ASSERT_NE(addr, 0u);
        EXPECT_EQ(addr % 16, 0u);
        EXPECT_LT(addr + c.size, 0xA0000u);
        EXPECT_EQ(m().conventional_in_use() - before, c.bytes_taken);
        EXPECT_EQ(last_memsize, int32_t(c.size));
    }
}

TEST_F(Chunks, DosMemoryFailsWithZeroAndTakesNothing) {
    machine::Config c;
    c.conventional_free = 0x100;
    boot(c);
    struct Case {
        uint32_t size;
        const char* why;
    };
    for (const Case& k :
         {Case{0x101, "more than is free"}, Case{0x100000, "more paragraphs than DOS counts in 16 bits"},
          Case{0xFFFFFFF8u, "a size whose paragraph count would wrap"}}) {
        SCOPED_TRACE(k.why);
        EXPECT_EQ(get_dosmem(k.size), 0u);
        EXPECT_EQ(m().conventional_in_use(), 0u);
        EXPECT_EQ(last_memsize, int32_t(k.size));
    }
    EXPECT_NE(get_dosmem(0x100), 0u);
}

TEST_F(Chunks, The129thChunkEndsTheProgramListingAll128) {
    const uint32_t heap_at_boot = m().heap_in_use();
    std::vector<void*> chunks;
    for (int i = 0; i < MAX_MEM; ++i) chunks.push_back(getmem(16));
    ASSERT_EQ(memlumps, MAX_MEM);
    const uint32_t heap_full = m().heap_in_use();

    std::string expected =
        "Error: Too many memory chunks allocated, MAX_MEM needs to be increased\n"
        "Tried to allocate 24 bytes\n"
        "128 other memory chunks allocated:-\n";
    for (void* p : chunks) expected += "\tSize:\t16\tAddr: " + std::to_string(int32_t(linear_addr(p))) + "\n";
    expected += "\n";

    // The registry is full: the request must not reach the heap, or the
    // chunk would outlive the exit that frees the registered ones.
    auto r = run_to_exit([] { getmem(24); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(memlumps, 0);
    EXPECT_GT(heap_full, heap_at_boot);
    EXPECT_EQ(m().heap_in_use(), heap_at_boot);
}

}  // namespace
