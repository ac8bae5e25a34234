// The Ctrl-Break and critical-error handlers, reached through DOS calls that
// the machine's fault plan and break key make fail or pause.
#include <vector>

#include "engine_fixture.h"

namespace {

using namespace vosk;
using vosk_test::EngineFixture;

constexpr const char* kFile = "DATA.BIN";

class BreakCrit : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        prepare();
    }
    void prepare() {
        std::vector<uint8_t> data(256);
        for (int i = 0; i < 256; ++i) data[i] = uint8_t(i);
        drive().write(kFile, data);
        handler(1, HAND_BREAK);
        handler(1, HAND_CRITICAL);
    }
    void fault(machine::FaultOp op, uint8_t code, bool to_pm = false) {
        machine::Fault f;
        f.op = op;
        f.name = kFile;
        f.code = code;
        f.count = 1;
        f.to_protected_mode = to_pm;
        m().add_fault(f);
    }
    uint8_t record() const { return critdata[crit_record]; }
    machine::InterruptCount crit_count() { return m().interrupt_counts()[0x24]; }
};

TEST_F(BreakCrit, CriticalErrorIsRecordedAndTheCallFailed) {
    const uint8_t kCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15};
    for (bool to_pm : {false, true}) {
        for (uint8_t code : kCodes) {
            SCOPED_TRACE(testing::Message() << "code " << int(code) << (to_pm ? " in pm" : " in rm"));
            boot({});
            prepare();
            const int h = dos_open(kFile, OPEN_READ);
            ASSERT_GE(h, 0);
            fault(machine::FaultOp::read, code, to_pm);
            const auto before = crit_count();

            uint8_t buf[16] = {};
            EXPECT_EQ(dos_read(h, buf, 16), -1);
            EXPECT_EQ(record(), code + 1);
            const auto after = crit_count();
            EXPECT_EQ(after.real_mode - before.real_mode, to_pm ? 0u : 1u);
            EXPECT_EQ(after.protected_mode - before.protected_mode, to_pm ? 1u : 0u);

            // The fault is gone: the same read now works, from where it was.
            critdata[crit_record] = 0;
            EXPECT_EQ(dos_read(h, buf, 16), 16);
            EXPECT_EQ(buf[15], 15);
            EXPECT_EQ(record(), 0);
            dos_close(h);
        }
    }
}

TEST_F(BreakCrit, WriteProtectedDiskOnWrite) {
    const int h = dos_open(kFile, OPEN_RDWR);
    ASSERT_GE(h, 0);
    fault(machine::FaultOp::write, 0);
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(dos_write(h, data, 4), -1);
    EXPECT_EQ(record(), 1);
    dos_close(h);
}

TEST_F(BreakCrit, LaterErrorOverwritesTheRecord) {
    const int h = dos_open(kFile, OPEN_READ);
    uint8_t buf[8];
    fault(machine::FaultOp::read, 2);
    dos_read(h, buf, 8);
    EXPECT_EQ(record(), 3);
    fault(machine::FaultOp::read, 9);
    dos_read(h, buf, 8);
    EXPECT_EQ(record(), 10);
    dos_close(h);
}

TEST_F(BreakCrit, CtrlBreakDuringADosCallChangesNothing) {
    const int h = dos_open(kFile, OPEN_READ);
    ASSERT_GE(h, 0);
    const auto before = m().interrupt_counts()[0x23];
    machine::Input in{};
    in.kind = machine::Input::Kind::ctrl_break;
    m().apply_input(in);

    uint8_t buf[32] = {};
    EXPECT_EQ(dos_read(h, buf, 32), 32);
    const auto after = m().interrupt_counts()[0x23];
    EXPECT_EQ((after.real_mode + after.protected_mode) - (before.real_mode + before.protected_mode), 1u);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(buf[i], i);
    EXPECT_EQ(dos_tell(h), 32);
    dos_close(h);
}

TEST_F(BreakCrit, WithoutTheHandlerCtrlBreakEndsTheProgram) {
    handler(0, HAND_CRITICAL);
    handler(0, HAND_BREAK);
    const int h = dos_open(kFile, OPEN_READ);
    machine::Input in{};
    in.kind = machine::Input::Kind::ctrl_break;
    m().apply_input(in);
    uint8_t buf[4];
    auto r = run_to_exit([&] { dos_read(h, buf, 4); });
    EXPECT_TRUE(r.exited);
}

TEST_F(BreakCrit, TwinsLeaveRegistersAsTheyWere) {
    IntFrame f;
    f.regs.eax = 0x12345678;
    f.regs.edi = 0x0000AB07;
    f.regs.ebx = 0xCAFE;
    f.cs = uint16_t(m().rm_vector(0x23).seg);
    const IntFrame before = f;
    rm_brkint(f);
    pm_brkint(f);
    EXPECT_EQ(f.regs.eax, before.regs.eax);
    EXPECT_EQ(f.regs.ebx, before.regs.ebx);
    EXPECT_EQ(f.regs.edi, before.regs.edi);

    // The critical-error twins answer "fail" in AL and touch nothing else.
    f.cs = uint16_t(m().rm_vector(0x24).seg);
    rm_critint(f);
    EXPECT_EQ(f.regs.eax, 0x12345603u);
    EXPECT_EQ(f.regs.edi, before.regs.edi);
    EXPECT_EQ(record(), 0x08);
}

}  // namespace
