// What the engine does at the ports and the DOS extender, read from the
// machine's trace: one end-of-interrupt for every interrupt its handlers
// take, none of theirs after the timer chains to the BIOS (which sends it);
// the installation's DPMI calls in their order and number; the test
// program's own fade-in after its picture is loaded.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using namespace vosk;
using machine::Machine;
using vosk_test::EngineFixture;
using vosk_test::TraceLog;

const std::string kEoi = "out 0020 20";

// A handler entered from outside any other, with what happened until its
// return, nested handlers included.
struct Span {
    std::string kind;    // "enter" (an IRQ) or "int"
    std::string vector;  // "08"
    int eois = 0;
    bool chained = false;      // the BIOS's user tick ran inside: the timer chained
    bool eoi_after_1c = true;  // every end-of-interrupt came after that tick
    size_t dac_writes = 0;     // data bytes to 3C9h
};

std::vector<Span> outer_spans(const TraceLog& t) {
    std::vector<Span> spans;
    int depth = 0;
    for (const TraceLog::Words& w : t.lines) {
        if (w.size() < 3) continue;
        const std::string& kind = w[2];
        if (kind == "enter" || kind == "int") {
            if (depth++ == 0) spans.push_back({kind, w.at(3)});
            else if (kind == "int" && w.at(3) == "1C") spans.back().chained = true;
        } else if (kind == "iret") {
            --depth;
        } else if (depth > 0 && TraceLog::event(w) == kEoi) {
            ++spans.back().eois;
            if (!spans.back().chained) spans.back().eoi_after_1c = false;
        } else if (depth > 0 && kind == "out" && w.at(3) == "03C9") {
            ++spans.back().dac_writes;
        }
    }
    return spans;
}

class PortRules : public EngineFixture {};

// After start-up, 300 frames and keys of one and of two bytes: every timer
// interrupt ends with one end-of-interrupt; those that chain leave it to the
// BIOS, once per 65536 timer clocks (one BIOS tick); every keyboard byte
// has its own.
TEST_F(PortRules, OneEndOfInterruptPerInterruptAndNoneOfItsOwnAfterChaining) {
    ASSERT_EQ(setup(), 0);
    TraceLog& t = trace(machine::kTracePorts | machine::kTraceIrq | machine::kTraceInt);
    const uint32_t bios0 = m().bios_ticks();
    run_frames(300);
    const std::vector<uint8_t> keys = {0x1E, 0x9E, 0xE0, 0x48, 0xE0, 0xC8, 0x01, 0x81};
    feed(keys);
    const uint32_t bios_ticks = m().bios_ticks() - bios0;

    int timer = 0, chained = 0, keyboard = 0;
    for (const Span& s : outer_spans(t)) {
        if (s.kind != "enter") continue;
        SCOPED_TRACE(s.vector + (s.chained ? " chained" : ""));
        EXPECT_EQ(s.eois, 1);
        if (s.vector == "08") {
            ++timer;
            if (s.chained) {
                ++chained;
                EXPECT_TRUE(s.eoi_after_1c) << "the handler's own end-of-interrupt before the BIOS's";
            }
        } else if (s.vector == "09") {
            ++keyboard;
        }
    }
    EXPECT_GT(timer, 300);
    EXPECT_EQ(uint32_t(chained), bios_ticks);
    EXPECT_GE(chained, 60);  // about 4.3 s of frames at 18.2 ticks a second
    EXPECT_EQ(keyboard, int(keys.size()));
}

// DOS raises 23h and 24h in the middle of a call: each handler, in either
// mode, sends its one end-of-interrupt.
TEST_F(PortRules, BreakAndCriticalErrorHandlersSendTheirEndOfInterrupt) {
    for (bool to_pm : {false, true}) {
        SCOPED_TRACE(to_pm ? "protected mode" : "real mode");
        boot({});
        std::vector<uint8_t> data(64, 7);
        drive().write("DATA.BIN", data);
        handler(1, HAND_BREAK);
        handler(1, HAND_CRITICAL);
        TraceLog& t = trace(machine::kTracePorts | machine::kTraceInt);
        const int h = dos_open("DATA.BIN", OPEN_READ);
        ASSERT_GE(h, 0);
        machine::Fault f;
        f.op = machine::FaultOp::read;
        f.name = "DATA.BIN";
        f.code = 2;
        f.count = 1;
        f.to_protected_mode = to_pm;
        m().add_fault(f);
        uint8_t buf[16];
        EXPECT_EQ(dos_read(h, buf, 16), -1);
        machine::Input in{};
        in.kind = machine::Input::Kind::ctrl_break;
        in.to_protected_mode = to_pm;
        m().apply_input(in);
        EXPECT_EQ(dos_read(h, buf, 16), 16);
        dos_close(h);

        std::vector<std::string> seen;
        for (const Span& s : outer_spans(t)) {
            if (s.kind != "int" || (s.vector != "23" && s.vector != "24")) continue;
            seen.push_back(s.vector);
            EXPECT_EQ(s.eois, 1) << "int " << s.vector;
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"24", "23"}));
    }
}

// Each installation reads both vectors, takes its block of conventional
// memory, copies the block there and only then points the vectors at it:
// five extender calls in this order, and when the real-mode vector is set
// the copy holds the block's code.
TEST_F(PortRules, EachInstallationMakesItsExtenderCallsInOrder) {
    for (int hand : {HAND_BREAK, HAND_CRITICAL, HAND_KEYBOARD, HAND_TIMER}) {
        SCOPED_TRACE(hand);
        const handler_data& h = handlers[hand];
        const uint32_t len = uint32_t(h.rmhand_end - h.rmhand_start);
        TraceLog& t = trace(machine::kTraceDos);
        std::vector<uint8_t> conventional;  // as it was at the last DPMI 0201h
        bool allocated = false;
        t.on_line = [&](const TraceLog::Words& w) {
            const std::string e = TraceLog::event(w);
            if (e.starts_with("dpmi 0100")) allocated = true;
            if (allocated && e == "extender 31") {
                const uint8_t* mem = m().ptr(0, 0xA0000);
                conventional.assign(mem, mem + 0xA0000);
            }
        };
        handler(1, hand);
        t.on_line = nullptr;

        std::vector<std::string> calls;
        for (const TraceLog::Words& w : t.lines) calls.push_back(TraceLog::event(w));
        const std::vector<std::string> expected = {
            "extender 21", "extender 31", "dpmi 0100 " + std::to_string((len + 15) / 16), "extender 21", "extender 31"};
        EXPECT_EQ(calls, expected);

        const machine::FarPtr rm = m().rm_vector(uint8_t(h.vector));
        const uint32_t copy = uint32_t(rm.seg) * 16 + rm.off - h.datasize;
        ASSERT_EQ(conventional.size(), 0xA0000u);
        ASSERT_LE(copy + len, 0xA0000u);
        // The code part: the data part may change as soon as a handler runs.
        EXPECT_TRUE(std::equal(h.rmhand_start + h.datasize, h.rmhand_end, conventional.begin() + copy + h.datasize))
            << "the real-mode vector was set before the block was copied";
    }
}

// The test program fades in to the game palette once its picture is in
// memory: after the picture file is closed the timer handler writes the
// whole palette to the DAC.
TEST_F(PortRules, TheTestProgramFadesInAfterLoadingItsPicture) {
    std::vector<uint8_t> picture(TEXTURE_BYTES, 9);
    drive().write("datas/testmap.bpp", picture);
    ASSERT_EQ(setup(), 0);
    TraceLog& t = trace(machine::kTracePorts | machine::kTraceIrq | machine::kTraceDos);
    at_frame(m().frames() + 200, [](Machine& mach) {
        machine::Input in{};
        in.kind = machine::Input::Kind::scan_bytes;
        in.bytes = {0x01};
        mach.apply_input(in);
    });
    const vosk_test::ExitResult r = run_to_exit([] { my_main(); });
    ASSERT_FALSE(r.exited) << r.out;

    // The DAC as the writes after the picture's close leave it, with the
    // entries they reach.
    std::vector<int> dac(768, -1);
    size_t index = 0;
    bool loaded = false, opened = false;
    int depth = 0;
    size_t outside_handler = 0;
    for (const TraceLog::Words& w : t.lines) {
        const std::string e = TraceLog::event(w);
        if (e.starts_with("dos 3D open") && e.find("testmap.bpp") != std::string::npos) opened = true;
        if (opened && e.starts_with("dos 3E close")) loaded = true;
        if (w[2] == "enter") ++depth;
        if (w[2] == "iret") --depth;
        if (!loaded || w[2] != "out") continue;
        if (w[3] == "03C8") index = std::stoul(w[4], nullptr, 16) * 3;
        if (w[3] != "03C9") continue;
        if (depth == 0) ++outside_handler;
        if (index < dac.size()) dac[index] = int(std::stoul(w[4], nullptr, 16));
        ++index;
    }
    ASSERT_TRUE(loaded);
    EXPECT_EQ(outside_handler, 0u) << "DAC writes of the main line";
    for (size_t i = 0; i < 768; ++i) ASSERT_EQ(dac[i], game_palette[i]) << "DAC byte " << i;
}

}  // namespace
