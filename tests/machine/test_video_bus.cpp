// What video memory and the VGA's ports cost on each card and bus, and how a
// string operation that crosses video memory's bounds is charged.
#include <gtest/gtest.h>

#include "machine_test.h"

namespace machine {
namespace {

struct BusCase {
    VideoBus bus;
    double cpu_mhz;
    double bus_mhz;            // ISA 8.33, VLB the 486's external clock
    double write[3], read[3];  // bus clocks a byte, word, dword (86Box's tables)
};

// clang-format off
const BusCase kBusCases[] = {
    {VideoBus::isa,      66, 8.33, {3, 3, 6}, {5, 5, 10}},   // ISA ET4000: a dword is two transfers
    {VideoBus::isa,      25, 8.33, {3, 3, 6}, {5, 5, 10}},   // the ISA clock is the board's, not the CPU's
    {VideoBus::vlb,      66, 33,   {4, 4, 8}, {10, 10, 20}}, // GD542x on a DX2-66: 33 MHz local bus
    {VideoBus::vlb,      25, 25,   {4, 4, 8}, {10, 10, 20}},
    {VideoBus::vlb,      50, 25,   {4, 4, 8}, {10, 10, 20}}, // DX2-50: 25 MHz local bus
    {VideoBus::vlb,      100, 100.0 / 3, {4, 4, 8}, {10, 10, 20}},
    {VideoBus::vlb,      400, 40,   {4, 4, 8}, {10, 10, 20}}, // never above 40 MHz
    {VideoBus::vlb_fast, 66, 33,   {4, 4, 4}, {10, 10, 10}}, // ET4000/W32
};
// clang-format on

// Interrupts off: nothing but the operation measured passes time.
class VideoBusCrossing : public test::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        m().disable_interrupts();
    }
    uint8_t* at(uint32_t linear) { return m().ptr(linear, 0x1000); }
    template <class F>
    double time(F f) {
        const Time t0 = m().now();
        f();
        return to_seconds(m().now() - t0);
    }
};

class VideoBusCost : public VideoBusCrossing, public ::testing::WithParamInterface<BusCase> {
protected:
    void SetUp() override {
        cfg.video_bus = GetParam().bus;
        cfg.cpu_mhz = GetParam().cpu_mhz;
        VideoBusCrossing::SetUp();
    }
};

TEST_P(VideoBusCost, StringOperationsPayTheCardsClocksPerWidth) {
    const BusCase c = GetParam();
    const double cycle = 1 / (c.cpu_mhz * 1e6), clock = 1 / (c.bus_mhz * 1e6);
    for (unsigned w = 0; w < 3; ++w) {
        const unsigned size = 1u << w;
        SCOPED_TRACE(size);
        const uint32_t n = 1000;
        EXPECT_NEAR(time([&] { m().rep_stos(at(0xA0000), 0, n, size); }),
                    (7 + 4.0 * n) * cycle + n * c.write[w] * clock, 1e-7);
        EXPECT_NEAR(time([&] { m().rep_movs(at(0x100000), at(0xA0000), n, size); }),
                    (12 + 3.0 * n) * cycle + n * c.read[w] * clock, 1e-7);
        EXPECT_NEAR(time([&] { m().rep_movs(at(0xA8000), at(0xA0000), n, size); }),
                    (12 + 3.0 * n) * cycle + n * (c.read[w] + c.write[w]) * clock, 1e-7);
    }
    // Byte stores the program charges itself.
    EXPECT_NEAR(time([&] { m().work(100, at(0xA0000), 50); }), 100 * cycle + 50 * c.write[0] * clock, 1e-7);
    EXPECT_NEAR(time([&] { m().work(100, at(0x100000), 50); }), 100 * cycle, 1e-7);
}

// The VGA's ports answer at the card's bus's cost (a byte access on the
// local bus; an ISA I/O cycle, 1 us, on ISA); the board's ports at 1 us.
TEST_P(VideoBusCost, PortsOfTheCardCostWhatItsBusTakes) {
    const BusCase c = GetParam();
    const double clock = 1 / (c.bus_mhz * 1e6);
    const bool isa = c.bus == VideoBus::isa;
    EXPECT_NEAR(time([&] { m().in(0x3DA); }), isa ? 1e-6 : c.read[0] * clock, 1e-8);
    EXPECT_NEAR(time([&] { m().out(0x3C8, 0); }), isa ? 1e-6 : c.write[0] * clock, 1e-8);
    EXPECT_NEAR(time([&] { m().in(0x61); }), 1e-6, 1e-8);
    EXPECT_NEAR(time([&] { m().out(0x80, 0); }), 1e-6, 1e-8);
}

INSTANTIATE_TEST_SUITE_P(Cards, VideoBusCost, ::testing::ValuesIn(kBusCases));

// A run that starts in RAM and runs into video memory, or leaves it, pays
// each part where it lies; a copy's part ends where either pointer crosses.
TEST_F(VideoBusCrossing, CrossingRunsArePaidPartByPart) {
    const double cycle = 1 / 66e6, write = 4 / 33e6, read = 10 / 33e6, dword_write = 8 / 33e6;
    EXPECT_NEAR(time([&] { m().rep_stos(at(0x9FF00), 0, 512, 1); }), (7 + 4 * 512) * cycle + 256 * write, 1e-8);
    EXPECT_NEAR(time([&] { m().rep_stos(at(0xBFF00), 0, 128, 4); }), (7 + 4 * 128) * cycle + 64 * dword_write, 1e-8);
    EXPECT_NEAR(time([&] { m().rep_movs(at(0x100000), at(0x9FF80), 256, 1); }), (12 + 3 * 256) * cycle + 128 * read,
                1e-8);
    // Source in video memory up to its end, destination running into it.
    EXPECT_NEAR(time([&] { m().rep_movs(at(0x9FFC0), at(0xBFF80), 256, 1); }),
                (12 + 3 * 256) * cycle + 128 * read + 192 * write, 1e-8);
}

}  // namespace
}  // namespace machine
