// The keyboard controller's byte queue and IRQ 1, the BIOS keyboard
// handler's buffer and int 16h.
#include <gtest/gtest.h>

#include <thread>

#include "machine/firmware/bios.h"
#include "machine/devices/keyboard.h"
#include "machine_test.h"

namespace machine {
namespace {

using test::probe;

Input bytes(std::vector<uint8_t> b) {
    Input in{};
    in.kind = Input::Kind::scan_bytes;
    in.bytes = std::move(b);
    return in;
}

std::vector<uint8_t> g_read;
void reading_handler(IntFrame& f) {
    probe.record(f);
    g_read.push_back(probe.m->in(0x60));
    probe.m->out(0x20, 0x20);
}

class Keyboard : public test::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        g_read.clear();
    }
    Regs int16(uint8_t ah) {
        Regs r;
        r.set_ah(ah);
        m().int86(0x16, r);
        return r;
    }
};

TEST_F(Keyboard, OneByteAtATimeWithAnIrqEachAboutAMillisecondApart) {
    m().set_pm_vector(0x09, m().pm_routine(reading_handler));
    m().apply_input(bytes({0xE0, 0x48, 0xE0, 0xC8}));
    run_for(clocks(kPitHz / 50));
    EXPECT_EQ(g_read, (std::vector<uint8_t>{0xE0, 0x48, 0xE0, 0xC8}));
    ASSERT_EQ(probe.count(0x09), 4u);
    for (size_t i = 1; i < 4; ++i) {
        const Time gap = probe.calls[i].time - probe.calls[i - 1].time;
        EXPECT_GE(gap, KeyboardController::spacing());
        EXPECT_LT(gap, KeyboardController::spacing() + clocks(10));
    }
}

TEST_F(Keyboard, NextByteWaitsUntilTheBufferIsRead) {
    m().set_pm_vector(0x09, m().pm_routine(test::recording_handler));  // never reads 60h
    m().apply_input(bytes({0x1E, 0x9E}));
    run_for(clocks(kPitHz / 20));
    EXPECT_EQ(probe.count(0x09), 1u);
    EXPECT_EQ(m().in(0x64) & 1, 1);
    EXPECT_EQ(m().in(0x60), 0x1E);
    EXPECT_EQ(m().in(0x64) & 1, 0);
    run_for(clocks(kPitHz / 20));
    EXPECT_EQ(probe.count(0x09), 2u);
    EXPECT_EQ(m().in(0x60), 0x9E);
}

TEST_F(Keyboard, BiosHandlerFillsTheBufferThatInt16Reads) {
    EXPECT_TRUE(int16(0x01).zf);
    m().apply_input(bytes({0x1E, 0x9E, 0x2A, 0x1E, 0x9E, 0xAA, 0xE0, 0x48, 0xE0, 0xC8}));
    run_for(clocks(kPitHz / 50));
    Regs peek = int16(0x11);
    EXPECT_FALSE(peek.zf);
    EXPECT_EQ(peek.ax(), 0x1E61);  // 'a'
    EXPECT_EQ(int16(0x10).ax(), 0x1E61);
    EXPECT_EQ(int16(0x10).ax(), 0x1E41);  // shifted 'A'
    EXPECT_EQ(int16(0x01).ax(), 0x4800);  // grey up arrow, as 01h shows it
    EXPECT_EQ(int16(0x10).ax(), 0x48E0);  // and as 10h gives it
    EXPECT_TRUE(int16(0x01).zf);
    EXPECT_EQ(int16(0x02).al() & 0x03, 0);  // shift released
}

TEST_F(Keyboard, BufferHoldsFifteenKeys) {
    std::vector<uint8_t> b;
    for (int i = 0; i < 20; ++i) {
        b.push_back(0x10);
        b.push_back(0x90);
    }
    m().apply_input(bytes(b));
    run_for(clocks(kPitHz / 10));
    int keys = 0;
    while (!int16(0x01).zf) {
        int16(0x00);
        ++keys;
    }
    EXPECT_EQ(keys, 15);
}

TEST_F(Keyboard, ReadingWaitsForAKeyToArrive) {
    m().apply_input(bytes({0x15, 0x95}));  // still on the line
    const Time t0 = m().now();
    EXPECT_EQ(int16(0x00).ax(), 0x1579);  // 'y'
    EXPECT_GE(m().now() - t0, KeyboardController::spacing() / 2);
    EXPECT_FALSE(m().real_mode());
}

// Posted input waits for the next device event (here within a frame of
// mode 3), so that taking it leaves the machine's timeline alone.
TEST_F(Keyboard, PostedInputIsTakenAtTheNextDeviceEvent) {
    m().set_pm_vector(0x09, m().pm_routine(reading_handler));
    std::thread other([&] { m().post_input(bytes({0x01})); });
    other.join();
    run_for(clocks(kPitHz / 35));
    EXPECT_EQ(g_read, (std::vector<uint8_t>{0x01}));
}

// The controller's own commands and the keyboard's answers, polled at 64h
// with interrupts off, as a BIOS's set-up does.
class KeyboardCommands : public Keyboard {
protected:
    void SetUp() override {
        Keyboard::SetUp();
        m().disable_interrupts();
    }
    // Every byte that reaches the output buffer within 20 ms.
    std::vector<uint8_t> answers() {
        std::vector<uint8_t> got;
        const Time end = m().now() + clocks(kPitHz / 50);
        while (m().now() < end)
            if (m().in(0x64) & 1) got.push_back(m().in(0x60));
        return got;
    }
    std::vector<uint8_t> command(uint8_t c) {
        m().out(0x64, c);
        return answers();
    }
    std::vector<uint8_t> to_keyboard(uint8_t b) {
        m().out(0x60, b);
        return answers();
    }
};

using Bytes = std::vector<uint8_t>;

TEST_F(KeyboardCommands, ControllerCommands) {
    EXPECT_EQ(command(0x20), Bytes{0x45});  // translate, system flag, IRQ 1
    EXPECT_EQ(command(0xAA), Bytes{0x55});
    EXPECT_EQ(command(0xAB), Bytes{0x00});
    EXPECT_EQ(m().in(0x64) & 0x0C, 0x0C);  // system flag; the last write was a command
    m().out(0x64, 0x60);
    m().out(0x60, 0x44);  // IRQ 1 off
    EXPECT_EQ(command(0x20), Bytes{0x44});
    m().out(0x64, 0xD2);
    m().out(0x60, 0x9C);
    EXPECT_EQ(answers(), Bytes{0x9C});
}

// The AT controller's port commands answer with a byte (86Box kbc_at.c:
// C0h the input port, D0h the output port, E0h the test inputs); D1h's
// data byte is the output port's, not the keyboard's.
TEST_F(KeyboardCommands, PortCommandsAnswerAsAnAtControllerDoes) {
    EXPECT_EQ(command(0xC0), Bytes{0xBF});  // unlocked, colour display
    EXPECT_EQ(command(0xD0), Bytes{0xDF});  // A20 on, reset released
    EXPECT_EQ(command(0xE0), Bytes{0x00});
    m().out(0x64, 0xD1);
    m().out(0x60, 0xDD);             // A20 off
    EXPECT_TRUE(answers().empty());  // no FEh from the keyboard, no IRQ 1
    EXPECT_EQ(command(0xD0), Bytes{0xDD});
    command(0xAD);
    EXPECT_EQ(command(0xD0), Bytes{0x9D});  // the keyboard's clock held low
    command(0xAE);
    EXPECT_EQ(to_keyboard(0xEE), Bytes{0xEE});  // the keyboard still answers
}

// Self test (86Box kbc_at.c, AT controller): 55h, and the command byte
// starts afresh at 10h, keyboard interface off; the system flag is set.
TEST_F(KeyboardCommands, SelfTestResetsTheCommandByte) {
    EXPECT_EQ(command(0xAA), Bytes{0x55});
    EXPECT_EQ(command(0x20), Bytes{0x10});
    EXPECT_EQ(m().in(0x64) & 0x04, 0x04);
    m().apply_input(bytes({0x1E, 0x9E}));
    EXPECT_TRUE(answers().empty());  // held while the interface is off
    EXPECT_EQ(command(0xAE), (Bytes{0x1E, 0x9E}));
}

// F0h 00h: FAh for the command, FAh for its argument, then the scan set
// (86Box kbc_at_dev.c, DOSBox Staging keyboard.cpp): 02h, or 41h through the
// controller's translation.
TEST_F(KeyboardCommands, ScanSetQueryAnswersTheSet) {
    EXPECT_EQ(to_keyboard(0xF0), Bytes{0xFA});
    EXPECT_EQ(to_keyboard(0x00), (Bytes{0xFA, 0x41}));
    m().out(0x64, 0x60);
    m().out(0x60, 0x05);  // no translation
    to_keyboard(0xF0);
    EXPECT_EQ(to_keyboard(0x00), (Bytes{0xFA, 0x02}));
}

TEST_F(KeyboardCommands, KeyboardAnswers) {
    EXPECT_EQ(to_keyboard(0xEE), Bytes{0xEE});
    EXPECT_EQ(to_keyboard(0xF2), (Bytes{0xFA, 0xAB, 0x41}));  // translated
    EXPECT_EQ(to_keyboard(0xED), Bytes{0xFA});
    EXPECT_EQ(to_keyboard(0x07), Bytes{0xFA});  // the LEDs
    EXPECT_EQ(to_keyboard(0xFE), Bytes{0xFA});  // resend the last byte
    EXPECT_EQ(to_keyboard(0xFF), (Bytes{0xFA, 0xAA}));
    EXPECT_EQ(to_keyboard(0x12), Bytes{0xFE});  // not a command
    m().out(0x64, 0x60);
    m().out(0x60, 0x05);  // no translation
    EXPECT_EQ(to_keyboard(0xF2), (Bytes{0xFA, 0xAB, 0x83}));
}

TEST_F(KeyboardCommands, DisablingHoldsKeysAndScanningOffDropsThem) {
    EXPECT_TRUE(command(0xAD).empty());
    m().apply_input(bytes({0x1E, 0x9E}));
    EXPECT_TRUE(answers().empty());  // held by the keyboard
    EXPECT_EQ(command(0xAE), (Bytes{0x1E, 0x9E}));
    // Answers go ahead of the keys the keyboard still holds.
    m().apply_input(bytes({0x1F, 0x9F}));
    m().out(0x60, 0xEE);
    EXPECT_EQ(answers(), (Bytes{0xEE, 0x1F, 0x9F}));
    EXPECT_EQ(to_keyboard(0xF5), Bytes{0xFA});  // scanning off
    m().apply_input(bytes({0x20, 0xA0}));
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(to_keyboard(0xF4), Bytes{0xFA});
    m().apply_input(bytes({0x20}));
    EXPECT_EQ(answers(), Bytes{0x20});
}

TEST_F(Keyboard, AnswersRaiseIrq1WhileTheCommandByteEnablesIt) {
    m().set_pm_vector(0x09, m().pm_routine(reading_handler));
    m().out(0x60, 0xEE);
    run_for(clocks(kPitHz / 100));
    EXPECT_EQ(g_read, std::vector<uint8_t>{0xEE});
    m().out(0x64, 0x60);
    m().out(0x60, 0x44);
    m().out(0x60, 0xEE);
    run_for(clocks(kPitHz / 100));
    EXPECT_EQ(g_read.size(), 1u);
    EXPECT_EQ(m().in(0x64) & 1, 1);  // there to be polled
}

// Listens to the input the machine takes, with the time it takes it.
struct InputLog : test::RetraceLog {
    std::vector<std::pair<Time, Input::Kind>> inputs;
    void input(Machine& m, const Input& in) override { inputs.push_back({m.now(), in.kind}); }
};

// A scheduled input (a replayed session) is taken at its very time, even
// in the middle of a pause, and the listener hears of it.
TEST_F(Keyboard, ScheduledInputIsTakenAtItsTime) {
    InputLog log;
    m().set_frame_listener(&log);
    m().set_pm_vector(0x09, m().pm_routine(reading_handler));
    const Time at = m().now() + clocks(5000) + 123;
    m().schedule_input(at, bytes({0x1C}));
    run_for(clocks(kPitHz / 35));
    ASSERT_EQ(log.inputs.size(), 1u);
    EXPECT_EQ(log.inputs[0].first, at);
    EXPECT_EQ(g_read, (std::vector<uint8_t>{0x1C}));
    m().set_frame_listener(nullptr);
}

// Posted input waits for the next device event instead of hurrying the
// clock: posted at two moments between the same two events, a key reaches
// the program at the same machine time.
TEST_F(Keyboard, PostedInputLeavesTheTimelineAlone) {
    auto irq_time = [&](Time after_retrace) {
        boot();
        g_read.clear();
        test::RetraceLog log;
        m().set_frame_listener(&log);
        m().set_pm_vector(0x09, m().pm_routine(reading_handler));
        while (log.retraces.empty()) m().relax();
        // Past the retrace's end, before the frame's end.
        const Time target = log.retraces[0] + after_retrace;
        while (m().now() < target) m().boundary(66);
        m().post_input(bytes({0x1C}));
        run_for(clocks(kPitHz / 35));
        m().set_frame_listener(nullptr);
        EXPECT_EQ(g_read, std::vector<uint8_t>{0x1C});
        return probe.calls.empty() ? Time(0) : probe.calls[0].time;
    };
    const Time early = irq_time(clocks(200)), late = irq_time(clocks(600));
    EXPECT_NE(early, Time(0));
    EXPECT_EQ(early, late);
}

}  // namespace
}  // namespace machine
