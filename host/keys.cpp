#include "keys.h"

#include <SDL_scancode.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace host {
namespace {

enum class Seq : uint8_t {
    plain,      // code / code | 80h
    grey,       // E0 code / E0 code | 80h
    pause,      // E1 1D 45 E1 9D C5, no break
    ctrlbreak,  // E0 46 E0 C6 (Pause with Ctrl held), no break
    prtsc,      // E0 2A E0 37 / E0 B7 E0 AA
};

struct KeyDef {
    std::string_view name;
    uint8_t code;
    Seq seq;
    SDL_Scancode sdl;
};

constexpr KeyDef kKeys[] = {
    {"esc", 0x01, Seq::plain, SDL_SCANCODE_ESCAPE},
    {"1", 0x02, Seq::plain, SDL_SCANCODE_1},
    {"2", 0x03, Seq::plain, SDL_SCANCODE_2},
    {"3", 0x04, Seq::plain, SDL_SCANCODE_3},
    {"4", 0x05, Seq::plain, SDL_SCANCODE_4},
    {"5", 0x06, Seq::plain, SDL_SCANCODE_5},
    {"6", 0x07, Seq::plain, SDL_SCANCODE_6},
    {"7", 0x08, Seq::plain, SDL_SCANCODE_7},
    {"8", 0x09, Seq::plain, SDL_SCANCODE_8},
    {"9", 0x0A, Seq::plain, SDL_SCANCODE_9},
    {"0", 0x0B, Seq::plain, SDL_SCANCODE_0},
    {"minus", 0x0C, Seq::plain, SDL_SCANCODE_MINUS},
    {"equals", 0x0D, Seq::plain, SDL_SCANCODE_EQUALS},
    {"backspace", 0x0E, Seq::plain, SDL_SCANCODE_BACKSPACE},
    {"tab", 0x0F, Seq::plain, SDL_SCANCODE_TAB},
    {"q", 0x10, Seq::plain, SDL_SCANCODE_Q},
    {"w", 0x11, Seq::plain, SDL_SCANCODE_W},
    {"e", 0x12, Seq::plain, SDL_SCANCODE_E},
    {"r", 0x13, Seq::plain, SDL_SCANCODE_R},
    {"t", 0x14, Seq::plain, SDL_SCANCODE_T},
    {"y", 0x15, Seq::plain, SDL_SCANCODE_Y},
    {"u", 0x16, Seq::plain, SDL_SCANCODE_U},
    {"i", 0x17, Seq::plain, SDL_SCANCODE_I},
    {"o", 0x18, Seq::plain, SDL_SCANCODE_O},
    {"p", 0x19, Seq::plain, SDL_SCANCODE_P},
    {"lbracket", 0x1A, Seq::plain, SDL_SCANCODE_LEFTBRACKET},
    {"rbracket", 0x1B, Seq::plain, SDL_SCANCODE_RIGHTBRACKET},
    {"enter", 0x1C, Seq::plain, SDL_SCANCODE_RETURN},
    {"lctrl", 0x1D, Seq::plain, SDL_SCANCODE_LCTRL},
    {"a", 0x1E, Seq::plain, SDL_SCANCODE_A},
    {"s", 0x1F, Seq::plain, SDL_SCANCODE_S},
    {"d", 0x20, Seq::plain, SDL_SCANCODE_D},
    {"f", 0x21, Seq::plain, SDL_SCANCODE_F},
    {"g", 0x22, Seq::plain, SDL_SCANCODE_G},
    {"h", 0x23, Seq::plain, SDL_SCANCODE_H},
    {"j", 0x24, Seq::plain, SDL_SCANCODE_J},
    {"k", 0x25, Seq::plain, SDL_SCANCODE_K},
    {"l", 0x26, Seq::plain, SDL_SCANCODE_L},
    {"semicolon", 0x27, Seq::plain, SDL_SCANCODE_SEMICOLON},
    {"apostrophe", 0x28, Seq::plain, SDL_SCANCODE_APOSTROPHE},
    {"backquote", 0x29, Seq::plain, SDL_SCANCODE_GRAVE},
    {"lshift", 0x2A, Seq::plain, SDL_SCANCODE_LSHIFT},
    {"backslash", 0x2B, Seq::plain, SDL_SCANCODE_BACKSLASH},
    {"z", 0x2C, Seq::plain, SDL_SCANCODE_Z},
    {"x", 0x2D, Seq::plain, SDL_SCANCODE_X},
    {"c", 0x2E, Seq::plain, SDL_SCANCODE_C},
    {"v", 0x2F, Seq::plain, SDL_SCANCODE_V},
    {"b", 0x30, Seq::plain, SDL_SCANCODE_B},
    {"n", 0x31, Seq::plain, SDL_SCANCODE_N},
    {"m", 0x32, Seq::plain, SDL_SCANCODE_M},
    {"comma", 0x33, Seq::plain, SDL_SCANCODE_COMMA},
    {"period", 0x34, Seq::plain, SDL_SCANCODE_PERIOD},
    {"slash", 0x35, Seq::plain, SDL_SCANCODE_SLASH},
    {"rshift", 0x36, Seq::plain, SDL_SCANCODE_RSHIFT},
    {"kpmultiply", 0x37, Seq::plain, SDL_SCANCODE_KP_MULTIPLY},
    {"alt", 0x38, Seq::plain, SDL_SCANCODE_LALT},
    {"space", 0x39, Seq::plain, SDL_SCANCODE_SPACE},
    {"capslock", 0x3A, Seq::plain, SDL_SCANCODE_CAPSLOCK},
    {"f1", 0x3B, Seq::plain, SDL_SCANCODE_F1},
    {"f2", 0x3C, Seq::plain, SDL_SCANCODE_F2},
    {"f3", 0x3D, Seq::plain, SDL_SCANCODE_F3},
    {"f4", 0x3E, Seq::plain, SDL_SCANCODE_F4},
    {"f5", 0x3F, Seq::plain, SDL_SCANCODE_F5},
    {"f6", 0x40, Seq::plain, SDL_SCANCODE_F6},
    {"f7", 0x41, Seq::plain, SDL_SCANCODE_F7},
    {"f8", 0x42, Seq::plain, SDL_SCANCODE_F8},
    {"f9", 0x43, Seq::plain, SDL_SCANCODE_F9},
    {"f10", 0x44, Seq::plain, SDL_SCANCODE_F10},
    {"numlock", 0x45, Seq::plain, SDL_SCANCODE_NUMLOCKCLEAR},
    {"scrolllock", 0x46, Seq::plain, SDL_SCANCODE_SCROLLLOCK},
    {"kp7", 0x47, Seq::plain, SDL_SCANCODE_KP_7},
    {"kp8", 0x48, Seq::plain, SDL_SCANCODE_KP_8},
    {"kp9", 0x49, Seq::plain, SDL_SCANCODE_KP_9},
    {"kpminus", 0x4A, Seq::plain, SDL_SCANCODE_KP_MINUS},
    {"kp4", 0x4B, Seq::plain, SDL_SCANCODE_KP_4},
    {"kp5", 0x4C, Seq::plain, SDL_SCANCODE_KP_5},
    {"kp6", 0x4D, Seq::plain, SDL_SCANCODE_KP_6},
    {"kpplus", 0x4E, Seq::plain, SDL_SCANCODE_KP_PLUS},
    {"kp1", 0x4F, Seq::plain, SDL_SCANCODE_KP_1},
    {"kp2", 0x50, Seq::plain, SDL_SCANCODE_KP_2},
    {"kp3", 0x51, Seq::plain, SDL_SCANCODE_KP_3},
    {"kp0", 0x52, Seq::plain, SDL_SCANCODE_KP_0},
    {"kpperiod", 0x53, Seq::plain, SDL_SCANCODE_KP_PERIOD},
    {"f11", 0x57, Seq::plain, SDL_SCANCODE_F11},
    {"f12", 0x58, Seq::plain, SDL_SCANCODE_F12},
    // The grey keys of the enhanced keyboard.
    {"kpenter", 0x1C, Seq::grey, SDL_SCANCODE_KP_ENTER},
    {"rctrl", 0x1D, Seq::grey, SDL_SCANCODE_RCTRL},
    {"kpdivide", 0x35, Seq::grey, SDL_SCANCODE_KP_DIVIDE},
    {"ralt", 0x38, Seq::grey, SDL_SCANCODE_RALT},
    {"home", 0x47, Seq::grey, SDL_SCANCODE_HOME},
    {"up", 0x48, Seq::grey, SDL_SCANCODE_UP},
    {"pgup", 0x49, Seq::grey, SDL_SCANCODE_PAGEUP},
    {"left", 0x4B, Seq::grey, SDL_SCANCODE_LEFT},
    {"right", 0x4D, Seq::grey, SDL_SCANCODE_RIGHT},
    {"end", 0x4F, Seq::grey, SDL_SCANCODE_END},
    {"down", 0x50, Seq::grey, SDL_SCANCODE_DOWN},
    {"pgdn", 0x51, Seq::grey, SDL_SCANCODE_PAGEDOWN},
    {"insert", 0x52, Seq::grey, SDL_SCANCODE_INSERT},
    {"delete", 0x53, Seq::grey, SDL_SCANCODE_DELETE},
    {"lwin", 0x5B, Seq::grey, SDL_SCANCODE_LGUI},
    {"rwin", 0x5C, Seq::grey, SDL_SCANCODE_RGUI},
    {"menu", 0x5D, Seq::grey, SDL_SCANCODE_APPLICATION},
    {"prtsc", 0x37, Seq::prtsc, SDL_SCANCODE_PRINTSCREEN},
    {"pause", 0x45, Seq::pause, SDL_SCANCODE_PAUSE},
    // What the Pause key sends while Ctrl is held.
    {"ctrlbreak", 0x46, Seq::ctrlbreak, SDL_SCANCODE_UNKNOWN},
};
constexpr int kKeyCount = int(std::size(kKeys));

struct Alias {
    std::string_view alias, name;
};
constexpr Alias kAliases[] = {
    {"escape", "esc"},
    {"return", "enter"},
    {"lalt", "alt"},
    {"break", "ctrlbreak"},
};

bool iequal(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

const KeyDef* def(Key k) { return k.index >= 0 && k.index < kKeyCount ? &kKeys[k.index] : nullptr; }

}  // namespace

std::optional<Key> find_key(std::string_view name) {
    for (const Alias& a : kAliases)
        if (iequal(name, a.alias)) name = a.name;
    for (int i = 0; i < kKeyCount; ++i)
        if (iequal(name, kKeys[i].name)) return Key{i};
    return std::nullopt;
}

std::optional<Key> key_from_sdl(int sdl_scancode) {
    if (sdl_scancode == SDL_SCANCODE_UNKNOWN) return std::nullopt;
    for (int i = 0; i < kKeyCount; ++i)
        if (kKeys[i].sdl == sdl_scancode) return Key{i};
    return std::nullopt;
}

std::string_view key_name(Key k) {
    const KeyDef* d = def(k);
    return d ? d->name : std::string_view{};
}

std::vector<uint8_t> make_bytes(Key k) {
    const KeyDef* d = def(k);
    if (!d) return {};
    switch (d->seq) {
    case Seq::plain: return {d->code};
    case Seq::grey: return {0xE0, d->code};
    case Seq::pause: return {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
    case Seq::ctrlbreak: return {0xE0, 0x46, 0xE0, 0xC6};
    case Seq::prtsc: return {0xE0, 0x2A, 0xE0, 0x37};
    }
    return {};
}

std::vector<uint8_t> break_bytes(Key k) {
    const KeyDef* d = def(k);
    if (!d) return {};
    const uint8_t brk = uint8_t(d->code | 0x80);
    switch (d->seq) {
    case Seq::plain: return {brk};
    case Seq::grey: return {0xE0, brk};
    case Seq::pause:
    case Seq::ctrlbreak: return {};
    case Seq::prtsc: return {0xE0, 0xB7, 0xE0, 0xAA};
    }
    return {};
}

bool repeats(Key k) {
    const KeyDef* d = def(k);
    return d && d->seq != Seq::pause && d->seq != Seq::ctrlbreak;
}

std::optional<Key> key_from_bytes(const std::vector<uint8_t>& bytes, bool make) {
    if (bytes.empty()) return std::nullopt;
    for (int i = 0; i < kKeyCount; ++i)
        if ((make ? make_bytes(Key{i}) : break_bytes(Key{i})) == bytes) return Key{i};
    return std::nullopt;
}

std::vector<std::string_view> key_names() {
    std::vector<std::string_view> names;
    for (const KeyDef& d : kKeys) names.push_back(d.name);
    return names;
}

}  // namespace host
