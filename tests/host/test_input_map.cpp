#include <gtest/gtest.h>

#include <SDL.h>

#include "input_map.h"

namespace {

using Kind = machine::Input::Kind;
using Command = host::Mapped::Command;
using Bytes = std::vector<uint8_t>;

SDL_Event key(Uint32 type, SDL_Scancode sc, bool repeat = false, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = type;
    e.key.type = type;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}

SDL_Event motion(int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    return e;
}

SDL_Event button(Uint32 type, Uint8 which) {
    SDL_Event e{};
    e.type = type;
    e.button.button = which;
    return e;
}

TEST(InputMapper, EveryKeyReachesTheProgram) {
    host::InputMapper m;
    host::Mapped down = m.map(key(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER));
    ASSERT_EQ(down.inputs.size(), 1u);
    EXPECT_EQ(down.inputs[0].kind, Kind::key_down);
    EXPECT_EQ(down.inputs[0].bytes, (Bytes{0xE0, 0x1C}));
    // A held key repeats its make code.
    host::Mapped again = m.map(key(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER, true));
    ASSERT_EQ(again.inputs.size(), 1u);
    EXPECT_EQ(again.inputs[0].bytes, (Bytes{0xE0, 0x1C}));
    host::Mapped up = m.map(key(SDL_KEYUP, SDL_SCANCODE_Y));
    ASSERT_EQ(up.inputs.size(), 1u);
    EXPECT_EQ(up.inputs[0].kind, Kind::key_up);
    EXPECT_EQ(up.inputs[0].bytes, Bytes{0x95});
    // Pause has no break code: its release sends nothing.
    EXPECT_TRUE(m.map(key(SDL_KEYUP, SDL_SCANCODE_PAUSE)).inputs.empty());
    host::Mapped pause = m.map(key(SDL_KEYDOWN, SDL_SCANCODE_PAUSE));
    ASSERT_EQ(pause.inputs.size(), 1u);
    EXPECT_EQ(pause.inputs[0].bytes, (Bytes{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}));
    // With Ctrl held the same key is Ctrl+Break.
    host::Mapped brk = m.map(key(SDL_KEYDOWN, SDL_SCANCODE_PAUSE, false, KMOD_LCTRL));
    ASSERT_EQ(brk.inputs.size(), 1u);
    EXPECT_EQ(brk.inputs[0].bytes, (Bytes{0xE0, 0x46, 0xE0, 0xC6}));

    // The function keys are the program's, with or without a modifier
    // that makes no window command.
    struct Case {
        SDL_Scancode sc;
        Uint16 mod;
        Bytes make, brk;
    };
    const Case cases[] = {
        {SDL_SCANCODE_F1, KMOD_NONE, {0x3B}, {0xBB}},    {SDL_SCANCODE_F10, KMOD_NONE, {0x44}, {0xC4}},
        {SDL_SCANCODE_F11, KMOD_NONE, {0x57}, {0xD7}},   {SDL_SCANCODE_F12, KMOD_NONE, {0x58}, {0xD8}},
        {SDL_SCANCODE_F10, KMOD_LSHIFT, {0x44}, {0xC4}}, {SDL_SCANCODE_RETURN, KMOD_NONE, {0x1C}, {0x9C}},
        {SDL_SCANCODE_F5, KMOD_LALT, {0x3F}, {0xBF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.sc));
        host::Mapped d = m.map(key(SDL_KEYDOWN, c.sc, false, c.mod));
        EXPECT_EQ(d.command, Command::none);
        ASSERT_EQ(d.inputs.size(), 1u);
        EXPECT_EQ(d.inputs[0].bytes, c.make);
        host::Mapped u = m.map(key(SDL_KEYUP, c.sc, false, c.mod));
        ASSERT_EQ(u.inputs.size(), 1u);
        EXPECT_EQ(u.inputs[0].bytes, c.brk);
    }
}

TEST(InputMapper, WindowCommandsAreModifierCombinations) {
    host::InputMapper m;
    struct Case {
        SDL_Scancode sc;
        Uint16 mod;
        Command command;
    };
    for (const Case& c :
         {Case{SDL_SCANCODE_RETURN, KMOD_LALT, Command::fullscreen},
          Case{SDL_SCANCODE_KP_ENTER, KMOD_RALT, Command::fullscreen},
          Case{SDL_SCANCODE_F10, KMOD_LCTRL, Command::grab}, Case{SDL_SCANCODE_F5, KMOD_RCTRL, Command::screenshot}}) {
        SCOPED_TRACE(int(c.sc));
        host::Mapped d = m.map(key(SDL_KEYDOWN, c.sc, false, c.mod));
        EXPECT_EQ(d.command, c.command);
        EXPECT_TRUE(d.inputs.empty());
        // Its repeats and its release stay the window's, even once the
        // modifier is up.
        host::Mapped r = m.map(key(SDL_KEYDOWN, c.sc, true, c.mod));
        EXPECT_EQ(r.command, Command::none);
        EXPECT_TRUE(r.inputs.empty());
        EXPECT_TRUE(m.map(key(SDL_KEYUP, c.sc)).inputs.empty());
        // The next plain press is the program's again.
        EXPECT_EQ(m.map(key(SDL_KEYDOWN, c.sc)).inputs.size(), 1u);
        m.map(key(SDL_KEYUP, c.sc));
    }

    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    EXPECT_EQ(m.map(close).command, Command::close);
}

TEST(InputMapper, MouseInMickeysWhileCaptured) {
    host::InputMapper m;
    // Not captured: motion stays the host's; a click captures.
    EXPECT_TRUE(m.map(motion(5, 5)).inputs.empty());
    host::Mapped click = m.map(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT));
    EXPECT_EQ(click.command, Command::grab);
    EXPECT_TRUE(click.inputs.empty());
    m.set_captured(true);
    EXPECT_TRUE(m.map(button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT)).inputs.empty());

    host::Mapped moved = m.map(motion(-7, 3));
    ASSERT_EQ(moved.inputs.size(), 1u);
    EXPECT_EQ(moved.inputs[0].kind, Kind::mouse_move);
    EXPECT_EQ(moved.inputs[0].dx, -7);
    EXPECT_EQ(moved.inputs[0].dy, 3);
    host::Mapped right = m.map(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT));
    ASSERT_EQ(right.inputs.size(), 1u);
    EXPECT_EQ(right.inputs[0].button, 1);
    EXPECT_TRUE(right.inputs[0].down);

    // Half speed: fractions of a mickey carry over, none is lost.
    host::InputMapper slow(0.5);
    slow.set_captured(true);
    int dx = 0, dy = 0;
    for (int i = 0; i < 9; ++i)
        for (const machine::Input& in : slow.map(motion(3, -1)).inputs) {
            dx += in.dx;
            dy += in.dy;
        }
    EXPECT_EQ(dx, 13);  // 27 pixels: 13.5 mickeys, the half still held
    EXPECT_EQ(dy, -4);

    // The fastest motion stays within what a script's "mouse move" takes.
    host::InputMapper fast(10);
    fast.set_captured(true);
    const host::Mapped far = fast.map(motion(8000, -8000));
    ASSERT_EQ(far.inputs.size(), 1u);
    EXPECT_EQ(far.inputs[0].dx, 32767);
    EXPECT_EQ(far.inputs[0].dy, -32768);
}

// Virtual joysticks stand in for real ones: plugging in, axes, buttons and
// unplugging reach the game port's sticks 1 and 2.
TEST(InputMapper, JoysticksBecomeTheGamePortsSticks) {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    std::vector<machine::Input> got;
    {
        host::InputMapper m;
        auto pump = [&] {
            SDL_Event e;
            while (SDL_PollEvent(&e))
                for (const machine::Input& in : m.map(e).inputs) got.push_back(in);
        };
        const int first = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_FLIGHT_STICK, 2, 2, 0);
        const int second = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_FLIGHT_STICK, 2, 2, 0);
        ASSERT_GE(first, 0) << SDL_GetError();
        ASSERT_GE(second, 0) << SDL_GetError();
        pump();
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[0].kind, Kind::joy_connect);
        EXPECT_EQ(got[0].stick, 0);

        SDL_Joystick* j2 = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(second));
        ASSERT_NE(j2, nullptr);
        got.clear();
        SDL_JoystickSetVirtualAxis(j2, 1, -32768);
        SDL_JoystickSetVirtualButton(j2, 1, SDL_PRESSED);
        SDL_JoystickUpdate();
        pump();
        bool axis = false, button = false;
        for (const machine::Input& in : got) {
            if (in.kind == Kind::joy_axis && in.stick == 1 && in.axis == 1 && in.value == -1.0) axis = true;
            if (in.kind == Kind::joy_button && in.stick == 1 && in.button == 1 && in.down) button = true;
        }
        EXPECT_TRUE(axis);
        EXPECT_TRUE(button);

        got.clear();
        SDL_JoystickDetachVirtual(second);
        pump();
        // SDL lets the stick go back to rest before it goes.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().kind, Kind::joy_disconnect);
        EXPECT_EQ(got.back().stick, 1);
        SDL_JoystickDetachVirtual(first);
    }
    SDL_Quit();
}

}  // namespace
