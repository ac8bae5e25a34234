// PC keyboard keys as the keyboard controller sends them: scan code set 1
// make and break sequences, with the E0 prefix of the grey keys and the E1
// sequence of Pause (E0 46 E0 C6 with Ctrl held: Ctrl+Break). Keys are found by name (input scripts) or by SDL
// scancode (the window).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct Key {
    int index = -1;  // into the key table
    friend bool operator==(const Key&, const Key&) = default;
};

// Case-insensitive; a few aliases ("escape", "return", "lalt") besides the
// canonical names listed by key_names().
std::optional<Key> find_key(std::string_view name);
std::optional<Key> key_from_sdl(int sdl_scancode);

std::string_view key_name(Key k);
std::vector<uint8_t> make_bytes(Key k);
// Empty for Pause and Ctrl+Break, which send no break code.
std::vector<uint8_t> break_bytes(Key k);

// Whether a held key repeats (all but Pause and Ctrl+Break).
bool repeats(Key k);

// The key whose make (or break) sequence is `bytes`.
std::optional<Key> key_from_bytes(const std::vector<uint8_t>& bytes, bool make);

// Every canonical name, in table order (for --help and error messages).
std::vector<std::string_view> key_names();

}  // namespace host
