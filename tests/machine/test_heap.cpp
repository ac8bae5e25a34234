#include "machine/firmware/heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/machine.h"

namespace machine {
namespace {

constexpr uint32_t kBase = 0x100000;

struct HeapTest : ::testing::Test {
    std::vector<uint8_t> memory = std::vector<uint8_t>(4096);
    Heap heap{memory.data(), kBase, uint32_t(memory.size())};

    uint32_t linear(const void* p) const { return kBase + uint32_t(static_cast<const uint8_t*>(p) - memory.data()); }
};

TEST(Heap, WholeHeapIsOneChunkOfSizeLessSixteen) {
    for (uint32_t size : {4096u, 1000u, 16u + 16u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> memory(size);
        Heap heap(memory.data(), kBase, size);
        EXPECT_EQ(heap.alloc(size - 15), nullptr);
        void* p = heap.alloc(size - 16);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p, memory.data() + 16);
        EXPECT_EQ(heap.in_use(), size);
        EXPECT_EQ(heap.alloc(0), nullptr);
        heap.free(p);
        EXPECT_EQ(heap.in_use(), 0u);
        EXPECT_NE(heap.alloc(size - 16), nullptr);
    }
}

TEST(Heap, TooSmallForAnyChunk) {
    std::vector<uint8_t> memory(15);
    Heap heap(memory.data(), kBase, 15);
    EXPECT_EQ(heap.alloc(0), nullptr);
    EXPECT_EQ(heap.in_use(), 0u);
}

TEST_F(HeapTest, AddressesArePackedAlignedAndRepeatable) {
    const uint32_t sizes[] = {100, 1, 0, 64, 17};
    std::vector<uint32_t> first;
    for (uint32_t s : sizes) first.push_back(linear(heap.alloc(s)));
    // Header, then the block rounded up to whole paragraphs (none for 0).
    EXPECT_EQ(first, (std::vector<uint32_t>{kBase + 16, kBase + 144, kBase + 176, kBase + 192, kBase + 272}));
    EXPECT_EQ(heap.in_use(), 16u * 5 + 112 + 16 + 0 + 64 + 32);

    std::vector<uint8_t> memory2(4096);
    Heap again(memory2.data(), kBase, 4096);
    for (size_t i = 0; i < std::size(sizes); ++i)
        EXPECT_EQ(kBase + uint32_t(static_cast<uint8_t*>(again.alloc(sizes[i])) - memory2.data()), first[i]);
}

TEST_F(HeapTest, ExhaustionGivesNullAndLeavesTheHeapWorking) {
    std::vector<void*> blocks;
    while (void* p = heap.alloc(240)) blocks.push_back(p);
    EXPECT_EQ(blocks.size(), 4096u / 256);
    EXPECT_EQ(heap.in_use(), 4096u);
    EXPECT_EQ(heap.alloc(1), nullptr);
    EXPECT_EQ(heap.alloc(0xFFFFFFFFu), nullptr);
    heap.free(blocks[3]);
    EXPECT_EQ(heap.alloc(240), blocks[3]);
}

TEST_F(HeapTest, FreedNeighboursCoalesceInEitherOrder) {
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward);
        void* a = heap.alloc(1000);
        void* b = heap.alloc(1000);
        void* c = heap.alloc(1000);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(heap.alloc(2000), nullptr);
        heap.free(forward ? a : b);
        heap.free(forward ? b : a);
        // a, b and b's header make one block again; c still stands.
        void* ab = heap.alloc(1008 + 16 + 1008);
        EXPECT_EQ(ab, a);
        heap.free(ab);
        heap.free(c);
        EXPECT_EQ(heap.in_use(), 0u);
        EXPECT_NE(heap.alloc(4096 - 16), nullptr) << "all chunks merge back into one";
        heap.free(a);
    }
}

TEST_F(HeapTest, FirstFitTakesTheLowestHoleThatHolds) {
    void* a = heap.alloc(64);
    void* b = heap.alloc(256);
    void* c = heap.alloc(64);
    void* d = heap.alloc(512);
    ASSERT_NE(heap.alloc(64), nullptr);
    heap.free(b);
    heap.free(d);
    EXPECT_EQ(heap.alloc(300), d) << "b's hole is too small";
    EXPECT_EQ(heap.alloc(100), b);
    EXPECT_EQ(heap.alloc(100), static_cast<uint8_t*>(b) + 112 + 16) << "the rest of b's hole";
    (void)a;
    (void)c;
}

TEST_F(HeapTest, FreeOfNullIsIgnored) {
    void* a = heap.alloc(10);
    heap.free(nullptr);
    EXPECT_EQ(heap.in_use(), 32u);
    heap.free(a);
}

TEST_F(HeapTest, BadFreesHaltWithAClearMessage) {
    void* a = heap.alloc(100);
    void* b = heap.alloc(100);
    heap.free(a);
    uint8_t outside[32];
    struct Case {
        void* p;
        const char* message;
    } cases[] = {
        {a, "already free (double free)"},
        {static_cast<uint8_t*>(b) + 16, "not the start of a block in use"},
        {outside + 16, "outside the heap"},
        {memory.data() + 4096, "outside the heap"},
    };
    for (const Case& c : cases) {
        try {
            heap.free(c.p);
            ADD_FAILURE() << "no halt for " << c.message;
        } catch (const MachineHalt& h) {
            EXPECT_NE(std::string(h.what()).find(c.message), std::string::npos) << h.what();
        }
    }
    EXPECT_EQ(heap.in_use(), 16u + 112) << "a bad free changes nothing";
    heap.free(b);
}

TEST_F(HeapTest, WritePastTheEndOfABlockIsCaughtWhenFreed) {
    uint8_t* a = static_cast<uint8_t*>(heap.alloc(32));
    void* b = heap.alloc(32);
    std::memset(a, 0xAA, 32 + 4);  // into b's header
    try {
        heap.free(a);
        ADD_FAILURE() << "overrun not noticed";
    } catch (const MachineHalt& h) {
        EXPECT_NE(std::string(h.what()).find("past the end of the block at 00100010"), std::string::npos) << h.what();
    }
    EXPECT_THROW(heap.free(b), MachineHalt) << "b's own header is damaged";
}

}  // namespace
}  // namespace machine
