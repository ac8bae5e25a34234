// The video BIOS: mode sets from the register tables, the mode query, the
// state information and the save and restore of the video state.
#include <gtest/gtest.h>

#include <vector>

#include "machine/firmware/bios.h"
#include "machine_test.h"

namespace machine {
namespace {

using test::set_mode;

class VideoBios : public test::MachineTest {
protected:
    Regs call(uint32_t eax, uint32_t ebx = 0, uint32_t ecx = 0, void* buf = nullptr) {
        Regs r;
        r.eax = eax;
        r.ebx = ebx;
        r.ecx = ecx;
        r.buf = buf;
        m().int86(0x10, r);
        return r;
    }
    std::vector<uint8_t> dac() { return m().state().dac; }
    std::vector<uint8_t> bios_video_data() {
        std::vector<uint8_t> v(m().ptr(0x449), m().ptr(0x449) + 0x1E);
        v.insert(v.end(), m().ptr(0x484), m().ptr(0x484) + 7);
        return v;
    }
};

TEST_F(VideoBios, Mode13hLoadsItsRegistersPaletteAndData) {
    uint8_t* vram = m().ptr(0xA0000, 0x10000);
    vram[100] = 9;
    set_mode(m(), 0x13);
    const State s = m().state();
    EXPECT_EQ(s.video_mode, 0x13);
    EXPECT_EQ(s.video_registers[0], 0x63);         // misc
    EXPECT_EQ(s.video_registers[1 + 4], 0x0E);     // sequencer 04h: chain-4
    EXPECT_EQ(s.video_registers[6 + 0x09], 0x41);  // CRTC 09h: two lines a row
    EXPECT_EQ(s.video_registers[6 + 0x11], 0x8E);  // protection on
    EXPECT_EQ(vram[100], 0);                       // cleared
    const auto d = s.dac;
    auto colour = [&](int i) { return std::vector<uint8_t>(d.begin() + i * 3, d.begin() + i * 3 + 3); };
    EXPECT_EQ(colour(1), (std::vector<uint8_t>{0, 0, 42}));
    EXPECT_EQ(colour(31), (std::vector<uint8_t>{63, 63, 63}));
    EXPECT_EQ(colour(32), (std::vector<uint8_t>{0, 0, 63}));    // blue
    EXPECT_EQ(colour(40), (std::vector<uint8_t>{63, 0, 0}));    // red
    EXPECT_EQ(colour(42), (std::vector<uint8_t>{63, 31, 0}));   // towards yellow
    EXPECT_EQ(colour(44), (std::vector<uint8_t>{63, 63, 0}));   // yellow
    EXPECT_EQ(colour(48), (std::vector<uint8_t>{0, 63, 0}));    // green
    EXPECT_EQ(colour(56), (std::vector<uint8_t>{31, 31, 63}));  // paler blue block
    EXPECT_EQ(colour(104), (std::vector<uint8_t>{0, 0, 28}));   // darker blue block
    EXPECT_EQ(colour(248), (std::vector<uint8_t>{0, 0, 0}));
    const Regs q = call(0x0F00);
    EXPECT_EQ(q.al(), 0x13);
    EXPECT_EQ(q.ah(), 40);
    EXPECT_EQ(q.bh(), 0);
}

TEST_F(VideoBios, TextModeHasTheEgaPaletteAndClearsWithBlanks) {
    set_mode(m(), 0x13);
    set_mode(m(), 0x03);
    const auto d = dac();
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 0x14 * 3, d.begin() + 0x14 * 3 + 3), (std::vector<uint8_t>{42, 21, 0}));
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 0x38 * 3, d.begin() + 0x38 * 3 + 3), (std::vector<uint8_t>{21, 21, 21}));
    EXPECT_EQ(m().ptr(0xB8000)[0], 0x20);
    EXPECT_EQ(m().ptr(0xB8000)[1], 0x07);
    const Regs q = call(0x0F00);
    EXPECT_EQ(q.al(), 0x03);
    EXPECT_EQ(q.ah(), 80);
}

TEST_F(VideoBios, KeepMemoryBitAndUnknownModes) {
    set_mode(m(), 0x13);
    m().ptr(0xA0000)[5] = 3;
    set_mode(m(), 0x93);
    EXPECT_EQ(m().ptr(0xA0000)[5], 3);
    EXPECT_EQ(call(0x0F00).al(), 0x93);
    const State before = m().state();
    set_mode(m(), 0x12);  // not offered by this adapter
    EXPECT_EQ(m().state().video_registers, before.video_registers);
    EXPECT_EQ(m().state().video_mode, 0x13);
}

TEST_F(VideoBios, StateInformationPointsAtTheFunctionalityTable) {
    set_mode(m(), 0x13);
    uint8_t info[64];
    std::fill(std::begin(info), std::end(info), 0xAA);
    const Regs r = call(0x1B00, 0, 0, info);
    EXPECT_EQ(r.al(), 0x1B);
    EXPECT_EQ(info[0x04], 0x13);
    EXPECT_EQ(info[0x05] | info[0x06] << 8, 40);
    EXPECT_EQ(info[0x27] | info[0x28] << 8, 256);
    EXPECT_EQ(info[0x25], 0x08);
    const uint32_t table = (info[2] | info[3] << 8) * 16u + (info[0] | info[1] << 8);
    EXPECT_GE(table, 0xC0000u);
    EXPECT_EQ(m().ptr(table)[2] & 0x08, 0x08);     // mode 13h supported
    EXPECT_EQ(m().ptr(table)[0x0B] & 0x02, 0x02);  // state save and restore
}

TEST_F(VideoBios, SavedStateReallyComesBack) {
    const Regs size = call(0x1C00, 0, 7);
    EXPECT_EQ(size.al(), 0x1C);
    ASSERT_GT(size.bx(), 0);
    std::vector<uint8_t> buf(size.bx() * 64u);
    const State text = m().state();
    const auto text_data = bios_video_data();
    call(0x1C01, 0, 7, buf.data());

    set_mode(m(), 0x13);
    test::ext_screen(m());
    m().out(0x3C8, 0);
    m().out(0x3C9, 33);
    ASSERT_NE(m().state().video_registers, text.video_registers);

    test::RetraceLog log;
    m().set_frame_listener(&log);
    call(0x1C02, 0, 7, buf.data());
    EXPECT_EQ(log.mode_changes, 1);
    const State back = m().state();
    EXPECT_EQ(back.video_registers, text.video_registers);
    EXPECT_EQ(back.dac, text.dac);
    EXPECT_EQ(back.video_mode, 0x03);
    EXPECT_EQ(bios_video_data(), text_data);
    // The timing follows the restored registers.
    log.retraces.clear();
    while (log.retraces.size() < 3) m().relax();
    EXPECT_NEAR((log.retraces[2] - log.retraces[1]) / 65536.0, test::frame_clocks(449, 900, 28322000), 1.0);
}

TEST_F(VideoBios, RestoreTakesOnlyTheGroupsAskedFor) {
    std::vector<uint8_t> buf(call(0x1C00, 0, 7).bx() * 64u);
    const State text = m().state();
    call(0x1C01, 0, 7, buf.data());
    set_mode(m(), 0x13);
    const State graphics = m().state();
    call(0x1C02, 0, 4, buf.data());  // the DAC alone
    EXPECT_EQ(m().state().dac, text.dac);
    EXPECT_EQ(m().state().video_registers, graphics.video_registers);
    EXPECT_EQ(m().state().video_mode, 0x13);
    // A buffer that holds no saved state changes nothing.
    std::vector<uint8_t> junk(buf.size(), 0x5A);
    call(0x1C02, 0, 7, junk.data());
    EXPECT_EQ(m().state().video_registers, graphics.video_registers);
}

void twin(IntFrame& f) {
    test::probe.record(f);
    test::probe.m->out(0x20, 0x20);
}

TEST_F(VideoBios, ModeSetTakesTimeInRealMode) {
    m().set_rm_vector(0x08, {rm_code(twin), 0});
    program_pit(0x34, 1193);  // 1 kHz
    const Time t0 = m().now();
    set_mode(m(), 0x13);
    EXPECT_GT(to_seconds(m().now() - t0), 0.005);  // 64 KB to clear on the bus
    EXPECT_GE(m().interrupt_counts()[0x08].real_mode, 5u);
    for (const auto& c : test::probe.calls) EXPECT_TRUE(c.real_mode);
}

}  // namespace
}  // namespace machine
