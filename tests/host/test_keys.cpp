#include <gtest/gtest.h>

#include <SDL_scancode.h>

#include <set>

#include "keys.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct KeyCase {
    const char* name;
    Bytes make, brk;
};

TEST(Keys, MakeAndBreakSequences) {
    const KeyCase cases[] = {
        {"esc", {0x01}, {0x81}},
        {"Y", {0x15}, {0x95}},
        {"n", {0x31}, {0xB1}},
        {"a", {0x1E}, {0x9E}},
        {"z", {0x2C}, {0xAC}},
        {"0", {0x0B}, {0x8B}},
        {"1", {0x02}, {0x82}},
        {"enter", {0x1C}, {0x9C}},
        {"space", {0x39}, {0xB9}},
        {"lshift", {0x2A}, {0xAA}},
        {"rshift", {0x36}, {0xB6}},
        {"lctrl", {0x1D}, {0x9D}},
        {"rctrl", {0xE0, 0x1D}, {0xE0, 0x9D}},
        {"alt", {0x38}, {0xB8}},
        {"up", {0xE0, 0x48}, {0xE0, 0xC8}},
        {"down", {0xE0, 0x50}, {0xE0, 0xD0}},
        {"left", {0xE0, 0x4B}, {0xE0, 0xCB}},
        {"right", {0xE0, 0x4D}, {0xE0, 0xCD}},
        {"kpenter", {0xE0, 0x1C}, {0xE0, 0x9C}},
        {"kp8", {0x48}, {0xC8}},  // the keypad's own arrow: no prefix
        {"delete", {0xE0, 0x53}, {0xE0, 0xD3}},
        {"pause", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}},
        {"ctrlbreak", {0xE0, 0x46, 0xE0, 0xC6}, {}},
        {"break", {0xE0, 0x46, 0xE0, 0xC6}, {}},
        {"prtsc", {0xE0, 0x2A, 0xE0, 0x37}, {0xE0, 0xB7, 0xE0, 0xAA}},
        {"escape", {0x01}, {0x81}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto k = host::find_key(c.name);
        ASSERT_TRUE(k);
        EXPECT_EQ(host::make_bytes(*k), c.make);
        EXPECT_EQ(host::break_bytes(*k), c.brk);
    }
    EXPECT_FALSE(host::find_key("bogus"));
    EXPECT_FALSE(host::find_key(""));
    EXPECT_FALSE(host::find_key("esc "));
}

TEST(Keys, EveryKeyHasADistinctSequenceAndRoundTripsThroughSdl) {
    std::set<std::string> makes;
    for (std::string_view name : host::key_names()) {
        SCOPED_TRACE(std::string(name));
        auto k = host::find_key(name);
        ASSERT_TRUE(k);
        EXPECT_EQ(host::key_name(*k), name);
        Bytes make = host::make_bytes(*k);
        EXPECT_TRUE(makes.insert(std::string(make.begin(), make.end())).second) << "two keys send the same make code";
        // A break code is the make code with bit 7 set on its last byte.
        Bytes brk = host::break_bytes(*k);
        if (name != "pause" && name != "prtsc" && name != "ctrlbreak") {
            ASSERT_EQ(brk.size(), make.size());
            EXPECT_EQ(brk.back(), make.back() | 0x80);
        }
    }
    auto esc = host::key_from_sdl(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(esc);
    EXPECT_EQ(host::key_name(*esc), "esc");
    auto right = host::key_from_sdl(SDL_SCANCODE_RIGHT);
    ASSERT_TRUE(right);
    EXPECT_EQ(host::make_bytes(*right), (Bytes{0xE0, 0x4D}));
    EXPECT_FALSE(host::key_from_sdl(SDL_SCANCODE_UNKNOWN));
}

}  // namespace
