#include "machine/devices/pic.h"

#include <gtest/gtest.h>

#include "machine_test.h"

namespace machine {
namespace {

TEST(Pic, PriorityMaskAndEoi) {
    Pic p;
    p.reset();
    p.write(0x21, 0x00);  // everything unmasked
    p.raise(3);
    p.raise(1);
    EXPECT_EQ(p.pending(), 1);
    p.acknowledge(1);
    EXPECT_EQ(p.pending(), -1);  // 3 waits below 1 in service
    p.raise(0);
    EXPECT_EQ(p.pending(), 0);  // 0 is above 1: it nests
    p.acknowledge(0);
    EXPECT_EQ(p.isr(), 0x03);
    p.write(0x20, 0x20);  // non-specific EOI: the highest in service
    EXPECT_EQ(p.isr(), 0x02);
    p.write(0x20, 0x20);
    EXPECT_EQ(p.pending(), 3);
    p.write(0x21, 0x08);  // masked
    EXPECT_EQ(p.pending(), -1);
    EXPECT_EQ(p.read(0x21), 0x08);
}

TEST(Pic, SpecificEoiAndRegisterReads) {
    Pic p;
    p.reset();
    p.write(0x21, 0x00);
    p.raise(2);
    p.raise(5);
    EXPECT_EQ(p.read(0x20), 0x24);  // IRR by default
    p.acknowledge(2);
    p.write(0x20, 0x0B);  // OCW3: read ISR
    EXPECT_EQ(p.read(0x20), 0x04);
    p.write(0x20, 0x62);  // specific EOI of IRQ 2
    EXPECT_EQ(p.isr(), 0);
    p.write(0x20, 0x0A);  // back to IRR
    EXPECT_EQ(p.read(0x20), 0x20);
}

TEST(Pic, InitialisationSequenceDoesNotTouchTheMaskAfterwards) {
    Pic p;
    p.reset();
    p.write(0x20, 0x11);  // ICW1: cascade, ICW4 needed
    p.write(0x21, 0x08);  // ICW2
    p.write(0x21, 0x04);  // ICW3
    p.write(0x21, 0x01);  // ICW4
    EXPECT_EQ(p.imr(), 0x00);
    p.write(0x21, 0xFC);  // now OCW1
    EXPECT_EQ(p.imr(), 0xFC);
}

class PicMachine : public test::MachineTest {};

TEST_F(PicMachine, ForgottenEoiBlocksItsOwnAndLowerInterrupts) {
    m().set_pm_vector(0x08, m().pm_routine(test::recording_handler));
    m().set_pm_vector(0x09, m().pm_routine(test::recording_handler));
    test::probe.eoi = false;
    run_for(clocks(65536 * 3 + 100));
    EXPECT_EQ(test::probe.count(0x08), 1u);  // in service for good
    // Keyboard bytes come but IRQ 1 is below the stuck IRQ 0.
    Input key{};
    key.kind = Input::Kind::scan_bytes;
    key.bytes = {0x1E};
    m().apply_input(key);
    run_for(clocks(65536));
    EXPECT_EQ(test::probe.count(0x09), 0u);
    // One EOI releases both.
    test::probe.eoi = true;
    m().out(0x20, 0x20);
    m().boundary(1);
    EXPECT_EQ(test::probe.count(0x09) + test::probe.count(0x08), 3u);
}

}  // namespace
}  // namespace machine
