// The mouse through its driver, the joysticks measured on the game port,
// and the calibration screen with scripted sticks.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "machine/devices/gameport.h"

namespace {

using namespace vosk;
using machine::Input;
using machine::Machine;
using vosk_test::EngineFixture;

Input input_of(Input::Kind kind) {
    Input in{};
    in.kind = kind;
    return in;
}

// ---- Mouse -----------------------------------------------------------------------

class MouseInput : public EngineFixture {
protected:
    void move(int dx, int dy) {
        Input in = input_of(Input::Kind::mouse_move);
        in.dx = dx;
        in.dy = dy;
        m().apply_input(in);
    }
    uint64_t mouse_calls() {
        const auto& c = m().interrupt_counts()[0x33];
        return c.protected_mode + c.real_mode;
    }
};

TEST_F(MouseInput, FoundOnlyWhenADriverIsLoaded) {
    struct Case {
        machine::MouseKind kind;
        uint16_t buttons;
        uint16_t found;
    };
    const Case cases[] = {{machine::MouseKind::present, 3, 3},
                          {machine::MouseKind::present, 2, 2},
                          {machine::MouseKind::absent_zero, 3, 0},
                          {machine::MouseKind::absent_iret, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        machine::Config config;
        config.mouse = c.kind;
        config.mouse_buttons = c.buttons;
        boot(config);
        EXPECT_EQ(init_mouse(), c.found);
        if (c.found == 0) {
            EXPECT_EQ(mouse_calls(), 0u) << "no driver call without a driver";
        }
    }
}

// A driver that answers the reset with AX = g_reset_answer and two buttons,
// and counts the calls it gets.
uint16_t g_reset_answer = 0;
int g_driver_calls = 0;
void answering_driver(machine::IntFrame& f) {
    ++g_driver_calls;
    if (f.regs.ax() == 0x0000) {
        f.regs.set_ax(g_reset_answer);
        f.regs.ebx = 2;
    }
}

// Only FFFFh in AX says a driver is there: any other answer to the reset is
// no mouse, and the driver is called no more.
TEST_F(MouseInput, OnlyFFFFhAnswersTheReset) {
    for (uint16_t answer : {0xFFFF, 0x0000, 0x0001, 0x8000, 0xFFFE}) {
        SCOPED_TRACE(answer);
        boot({});
        uint16_t segment = 0, selector = 0, largest = 0;
        ASSERT_TRUE(m().dpmi_alloc_dos(1, segment, selector, largest));
        m().write_rm_stub(m().ptr(uint32_t(segment) * 16, Machine::kStubSize), answering_driver);
        m().set_rm_vector(0x33, {segment, 0});
        g_reset_answer = answer;
        g_driver_calls = 0;
        const bool present = answer == 0xFFFF;
        EXPECT_EQ(init_mouse(), present ? 2 : 0);
        if (present) EXPECT_GT(g_driver_calls, 1);
        else EXPECT_EQ(g_driver_calls, 1);
    }
}

// The driver is reset, told to report motion at its own rate (1Ch with
// BX 0), then given the limits and sensitivities, in that order.
TEST_F(MouseInput, InitialisationCallsTheDriverInOrder) {
    vosk_test::ServiceLog driver(m(), 0x33);
    ASSERT_EQ(init_mouse(), 3);
    const std::vector<vosk_test::ServiceLog::Call> calls = {
        {0x0000, 0, 0, 0}, {0x001C, 0, 0, 0}, {0x0007, 0, 0, 574}, {0x0008, 0, 0, 223}, {0x001A, 25, 25, 50}};
    EXPECT_EQ(driver.calls, calls);
}

TEST_F(MouseInput, PositionFitsTheScreenAtTwiceItsWidth) {
    ASSERT_EQ(init_mouse(), 3);
    EXPECT_EQ(mouse_xmax, 574);
    move(100000, 100000);
    read_mouse();
    EXPECT_EQ(mx, 287);  // driver 574
    EXPECT_EQ(my, 223);
    move(-100000, -100000);
    read_mouse();
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(my, 0);
    // At sensitivity 25 two mickeys make one driver unit: driver x 1 is 0.
    move(2, 2);
    read_mouse();
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(my, 1);
    move(2, 0);
    read_mouse();
    EXPECT_EQ(mx, 1);  // driver x 2

    for (int b : {0, 2}) {
        Input in = input_of(Input::Kind::mouse_button);
        in.button = b;
        in.down = true;
        m().apply_input(in);
    }
    read_mouse();
    EXPECT_EQ(mbut, 5);  // left and middle
}

// ---- Joysticks ---------------------------------------------------------------------

// An axis's time in timer counts: the one-shot's length, two counts a clock.
int counts(double v) { return int(2 * machine::GamePort::pulse(v) / machine::kOneClock); }

// The machine as start-up leaves it before the calibration screen: the
// 288 x 224 mode, keyboard and frame timer running, text into backscr.
class Joystick : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        set_display(0x13);
        ext_screen();
        handler(1, HAND_KEYBOARD);
        handler(1, HAND_TIMER);
        init_vbl();
        backscr = static_cast<uint8_t*>(getmem(BACKSCR_SIZE));
        ASSERT_NE(backscr, nullptr);
        copydest = backscr;
        clr_screen();
        txt_screen = backscr;
        txt_linewid = SCREEN_WIDTH;
        txt_linewid8 = 8 * SCREEN_WIDTH;
        txt_col = 1;
    }
    static void stick_input(Machine& mach, Input::Kind kind, int stick, int axis = 0, double v = 0, int button = 0,
                            bool down = false) {
        Input in = input_of(kind);
        in.stick = stick;
        in.axis = axis;
        in.value = v;
        in.button = button;
        in.down = down;
        mach.apply_input(in);
    }
    void connect(int stick) { stick_input(m(), Input::Kind::joy_connect, stick); }
    static void put(Machine& mach, int stick, double x, double y) {
        stick_input(mach, Input::Kind::joy_axis, stick, 0, x);
        stick_input(mach, Input::Kind::joy_axis, stick, 1, y);
    }
    void put(int stick, double x, double y) { put(m(), stick, x, y); }
    void hold(int stick, int button, bool down) {
        stick_input(m(), Input::Kind::joy_button, stick, 0, 0, button, down);
    }
    // A measurement right after a retrace interrupt, well clear of the
    // counter's reload.
    void measure() {
        vosk::sync();
        read_joy();
    }
};

TEST_F(Joystick, RawTimesFollowTheSticks) {
    connect(0);
    connect(1);
    put(0, -1, 1);
    put(1, 0, 0.5);
    measure();
    const std::array<std::pair<int16_t, double>, 4> axes = {
        {{joy1_xc, -1}, {joy1_yc, 1}, {joy2_xc, 0}, {joy2_yc, 0.5}}};
    for (auto [raw, v] : axes) {
        EXPECT_LE(raw, counts(v) + 2) << v;
        EXPECT_GE(raw, counts(v) - 24) << v;  // the last poll that saw the line high
    }
    EXPECT_EQ(joy1_prevxc, 1000);  // the raw times before this measurement
    EXPECT_EQ(joy1_fire, 0);
    hold(0, 1, true);
    hold(1, 0, true);
    measure();
    EXPECT_EQ(joy1_fire, 2);
    EXPECT_EQ(joy2_fire, 1);
}

TEST_F(Joystick, DeadZonesScalesAndClamps) {
    connect(0);
    const int centre = counts(0), range = counts(1) - counts(0);
    joy1_xcentre = int16_t(centre);
    joy1_lthresh = -100;
    joy1_rthresh = 100;
    struct Case {
        int deflection;  // counts from the centre
        int16_t scale;
        int16_t position;
    };
    const Case cases[] = {
        {-50, 1, 0},                       // inside the dead zone
        {50, 1, 0},     {-150, 1, -1},     // just past the left threshold: -1 at once
        {150, 1, 0},                       // to the right 0 until the product reaches 1024
        {1100, 1, 1},   {-1200, 20, -16},  // far out: clamped, never past 16
        {1200, 20, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deflection);
        joy1_lscale = joy1_rscale = c.scale;
        put(0, double(c.deflection) / range, 0);
        measure();
        EXPECT_EQ(joy1_x, c.position);
    }
}

TEST_F(Joystick, AStickThatDoesNotAnswerReadsZero) {
    connect(0);
    put(0, 0.3, -0.3);
    joy2_x = joy2_y = 5;
    measure();
    EXPECT_EQ(joy2_xc, 0);
    EXPECT_EQ(joy2_yc, 0);
    EXPECT_EQ(joy2_x, 0);
    EXPECT_EQ(joy2_y, 0);
    EXPECT_EQ(joy2_fire, 0);
    EXPECT_GT(joy1_xc, 0);
    EXPECT_EQ(joy_mask, 0x0F);  // only calibration drops a stick

    joy_check = 1;
    measure();
    EXPECT_EQ(joy_mask, 0x03);
    EXPECT_GT(joy1_xc, 0);
}

TEST_F(Joystick, AllFourButtonsEndTheMeasurementWithTheAxes) {
    connect(0);
    connect(1);
    put(0, 0.2, 0.4);
    put(1, -0.5, 0.6);
    for (int stick : {0, 1})
        for (int b : {0, 1}) hold(stick, b, true);
    vosk::sync();
    machine::Time start = m().now();
    read_joy();
    const machine::Time early = m().now() - start;
    EXPECT_EQ(joy1_fire, 3);
    EXPECT_EQ(joy2_fire, 3);
    // The longest axis (0.6) ends well before the time-out of 4000 counts.
    EXPECT_LT(early, machine::clocks(uint64_t(counts(0.6) / 2 + 50)));
    EXPECT_GT(joy2_yc, counts(0.6) - 24);

    hold(1, 1, false);
    vosk::sync();
    start = m().now();
    read_joy();
    EXPECT_GE(m().now() - start, machine::clocks(JOY_TIMEOUT_START / 2));
    EXPECT_EQ(joy2_fire, 1);
}

TEST_F(Joystick, AMeasurementAcrossACounterReloadIsDropped) {
    connect(0);
    put(0, 0.5, 0.5);
    measure();
    joy1_xc = 1234;
    joy1_yc = 4321;
    joy1_x = 7;
    joy1_fire = 2;
    // Start when less than the time-out is left before the counter reloads.
    vosk::sync();
    while (read_timer() > 1500) {
        // each latch and read of the count lets a little time pass
    }
    read_joy();
    EXPECT_EQ(joy1_xc, 1234);
    EXPECT_EQ(joy1_yc, 4321);
    EXPECT_EQ(joy1_x, 7);
    EXPECT_EQ(joy1_fire, 2);
    EXPECT_EQ(joy_mask, 0x0F);
}

// ---- Calibration ---------------------------------------------------------------------

using Action = std::function<void(Machine&)>;
struct Step {
    int frame;  // retraces after the stick's phase first shows on screen
    Action act;
};

void esc(Machine& mach, bool down) {
    Input in = input_of(Input::Kind::scan_bytes);
    in.bytes = {uint8_t(down ? 0x01 : 0x81)};
    mach.apply_input(in);
}

class Calibration : public Joystick {
protected:
    // The text of `format` as print draws it at (0, y) on a clear picture.
    std::vector<uint8_t> drawn_text(int y, const std::string& text) {
        std::vector<uint8_t> pic(SCREEN_BYTES, 0);
        uint8_t* const dest = txt_screen;
        txt_screen = pic.data();
        print_text(text.c_str(), 0, y);
        txt_screen = dest;
        return pic;
    }
    static bool rows_equal(const uint8_t* a, const uint8_t* b, int first, int last, int width = SCREEN_WIDTH) {
        for (int y = first; y <= last; ++y)
            if (std::memcmp(a + y * SCREEN_WIDTH, b + y * SCREEN_WIDTH, size_t(width)) != 0) return false;
        return true;
    }
    // Moves the stick to its four extents and back, then presses Esc.
    static std::vector<Step> sweep(int stick, double reach = 1.0) {
        return {
            {0, [=](Machine& mach) { put(mach, stick, -reach, 0); }},
            {4, [=](Machine& mach) { put(mach, stick, reach, 0); }},
            {8, [=](Machine& mach) { put(mach, stick, 0, -reach); }},
            {12, [=](Machine& mach) { put(mach, stick, 0, reach); }},
            {16, [=](Machine& mach) { put(mach, stick, 0, 0); }},
            {20, [](Machine& mach) { esc(mach, true); }},
            {22, [](Machine& mach) { esc(mach, false); }},
        };
    }
    // Runs the calibration screen; each stick's script starts when the
    // screen asks for that stick.
    void calibrate(std::array<std::vector<Step>, 2> scripts) {
        std::array<std::vector<uint8_t>, 2> asking;
        for (int s = 0; s < 2; ++s)
            asking[s] =
                drawn_text(20, "Move joystick " + std::to_string(s + 1) + " to all extents, then release to centre");
        std::array<int64_t, 2> start = {-1, -1};
        std::array<size_t, 2> next = {0, 0};
        every_frame([&, asking](Machine&, uint64_t frame) {
            const uint8_t* screen = linear_ptr(VGA_LINEAR);
            for (int s = 0; s < 2; ++s) {
                if (start[s] < 0 && rows_equal(screen, asking[s].data(), 20, 31)) start[s] = int64_t(frame);
                while (start[s] >= 0 && next[s] < scripts[s].size() &&
                       int64_t(frame) - start[s] >= scripts[s][next[s]].frame)
                    scripts[s][next[s]++].act(m());
            }
        });
        calibrate_joysticks();
        scheduler().clear();
        for (int s = 0; s < 2; ++s)
            EXPECT_EQ(next[s], scripts[s].size()) << "script of stick " << s + 1 << " not run through";
    }
    // The settings of a stick calibrated over the full range.
    void expect_calibrated(const joy_record& j) {
        const int left = counts(-1), centre = counts(0), right = counts(1);
        EXPECT_NEAR(j.xcentre, centre, 20);
        EXPECT_NEAR(j.ycentre, centre, 20);
        EXPECT_NEAR(j.lscale, 16384 / (centre - left), 1);
        EXPECT_NEAR(j.uscale, 16384 / (centre - left), 1);
        EXPECT_NEAR(j.rscale, 16384 / ((right - centre) * 7 / 8), 1);
        EXPECT_NEAR(j.dscale, 16384 / ((right - centre) * 7 / 8), 1);
        EXPECT_NEAR(j.lthresh, -(centre - left) / 6, 8);
        EXPECT_NEAR(j.uthresh, -(centre - left) / 6, 8);
        EXPECT_NEAR(j.rthresh, (right - centre) / 4, 8);
        EXPECT_NEAR(j.dthresh, (right - centre) / 5, 8);
    }
    void expect_uncalibrated(const joy_record& j) {
        EXPECT_EQ(j.xc, 0);
        EXPECT_EQ(j.lscale | j.rscale | j.uscale | j.dscale, 0);
        EXPECT_EQ(j.xcentre, 0);
    }
    // Positions of a calibrated stick at a few places.
    void expect_positions(int stick) {
        const joy_record& j = joy_data[stick];
        const struct {
            double x, y;
            int px, py;
        } places[] = {{0, 0, 0, 0}, {0.1, -0.1, 0, 0}, {-1, -1, -16, -16}, {1, 1, 16, 16}};
        for (const auto& p : places) {
            put(stick, p.x, p.y);
            measure();
            EXPECT_EQ(j.x, p.px) << p.x;
            EXPECT_EQ(j.y, p.py) << p.y;
        }
    }
};

TEST_F(Calibration, BothSticksEachInItsOwnPhase) {
    connect(0);
    connect(1);
    // Esc in the first phase ends only that phase: the second runs its own
    // sweep until Esc comes again.
    std::vector<uint8_t> during(SCREEN_BYTES);
    std::vector<Step> first = sweep(0);
    first.push_back({10, [&](Machine&) {
                         const uint8_t* s = linear_ptr(VGA_LINEAR);
                         during.assign(s, s + SCREEN_BYTES);
                     }});
    std::sort(first.begin(), first.end(), [](const Step& a, const Step& b) { return a.frame < b.frame; });
    calibrate({first, sweep(1)});

    EXPECT_EQ(joy_mask, 0x0F);
    EXPECT_EQ(joy_check, 0);
    expect_calibrated(joy_data[0]);
    expect_calibrated(joy_data[1]);
    EXPECT_NEAR(joy_timeout, counts(1) * 9 / 8, 30);
    expect_positions(0);
    expect_positions(1);

    // The screen shows what the frame before drew.
    const std::vector<uint8_t> title = drawn_text(0, "Joystick Calibration");
    const std::vector<uint8_t> esc_line = drawn_text(80, "Press Esc when finished");
    EXPECT_TRUE(rows_equal(during.data(), title.data(), 0, 19));
    EXPECT_TRUE(rows_equal(during.data(), esc_line.data(), 72, 95));
    const std::vector<uint8_t> labels = drawn_text(32, "Left:\nUp:\nRight:\nDown:");
    const char* const label[] = {"Left:", "Up:", "Right:", "Down:"};
    for (int line = 0; line < 4; ++line) {
        int width = 0;  // the label's advance; the numbers follow it
        for (const char* c = label[line]; *c; ++c) width += txt_font[*c - FONT_FIRST][0] + 1;
        EXPECT_TRUE(rows_equal(during.data(), labels.data(), 32 + 8 * line, 39 + 8 * line, width)) << label[line];
    }

    // Afterwards the display is clear and stays the copy's destination.
    EXPECT_EQ(copydest, linear_ptr(VGA_LINEAR));
    const uint8_t* screen = linear_ptr(VGA_LINEAR);
    EXPECT_TRUE(std::all_of(screen, screen + SCREEN_BYTES, [](uint8_t v) { return v == 0; }));
}

// Esc is cleared at the start of each phase: an Esc still marked down
// before the screen, or held down from the first phase into the second,
// ends neither; only a new Esc down does.
TEST_F(Calibration, EscIsClearedAtTheStartOfEachPhase) {
    connect(0);
    connect(1);
    keydata[key_state + 1] = 0xFF;
    std::vector<Step> first = sweep(0);
    first.pop_back();  // Esc stays down
    calibrate({first, {{10, [](Machine& mach) { esc(mach, true); }}}});
    expect_calibrated(joy_data[0]);
    EXPECT_EQ(joy_mask, 0x0F);
}

TEST_F(Calibration, OneStickOnly) {
    for (int only : {0, 1}) {
        SCOPED_TRACE(only + 1);
        SetUp();
        connect(only);
        std::array<std::vector<Step>, 2> scripts;
        scripts[only] = sweep(only);
        calibrate(scripts);
        EXPECT_EQ(joy_mask, only == 0 ? 0x03 : 0x0C);
        expect_calibrated(joy_data[only]);
        expect_uncalibrated(joy_data[1 - only]);
        EXPECT_NEAR(joy_timeout, counts(1) * 9 / 8, 30);
        expect_positions(only);
    }
}

TEST_F(Calibration, NoStickLeavesEveryMeasurementAtZero) {
    calibrate({});
    EXPECT_EQ(joy_mask, 0);
    EXPECT_EQ(joy_timeout, 0);
    connect(0);  // plugged in too late: left out
    vosk::sync();
    const machine::Time start = m().now();
    read_joy();
    EXPECT_LT(m().now() - start, machine::clocks(100));  // over at the first poll
    EXPECT_EQ(joy1_xc | joy1_yc | joy1_x | joy1_y | joy2_xc | joy2_yc, 0);
}

TEST_F(Calibration, PastTheCalibratedRangeAPositionStaysAtTheFullDeflection) {
    // Swept to half way only: a full deflection runs past the time-out.
    connect(0);
    calibrate({sweep(0, 0.5), {}});
    ASSERT_LT(joy_timeout, counts(1));
    // One axis past the time-out while the other ends: the stick answered,
    // and the axis still high counts the whole time-out.
    const struct {
        double x, y;
        int px, py;
    } places[] = {{1, 0, 16, 0}, {0, 1, 0, 16}, {-1, 1, -16, 16}, {1, -1, 16, -16}};
    for (const auto& p : places) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        put(0, p.x, p.y);
        measure();
        EXPECT_EQ(joy1_x, p.px);
        EXPECT_EQ(joy1_y, p.py);
    }
}

// A stick with one dead axis (no pot on its line): that axis leaves the
// mask and reads 0, the other is calibrated as usual, and the time-out
// follows the live axis alone.
TEST_F(Calibration, ADeadAxisIsDroppedAndNeverWidensTheTimeOut) {
    for (int dead : {0, 1}) {
        SCOPED_TRACE(dead == 0 ? "x dead" : "y dead");
        SetUp();
        const int live = 1 - dead;
        connect(0);
        stick_input(m(), Input::Kind::joy_axis, 0, dead, machine::GamePort::kNoPot);
        auto along = [live](double v) {
            return [live, v](Machine& mach) { stick_input(mach, Input::Kind::joy_axis, 0, live, v); };
        };
        calibrate({std::vector<Step>{{0, along(-1)},
                                     {4, along(1)},
                                     {8, along(0)},
                                     {12, [](Machine& mach) { esc(mach, true); }},
                                     {14, [](Machine& mach) { esc(mach, false); }}},
                   {}});
        EXPECT_EQ(joy_mask, 1 << live);
        EXPECT_NEAR(joy_timeout, counts(1) * 9 / 8, 30);

        const int16_t& centre = live == 0 ? joy1_xcentre : joy1_ycentre;
        EXPECT_NEAR(centre, counts(0), 20);
        for (double v : {-1.0, 0.0, 1.0}) {
            SCOPED_TRACE(v);
            stick_input(m(), Input::Kind::joy_axis, 0, live, v);
            measure();
            EXPECT_EQ(live == 0 ? joy1_x : joy1_y, int(16 * v));
            EXPECT_EQ(dead == 0 ? joy1_x : joy1_y, 0);
            EXPECT_EQ(dead == 0 ? joy1_xc : joy1_yc, 0);
        }
    }
}

TEST_F(Calibration, EscBeforeTheFirstReadingLeavesTheStickAtZero) {
    // No extent was taken: no side has a range, and none divides by zero.
    connect(0);
    bool pressed = false;
    every_frame([&](Machine& mach, uint64_t) {
        if (joy_check && !pressed) {
            esc(mach, true);
            pressed = true;
        }
    });
    calibrate_joysticks();
    scheduler().clear();
    ASSERT_TRUE(pressed);
    EXPECT_EQ(joy_mask, 0x03);  // it answered; the second stick did not
    EXPECT_EQ(joy1_lscale | joy1_rscale | joy1_uscale | joy1_dscale, 0);
    for (double v : {-1.0, -0.5, 0.5, 1.0}) {
        put(0, v, -v);
        measure();
        EXPECT_EQ(joy1_x, 0) << v;
        EXPECT_EQ(joy1_y, 0) << v;
    }
}

}  // namespace
