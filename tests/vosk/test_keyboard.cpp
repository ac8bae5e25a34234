// The keyboard handler and the key queue, fed byte by byte through port 60h.
#include <map>
#include <vector>

#include "engine_fixture.h"

namespace {

using namespace vosk;
using vosk_test::EngineFixture;
using Bytes = std::vector<uint8_t>;

class KeyQueue : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        handler(1, HAND_KEYBOARD);
    }
    uint8_t state(int code) const { return keydata[key_state + code]; }
    int8_t down() const { return int8_t(keydata[keys_down]); }
    std::vector<int> drain() {
        std::vector<int> keys;
        for (int k; (k = get_key()) != 0;) keys.push_back(k);
        return keys;
    }
};

struct KeyCase {
    const char* name;
    Bytes bytes;
    std::vector<int> queued;
    std::map<int, uint8_t> states;
    int keys_down;
};

// clang-format off
const KeyCase kKeyCases[] = {
    {"Esc pressed", {0x01}, {0x01}, {{0x01, 0xFF}}, 1},
    {"Esc pressed and released", {0x01, 0x81}, {0x01}, {{0x01, 0x00}}, 0},
    {"auto-repeat queues every make code", {0x1E, 0x1E, 0x1E, 0x9E}, {0x1E, 0x1E, 0x1E}, {{0x1E, 0}}, 0},
    {"two keys held, one repeating", {0x1E, 0x30, 0x30, 0x30}, {0x1E, 0x30, 0x30, 0x30},
     {{0x1E, 0xFF}, {0x30, 0xFF}}, 2},
    {"grey up arrow is keypad 8", {0xE0, 0x48}, {0x48}, {{0x48, 0xFF}}, 1},
    {"right Ctrl is left Ctrl", {0xE0, 0x1D, 0xE0, 0x9D}, {0x1D}, {{0x1D, 0}}, 0},
    {"fake shifts around a grey key are Left Shift", {0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0xAA},
     {0x2A, 0x48}, {{0x2A, 0}, {0x48, 0}}, 0},
    {"Pause presses and releases 1Dh and 45h", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {0x1D, 0x45},
     {{0x1D, 0}, {0x45, 0}}, 0},
    // F0 would make the 1Eh a release if it started a prefix of its own.
    {"a prefix is not taken while one governs", {0xE1, 0xF0, 0x1E, 0x20}, {0x1E, 0x20},
     {{0x1E, 0xFF}, {0x20, 0xFF}}, 2},
    {"acknowledge makes the next byte a release", {0x1E, 0xFA, 0x1E}, {0x1E}, {{0x1E, 0}}, 0},
    // A prefix byte b governs (b AND 0Fh) + 1 bytes: F0 one, F1 two.
    {"F0 governs one byte", {0x1E, 0xF0, 0x1E, 0x30}, {0x1E, 0x30}, {{0x1E, 0}, {0x30, 0xFF}}, 1},
    {"F1 governs two bytes", {0x1E, 0x30, 0xF1, 0x1E, 0x30, 0x20}, {0x1E, 0x30, 0x20},
     {{0x1E, 0}, {0x30, 0}, {0x20, 0xFF}}, 1},
    {"a release of a key that is up leaves the count alone", {0x1E, 0x30, 0xA0, 0xA0}, {0x1E, 0x30},
     {{0x1E, 0xFF}, {0x30, 0xFF}, {0x20, 0}}, 2},
    {"release of a key never seen down", {0x9E, 0xB0}, {}, {{0x1E, 0}, {0x30, 0}}, 0},
};
// clang-format on

// Every one of the 128 keys down overflows the signed count to -128, which
// is taken as 0; a release then stays at 0 instead of wrapping to 127.
KeyCase all_keys_down_then_esc_up() {
    KeyCase c{"the count of keys down never goes below 0", {}, {}, {{0x01, 0}, {0x7F, 0xFF}}, 0};
    for (int k = 1; k < 128; ++k) c.bytes.push_back(uint8_t(k));
    c.bytes.push_back(0x00);
    c.bytes.push_back(0x81);
    for (int k = 1; k <= 64; ++k) c.queued.push_back(k);
    return c;
}

TEST_F(KeyQueue, ScanCodeSequences) {
    std::vector<KeyCase> cases(std::begin(kKeyCases), std::end(kKeyCases));
    cases.push_back(all_keys_down_then_esc_up());
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        boot({});
        handler(1, HAND_KEYBOARD);
        feed(c.bytes);
        for (auto [code, value] : c.states) EXPECT_EQ(state(code), value) << "key " << code;
        EXPECT_EQ(down(), c.keys_down);
        if (!c.queued.empty()) {
            EXPECT_EQ(keydata[last_key], c.queued.back());
        }
        EXPECT_EQ(drain(), c.queued);
        EXPECT_EQ(rd16(keydata, key_count), 0);
    }
}

TEST_F(KeyQueue, SixtyFifthPressIsDroppedButTracked) {
    Bytes bytes;
    for (int i = 0; i < 65; ++i) bytes.push_back(uint8_t(0x02 + i % 50));
    bytes.push_back(0x50);  // the 66th: dropped too, but marked down
    feed(bytes);
    EXPECT_EQ(rd16(keydata, key_count), 64);
    EXPECT_EQ(state(0x50), 0xFF);
    EXPECT_EQ(keydata[last_key], bytes[63]);
    std::vector<int> expected(bytes.begin(), bytes.begin() + 64);
    EXPECT_EQ(drain(), expected);
    // A slot freed takes the next press again.
    feed({0x10});
    EXPECT_EQ(drain(), std::vector<int>{0x10});
}

TEST_F(KeyQueue, QueueKeepsOrderAcrossTheRingsEnd) {
    std::vector<int> seen, sent;
    for (int round = 0; round < 5; ++round) {
        Bytes bytes;
        for (int i = 0; i < 40; ++i) bytes.push_back(uint8_t(1 + (round * 40 + i) % 100));
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        feed(bytes);
        for (int k : drain()) seen.push_back(k);
    }
    EXPECT_EQ(seen, sent);
    EXPECT_LT(rd16(keydata, key_head), 64);
    EXPECT_EQ(rd16(keydata, key_head), rd16(keydata, key_tail));
}

TEST_F(KeyQueue, MakeCodeZeroLooksLikeAnEmptyQueue) {
    feed({0x00, 0x1E});
    EXPECT_EQ(rd16(keydata, key_count), 2);
    clear_keyb();  // stops at the 0 it takes for the end
    EXPECT_EQ(rd16(keydata, key_count), 1);
    EXPECT_EQ(get_key(), 0x1E);
    EXPECT_EQ(get_key(), 0);
}

TEST_F(KeyQueue, ClearKeybEmptiesTheQueue) {
    feed({0x10, 0x11, 0x12});
    clear_keyb();
    EXPECT_EQ(get_key(), 0);
    EXPECT_EQ(rd16(keydata, key_count), 0);
    // The states are left alone.
    EXPECT_EQ(state(0x11), 0xFF);
}

TEST_F(KeyQueue, StateStaysReadableAfterRemoval) {
    feed({0x01});
    handler(0, HAND_KEYBOARD);
    EXPECT_EQ(state(0x01), 0xFF);
    // The BIOS has the keyboard again: the block no longer changes.
    feed({0x81});
    EXPECT_EQ(state(0x01), 0xFF);
}

TEST_F(KeyQueue, GetKeyWithoutHandlerIsEmpty) {
    boot({});
    EXPECT_EQ(get_key(), 0);
    clear_keyb();
}

TEST_F(KeyQueue, BiosKeysTypedBeforeInstallationAreReadThenNothing) {
    boot({});
    // The BIOS's handler fills its buffer: 'a', then F1 (character code 0).
    feed({0x1E, 0x9E, 0x3B, 0xBB});
    handler(1, HAND_KEYBOARD);
    feed({0x30, 0xB0});  // ours now: not in the BIOS buffer
    EXPECT_EQ(getbioskey(), 0x1E);
    EXPECT_EQ(keydata[last_key], 0x1E);
    // An extended key gives its scan code at once, with no second keystroke
    // to wait for.
    EXPECT_EQ(getbioskey(), 0x3B);
    EXPECT_EQ(getbioskey(), 0);
    EXPECT_EQ(drain(), std::vector<int>{0x30});
}

TEST_F(KeyQueue, KeysDuringARealModeServiceGoToTheTwin) {
    const Bytes bytes = {0x1E, 0x9E, 0xE0, 0x48, 0xE0, 0xC8, 0x30};
    post_bytes(bytes);
    const uint64_t rm_before = m().interrupt_counts()[0x09].real_mode;
    real_mode_reads([&] { return m().interrupt_counts()[0x09].real_mode - rm_before >= bytes.size(); });
    run_for(vosk_test::kKeyByteTime * 2);
    EXPECT_GT(m().interrupt_counts()[0x09].real_mode, rm_before);
    EXPECT_EQ(drain(), (std::vector<int>{0x1E, 0x48, 0x30}));
    EXPECT_EQ(state(0x30), 0xFF);
    EXPECT_EQ(state(0x48), 0x00);
    EXPECT_EQ(down(), 1);
}

}  // namespace
