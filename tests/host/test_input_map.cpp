#include <gtest/gtest.h>

#include <SDL.h>

#include "input_map.h"

namespace {

using Kind = machine::Input::Kind;
using Command = host::Mapped::Command;
using Bytes = std::vector<uint8_t>;

SDL_Event key(Uint32 type, SDL_Scancode sc, bool repeat = false) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = sc;
    e.key.repeat = repeat;
    return e;
}

TEST(InputMapper, KeysMouseAndTheWindowsOwnKeys) {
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

    host::Mapped shot = m.map(key(SDL_KEYDOWN, SDL_SCANCODE_F12));
    EXPECT_TRUE(shot.inputs.empty());
    EXPECT_EQ(shot.command, Command::screenshot);
    EXPECT_EQ(m.map(key(SDL_KEYDOWN, SDL_SCANCODE_F11)).command, Command::fullscreen);
    EXPECT_EQ(m.map(key(SDL_KEYDOWN, SDL_SCANCODE_F10)).command, Command::grab);
    EXPECT_EQ(m.map(key(SDL_KEYDOWN, SDL_SCANCODE_F12, true)).command, Command::none);
    EXPECT_TRUE(m.map(key(SDL_KEYUP, SDL_SCANCODE_F12)).inputs.empty());

    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = -7;
    motion.motion.yrel = 3;
    host::Mapped moved = m.map(motion);
    ASSERT_EQ(moved.inputs.size(), 1u);
    EXPECT_EQ(moved.inputs[0].kind, Kind::mouse_move);
    EXPECT_EQ(moved.inputs[0].dx, -7);
    EXPECT_EQ(moved.inputs[0].dy, 3);
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_RIGHT;
    host::Mapped clicked = m.map(click);
    ASSERT_EQ(clicked.inputs.size(), 1u);
    EXPECT_EQ(clicked.inputs[0].button, 1);
    EXPECT_TRUE(clicked.inputs[0].down);

    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    EXPECT_EQ(m.map(close).command, Command::close);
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
