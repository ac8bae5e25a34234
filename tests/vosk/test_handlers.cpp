// The handler table: installation and removal in both processor modes.
#include <cstring>

#include "engine_fixture.h"

namespace {

using namespace vosk;
using machine::FarPtr;
using vosk_test::EngineFixture;

struct Entry {
    int number;
    uint8_t vector;
    uint8_t** data;
    uint16_t datasize;
    uint32_t paragraphs;
    IntRoutine pm;
    const char* name;
};

const Entry kEntries[] = {
    {HAND_BREAK, 0x23, &brkdata, 0, 1, pm_brkint, "Ctrl-Break"},
    {HAND_CRITICAL, 0x24, &critdata, 16, 3, pm_critint, "critical error"},
    {HAND_KEYBOARD, 0x09, &keydata, 208, 25, pm_keyint, "keyboard"},
    {HAND_TIMER, 0x08, &toddata, 3936, 268, pm_todint, "timer"},
};

class Handlers : public EngineFixture {};

TEST_F(Handlers, EachBlockIsCopiedBelow1MBAndBothVectorsPointAtIt) {
    for (const Entry& e : kEntries) {
        SCOPED_TRACE(e.name);
        const uint32_t before = m().conventional_in_use();
        handler(1, e.number);
        EXPECT_EQ(handlers[e.number].done, 1);
        EXPECT_EQ(m().conventional_in_use() - before, e.paragraphs * 16);

        ASSERT_NE(*e.data, nullptr);
        const uint32_t copy = linear_addr(*e.data);
        EXPECT_EQ(copy % 16, 0u);
        EXPECT_LT(copy + e.paragraphs * 16, 0xA0000u);
        // The twin's entry is the copy's code part, at offset 0 of its segment.
        EXPECT_EQ(m().rm_vector(e.vector), (FarPtr{uint16_t((copy + e.datasize) / 16), 0}));
        EXPECT_EQ(m().pm_vector(e.vector), pm_code(e.pm));
        EXPECT_EQ(0, std::memcmp(*e.data, handlers[e.number].rmhand_start, e.paragraphs * 16));
    }
    // The break block has no data part: its real-mode entry is its first byte.
    EXPECT_EQ(m().rm_vector(0x23).seg * 16u, linear_addr(brkdata));
}

TEST_F(Handlers, RemovalGivesBothVectorsBackAndKeepsTheCopy) {
    for (const Entry& e : kEntries) handler(1, e.number);
    uint8_t* copies[4];
    for (int i = 0; i < 4; ++i) copies[i] = *kEntries[i].data;

    for (int n : {HAND_TIMER, HAND_KEYBOARD, HAND_CRITICAL, HAND_BREAK}) handler(0, n);

    const machine::State now = m().state();
    EXPECT_EQ(now.pm_vectors, m().boot_state().pm_vectors);
    EXPECT_EQ(now.rm_vectors, m().boot_state().rm_vectors);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(kEntries[i].name);
        EXPECT_EQ(handlers[kEntries[i].number].done, 0);
        EXPECT_EQ(*kEntries[i].data, copies[i]);
    }
}

TEST_F(Handlers, InstallingTwiceAndRemovingFirstDoNothing) {
    handler(0, HAND_TIMER);
    handler(0, HAND_KEYBOARD);
    EXPECT_EQ(toddata, nullptr);
    EXPECT_EQ(m().state().pm_vectors, m().boot_state().pm_vectors);
    EXPECT_EQ(m().state().rm_vectors, m().boot_state().rm_vectors);

    handler(1, HAND_TIMER);
    uint8_t* first = toddata;
    const uint32_t taken = m().conventional_in_use();
    const machine::State installed = m().state();
    handler(1, HAND_TIMER);
    EXPECT_EQ(toddata, first);
    EXPECT_EQ(m().conventional_in_use(), taken);
    EXPECT_EQ(m().state().rm_vectors, installed.rm_vectors);
    EXPECT_EQ(m().state().pm_vectors, installed.pm_vectors);
    // Removal still gives back the vectors found at the first installation,
    // not the handler's own.
    handler(0, HAND_TIMER);
    EXPECT_EQ(m().pm_vector(0x08), m().boot_state().pm_vectors[0x08]);
    EXPECT_EQ(m().rm_vector(0x08), m().boot_state().rm_vectors[0x08]);
}

TEST_F(Handlers, NumbersOutsideTheTableAreIgnored) {
    const uint32_t before = m().conventional_in_use();
    handler(1, 4);
    handler(1, -1);
    handler(0, 7);
    EXPECT_EQ(m().conventional_in_use(), before);
    EXPECT_EQ(m().state().pm_vectors, m().boot_state().pm_vectors);
}

TEST_F(Handlers, TheTimerHookSeesThePreviousVectors) {
    handler(1, HAND_TIMER);
    const FarPtr pm = m().boot_state().pm_vectors[0x08];
    const FarPtr rm = m().boot_state().rm_vectors[0x08];
    EXPECT_EQ(rd16(toddata, old_rm_off), rm.off);
    EXPECT_EQ(rd16(toddata, old_rm_seg), rm.seg);
    EXPECT_EQ(rd32(toddata, old_pm_off), pm.off);
    EXPECT_EQ(rd16(toddata, old_pm_sel), pm.seg);
    EXPECT_EQ(rd16(toddata, tod_size), 1);
    EXPECT_EQ(rd16(toddata, tod_list), 1);
    // Started at the BIOS rate: a reload of 0 is the full 65536 clocks.
    EXPECT_EQ(m().state().pit_count, 65536u);
}

}  // namespace
