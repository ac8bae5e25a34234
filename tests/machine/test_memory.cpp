// The address space, conventional memory for DPMI 0100h and the heap hookup.
#include <gtest/gtest.h>

#include <string>

#include "machine_test.h"

namespace machine {
namespace {

class Memory : public test::MachineTest {};

TEST_F(Memory, OneLinearSpaceOfAMegabyteAndTheHeap) {
    EXPECT_EQ(m().memory_size(), 0x100000u + cfg.heap_size);
    uint8_t* vga = m().ptr(0xA0000, 64000);
    EXPECT_EQ(m().linear(vga + 5), 0xA0005u);
    EXPECT_NO_THROW(m().ptr(m().memory_size() - 1));
}

TEST_F(Memory, OutOfRangeHalts) {
    EXPECT_THROW(m().ptr(m().memory_size()), MachineHalt);
    EXPECT_THROW(m().ptr(m().memory_size() - 4, 8), MachineHalt);
    EXPECT_THROW(m().ptr(0xFFFFFFF0u, 0x20), MachineHalt);  // no wrap-around
    int local = 0;
    try {
        m().linear(&local);
        FAIL();
    } catch (const MachineHalt& h) {
        EXPECT_NE(std::string(h.what()).find("not inside the machine's memory"), std::string::npos);
    }
}

TEST_F(Memory, HeapLivesInExtendedMemoryAndRunsOut) {
    cfg.heap_size = 1 << 20;
    boot();
    void* a = m().heap_alloc(1000);
    ASSERT_NE(a, nullptr);
    EXPECT_GE(m().linear(a), 0x100000u);
    EXPECT_EQ(m().heap_alloc(2u << 20), nullptr);
    EXPECT_GT(m().heap_in_use(), 1000u);
    m().heap_free(a);
    EXPECT_EQ(m().heap_in_use(), 0u);
    // The same requests give the same addresses on a new machine.
    const uint32_t first = m().linear(m().heap_alloc(1000));
    boot();
    EXPECT_EQ(m().linear(m().heap_alloc(1000)), first);
}

TEST_F(Memory, DosMemoryInParagraphsBelowTheVgaWindow) {
    cfg.conventional_free = 0x1000;  // 256 paragraphs
    boot();
    uint16_t seg = 0, sel = 0, largest = 0;
    ASSERT_TRUE(m().dpmi_alloc_dos(25, seg, sel, largest));
    EXPECT_EQ(uint32_t(seg) * 16, 0xA0000u - 0x1000);
    EXPECT_EQ(largest, 231);
    uint16_t seg2 = 0, sel2 = 0;
    ASSERT_TRUE(m().dpmi_alloc_dos(200, seg2, sel2, largest));
    EXPECT_EQ(seg2, seg + 25);
    EXPECT_NE(sel2, sel);
    EXPECT_FALSE(m().dpmi_alloc_dos(32, seg, sel, largest));
    EXPECT_EQ(largest, 31);
    EXPECT_EQ(m().conventional_in_use(), 225u * 16);
}

TEST_F(Memory, ConventionalMemoryMustLeaveRoomForDos) {
    cfg.conventional_free = 0xA0000;
    EXPECT_THROW(Machine{cfg}, std::invalid_argument);
}

}  // namespace
}  // namespace machine
