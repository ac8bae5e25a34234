// The engine's platform layer over the machine.
#include "vosk/platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine_fixture.h"

namespace machine {
namespace {

// A routine to take the place of a handler; never called here.
void routine(IntFrame&) {}

class Platform : public vosk_test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        vosk::rt_errno = 0;
    }
};

TEST_F(Platform, StringOperationsCopyAsTheInstructionsDoAndCostTime) {
    uint8_t* p = vosk::linear_ptr(0xA0000);
    for (int i = 0; i < 16; ++i) p[i] = uint8_t(i);
    // Upward overlap: each dword read is the one just written.
    vosk::rep_movsd(p + 4, p, 3);
    for (int i = 4; i < 16; ++i) EXPECT_EQ(p[i], i % 4) << i;
    vosk::rep_stosw(p, 0xBEEF, 3);
    EXPECT_EQ(p[4], 0xEF);
    EXPECT_EQ(p[5], 0xBE);
    EXPECT_EQ(p[6], 0x00 + 2 % 4);  // untouched beyond three words
    // 7 + 4 cycles a dword at 66 MHz in memory; video memory on the default
    // VLB card adds 8 clocks of the 33 MHz local bus a dword written, 20 a
    // dword read.
    uint8_t* ram = vosk::linear_ptr(0x100000);
    Time t0 = m().now();
    vosk::rep_stosd(ram, 0, 16128);
    EXPECT_NEAR(to_seconds(m().now() - t0), (7 + 4 * 16128) / 66e6, 1e-7);
    t0 = m().now();
    vosk::rep_stosd(p, 0, 16128);
    EXPECT_NEAR(to_seconds(m().now() - t0), (7 + 4 * 16128) / 66e6 + 16128 * 8 / 33e6, 1e-6);
    t0 = m().now();
    vosk::rep_movsd(ram, p, 1000);
    EXPECT_NEAR(to_seconds(m().now() - t0), (12 + 3 * 1000) / 66e6 + 1000 * 20 / 33e6, 1e-6);
    EXPECT_EQ(vosk::linear_addr(p + 3), 0xA0003u);
}

TEST_F(Platform, RealModeCodeMustHoldItsStub) {
    uint8_t code[4];
    EXPECT_THROW(vosk::make_rm_code(code, sizeof code, routine), MachineHalt);
}

TEST_F(Platform, VectorsAndDosMemory) {
    const FarPtr old = vosk::dos_getvect(0x09);
    const FarPtr mine = vosk::pm_code(routine);
    vosk::dos_setvect(0x09, mine);
    EXPECT_EQ(vosk::dos_getvect(0x09), mine);
    vosk::dos_setvect(0x09, old);
    uint16_t seg = 0;
    ASSERT_TRUE(vosk::dpmi_alloc_dos(3, seg));
    vosk::make_rm_code(vosk::linear_ptr(uint32_t(seg) * 16 + 16), 32, routine);
    vosk::dpmi_set_rm_vector(0x09, seg + 1, 0);
    uint16_t s = 0, o = 0xFFFF;
    vosk::dpmi_get_rm_vector(0x09, s, o);
    EXPECT_EQ(s, seg + 1);
    EXPECT_EQ(o, 0);
    EXPECT_EQ(m().interrupt_counts()[0x21].protected_mode, 4u);
    EXPECT_EQ(m().interrupt_counts()[0x31].protected_mode, 3u);
}

TEST_F(Platform, FileServicesAndTheRunTimeErrorNumber) {
    EXPECT_EQ(vosk::dos_open("MISSING.DAT", vosk::OPEN_READ), -1);
    EXPECT_EQ(vosk::rt_errno, 1);  // ENOENT
    EXPECT_EQ(vosk::dos_close(17), -1);
    EXPECT_EQ(vosk::rt_errno, 4);  // EBADF
    const int h = vosk::dos_creat("data.bin");
    ASSERT_EQ(h, 5);
    const char text[] = "0123456789";
    EXPECT_EQ(vosk::dos_write(h, text, 10), 10);
    EXPECT_EQ(vosk::dos_seek(h, 4), 4);
    EXPECT_EQ(vosk::dos_filelength(h), 10);
    EXPECT_EQ(vosk::dos_tell(h), 4);  // filelength goes back where it was
    char buf[8] = {};
    EXPECT_EQ(vosk::dos_read(h, buf, 8), 6);
    EXPECT_EQ(std::memcmp(buf, "456789", 6), 0);
    EXPECT_EQ(vosk::dos_close(h), 0);
    const vosk::DiskFree df = vosk::dos_getdiskfree(0);
    EXPECT_NE(df.sectors_per_cluster, 0xFFFF);
    EXPECT_EQ(vosk::dos_getdiskfree(9).sectors_per_cluster, 0xFFFF);
}

TEST_F(Platform, CriticalErrorFailedByTheDefaultHandlerIsAnIoError) {
    drive().write("PIC.BPP", "abcdefgh");
    Fault f;
    f.op = FaultOp::read;
    f.name = "pic.bpp";
    f.code = 2;
    m().add_fault(f);
    const int h = vosk::dos_open("PIC.BPP", vosk::OPEN_READ);
    ASSERT_GE(h, 5);
    char buf[8];
    EXPECT_EQ(vosk::dos_read(h, buf, 8), -1);
    EXPECT_EQ(vosk::rt_errno, 21);  // EIO
    EXPECT_EQ(m().interrupt_counts()[0x24].real_mode, 1u);
    EXPECT_EQ(vosk::dos_read(h, buf, 8), 8);  // the fault was for one attempt
}

TEST_F(Platform, ExitUnwindsWithTheStatus) {
    try {
        vosk::dos_exit(7);
        FAIL();
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.status, 7);
    }
}

}  // namespace
}  // namespace machine
