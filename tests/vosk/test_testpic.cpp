// The quadrilateral renderer, the picture copy, the frame loop's passes and
// the test program from start-up to its exit.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using namespace vosk;
using vosk_test::EngineFixture;

// What one column holds from row 0 down: a colour per row.
std::vector<uint8_t> column_of(const uint8_t* picture, int x) {
    std::vector<uint8_t> col;
    for (int y = 0; y < SCREEN_HEIGHT; ++y) col.push_back(picture[y * SCREEN_WIDTH + x]);
    return col;
}

// Rows `first` to `last` in `colour`, every other row 0.
std::vector<uint8_t> span(int first, int last, uint8_t colour) {
    std::vector<uint8_t> col(SCREEN_HEIGHT, 0);
    for (int y = first; y <= last; ++y) col[y] = colour;
    return col;
}

// The renderer alone, into a host back buffer.
class Renderer : public ::testing::Test {
protected:
    void SetUp() override {
        reset_display_state();
        reset_testpic_state();
        buffer_.assign(BACKSCR_SIZE, 0);
        backscr = buffer_.data();
    }
    void TearDown() override { reset_display_state(); }
    size_t count(uint8_t colour) const { return size_t(std::count(buffer_.begin(), buffer_.end(), colour)); }

    std::vector<uint8_t> buffer_;
};

TEST_F(Renderer, TheQuadrilateralFillsItsColumnsInTwoColours) {
    draw_texture();
    EXPECT_EQ(count(FILL_COLOUR2), 3728u);
    EXPECT_EQ(count(FILL_COLOUR), 5233u);
    int left = SCREEN_WIDTH, right = -1, top = SCREEN_HEIGHT, bottom = -1;
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            if (buffer_[y * SCREEN_WIDTH + x]) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    EXPECT_EQ(left, 21);  // column 20 counts but draws nothing
    EXPECT_EQ(right, 179);
    EXPECT_EQ(top, 41);
    EXPECT_EQ(bottom, 155);
    EXPECT_EQ(column_of(backscr, 20), span(1, 0, 0));
    EXPECT_EQ(column_of(backscr, 89), span(42, 147, FILL_COLOUR2));
    EXPECT_EQ(column_of(backscr, 90), span(41, 148, FILL_COLOUR));
    EXPECT_EQ(column_of(backscr, 179), span(150, 150, FILL_COLOUR));
    EXPECT_EQ(ytemp, 38048);
    EXPECT_EQ(ytemp2, 13496);
    EXPECT_EQ(xcur, 20);
    EXPECT_EQ(screenpnt, backscr + 180);  // one column each, 20 to 179
    EXPECT_EQ(ybufferpnt, ybuffer + 20);

    // Nothing carries over to the next call.
    const std::vector<uint8_t> first = buffer_;
    draw_texture();
    EXPECT_EQ(buffer_, first);
}

struct StripCase {
    const char* name;
    bool second;  // draw_section2
    int16_t xsize;
    int32_t y1top, y1bot, y2top, y2bot;
    std::vector<std::vector<uint8_t>> columns;  // from column 10 on
};

TEST_F(Renderer, StripFillers) {
    // clang-format off
    const StripCase cases[] = {
        {"the upper side's row stays, the lower side's row is filled", false, 1, 0x0380, 0x0680, 0, 0,
         {span(4, 6, FILL_COLOUR)}},
        {"draw_section2 fills colour 20", true, 1, 0x0380, 0x0680, 0, 0, {span(4, 6, FILL_COLOUR2)}},
        {"-0.5 rows is row 0, not row -1", false, 1, -128, 0x0300, 0, 0, {span(1, 3, FILL_COLOUR)}},
        {"the lower side at or above the upper draws nothing", false, 2, 0x0500, 0x0500, 0x0900, 0x0100,
         {span(1, 0, 0), span(1, 0, 0)}},
        // Steps of 2560 / 3 = 853: rows 0, 3.33 and 6.66 truncate to 0, 3, 6.
        {"steps truncate and rows truncate", false, 3, 0, 0, 0, 2560,
         {span(1, 0, 0), span(1, 3, FILL_COLOUR), span(1, 6, FILL_COLOUR)}},
        {"no columns", false, 0, 0, 0x1000, 0, 0x1000, {}},
    };
    // clang-format on
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(buffer_.begin(), buffer_.end(), 0);
        screenpnt = backscr + 10;
        (c.second ? draw_section2 : draw_section)(c.xsize, c.y1top, c.y1bot, c.y2top, c.y2bot);
        EXPECT_EQ(screenpnt, backscr + 10 + c.columns.size());
        for (size_t i = 0; i < c.columns.size(); ++i)
            EXPECT_EQ(column_of(backscr, int(10 + i)), c.columns[i]) << "column " << 10 + i;
        size_t filled = 0;
        for (const auto& col : c.columns) filled += SCREEN_HEIGHT - size_t(std::count(col.begin(), col.end(), 0));
        EXPECT_EQ(count(0), buffer_.size() - filled) << "pixels outside the strip";
    }
}

// A picture whose bytes tell their position, free of the fill colours.
std::vector<uint8_t> picture_bytes(size_t size) {
    std::vector<uint8_t> p(size);
    for (size_t i = 0; i < size; ++i) {
        uint8_t v = uint8_t(i * 7 + i / 128);
        if (v == FILL_COLOUR || v == FILL_COLOUR2) v = 3;
        p[i] = v;
    }
    return p;
}

// The picture and the frame loop on a booted machine.
class TestPicture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        backscr = static_cast<uint8_t*>(getmem(BACKSCR_SIZE));
        ASSERT_NE(backscr, nullptr);
    }
    // The back buffer after drawtestpic of `bytes` over a buffer of 0xEE.
    std::vector<uint8_t> drawn(const std::vector<uint8_t>& bytes) {
        std::memset(backscr, 0xEE, BACKSCR_SIZE);
        drawtestpic(bytes.data(), uint32_t(bytes.size()));
        return {backscr, backscr + BACKSCR_SIZE};
    }
    // Where drawtestpic puts byte i of the picture: column 160 on.
    static size_t place(size_t i) { return (i / 128) * SCREEN_WIDTH + TEXTURE_COLUMN + i % 128; }
};

TEST_F(TestPicture, PictureFillsTheTopRightCornerOnly) {
    const std::vector<uint8_t> bytes = picture_bytes(TEXTURE_BYTES + 3000);  // a longer file
    const std::vector<uint8_t> buf = drawn(bytes);
    std::vector<uint8_t> expected(BACKSCR_SIZE, 0xEE);
    for (size_t i = 0; i < TEXTURE_BYTES; ++i) expected[place(i)] = bytes[i];
    EXPECT_EQ(buf, expected);
}

TEST_F(TestPicture, WhatAShortFileLacksShowsColourZero) {
    for (size_t size : {size_t(0), size_t(1000), size_t(TEXTURE_BYTES - 1)}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> bytes = picture_bytes(size);
        const std::vector<uint8_t> buf = drawn(bytes);
        for (size_t i = 0; i < TEXTURE_BYTES; ++i) ASSERT_EQ(buf[place(i)], i < size ? bytes[i] : 0) << i;
        EXPECT_EQ(buf[TEXTURE_COLUMN - 1], 0xEE);
        EXPECT_EQ(buf[128 * SCREEN_WIDTH + TEXTURE_COLUMN], 0xEE);
    }
}

TEST_F(TestPicture, TheFirstPassShowsThePictureAloneTheSecondTheQuadrilateralToo) {
    handler(1, HAND_KEYBOARD);
    const std::vector<uint8_t> bytes = picture_bytes(TEXTURE_BYTES);
    copydest = backscr;
    clr_screen();
    drawtestpic(bytes.data());
    const std::vector<uint8_t> picture_only(backscr, backscr + SCREEN_BYTES);
    const uint8_t* screen = linear_ptr(VGA_LINEAR);

    feed({0x1E, 0x9E, 0x30, 0xB0});  // keys pressed meanwhile are dropped
    testpic_pass();
    EXPECT_TRUE(std::equal(picture_only.begin(), picture_only.end(), screen));
    EXPECT_EQ(get_key(), 0);

    testpic_pass();
    size_t fill = 0, fill2 = 0;
    for (uint32_t i = 0; i < SCREEN_BYTES; ++i) {
        fill += screen[i] == FILL_COLOUR;
        fill2 += screen[i] == FILL_COLOUR2;
    }
    EXPECT_EQ(fill2, 3728u);
    EXPECT_EQ(fill, 5233u);
    // The quadrilateral covers two picture pixels: column 160, rows 126-127.
    for (uint32_t i = 0; i < SCREEN_BYTES; ++i) {
        const bool covered = i == 126 * 288 + 160 || i == 127 * 288 + 160;
        if (picture_only[i] != 0 && !covered) {
            ASSERT_EQ(screen[i], picture_only[i]) << i;
        }
    }
    EXPECT_EQ(screen[126 * 288 + 160], FILL_COLOUR);
    EXPECT_EQ(screen[127 * 288 + 160], FILL_COLOUR);
    for (int16_t entry : ybuffer) ASSERT_EQ(entry, 100);
}

// The frame loop's pass in machine time on each video card: the screen copy
// (16,128 dwords into video memory) pays the card's bus. A 16-bit ISA card
// takes 6 clocks of 8.33 MHz a dword, the VLB cards 8 and 4 of 33 MHz.
TEST_F(TestPicture, PassIsSlowerOnTheIsaCard) {
    auto pass = [&](machine::VideoBus bus) {
        machine::Config c;
        c.video_bus = bus;
        boot(c);
        backscr = static_cast<uint8_t*>(getmem(BACKSCR_SIZE));
        EXPECT_NE(backscr, nullptr);
        if (!backscr) return 0.0;
        handler(1, HAND_KEYBOARD);
        copydest = backscr;
        clr_screen();
        const std::vector<uint8_t> bytes = picture_bytes(TEXTURE_BYTES);
        drawtestpic(bytes.data());
        testpic_pass();
        const machine::Time t0 = m().now();
        for (int i = 0; i < 20; ++i) testpic_pass();
        return machine::to_seconds(m().now() - t0) / 20;
    };
    const double isa = pass(machine::VideoBus::isa), vlb = pass(machine::VideoBus::vlb),
                 fast = pass(machine::VideoBus::vlb_fast);
    const double dwords = SCREEN_BYTES / 4;
    EXPECT_NEAR(isa - vlb, dwords * (6 / 8.33e6 - 8 / 33e6), 0.05e-3);
    EXPECT_NEAR(vlb - fast, dwords * (8 / 33e6 - 4 / 33e6), 0.05e-3);
}

// The whole program on a booted machine: start-up, the test, the exit.
class TestProgram : public EngineFixture {
protected:
    void put_picture(const std::vector<uint8_t>& bytes) { drive().write("datas/testmap.bpp", bytes); }
    static bool showing(const uint8_t* screen, const std::vector<uint8_t>& bytes) {
        return std::equal(bytes.begin(), bytes.begin() + TEXTURE_SIZE, screen + TEXTURE_COLUMN);
    }
};

TEST_F(TestProgram, RunsUntilEscWithThePictureAndTheQuadrilateral) {
    for (size_t size : {size_t(TEXTURE_BYTES), size_t(1000), size_t(TEXTURE_BYTES + 5000)}) {
        SCOPED_TRACE(size);
        boot({});
        const std::vector<uint8_t> bytes = picture_bytes(size);
        put_picture(bytes);
        // Once the picture is on screen: keys that must be dropped, then Esc.
        std::vector<uint8_t> screen;
        std::vector<uint8_t> palette;
        int64_t seen = -1;
        every_frame([&](machine::Machine& mach, uint64_t frame) {
            const uint8_t* s = linear_ptr(VGA_LINEAR);
            if (seen < 0 && showing(s, bytes)) seen = int64_t(frame);
            if (seen < 0) return;
            machine::Input in{};
            in.kind = machine::Input::Kind::scan_bytes;
            if (int64_t(frame) == seen + 5) in.bytes = {0x1E, 0x9E, 0x1F, 0x9F};
            if (int64_t(frame) == seen + 10) {
                screen.assign(s, s + SCREEN_BYTES);
                palette = m().state().dac;
                in.bytes = {0x01};
            }
            if (!in.bytes.empty()) mach.apply_input(in);
            if (int64_t(frame) > seen + 1000) throw std::runtime_error("Esc did not end the test");
        });
        const vosk_test::ExitResult r = run_to_exit([] { vosk::main(); });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(screen.size(), SCREEN_BYTES);
        for (size_t i = 0; i < TEXTURE_BYTES; ++i) {
            const size_t at = (i / 128) * SCREEN_WIDTH + TEXTURE_COLUMN + i % 128;
            const bool covered = at == 126 * 288 + 160 || at == 127 * 288 + 160;
            ASSERT_EQ(screen[at], covered ? FILL_COLOUR : i < size ? bytes[i] : 0) << i;
        }
        EXPECT_EQ(std::count(screen.begin(), screen.end(), FILL_COLOUR2), 3728);
        EXPECT_EQ(std::count(screen.begin(), screen.end(), FILL_COLOUR), 5233);
        EXPECT_EQ(palette, std::vector<uint8_t>(game_palette, game_palette + 768));
        // At most the Esc is still queued: the other keys went with the passes.
        const int key = get_key();
        EXPECT_TRUE(key == 0 || key == 1) << key;
        EXPECT_EQ(get_key(), 0);
    }
}

TEST_F(TestProgram, AnEscStillHeldFromStartUpDoesNotEndTheTest) {
    put_picture(picture_bytes(TEXTURE_BYTES));
    ASSERT_EQ(setup(), 0);
    keydata[key_state + 1] = 0xFF;  // Esc down when the test begins
    const uint64_t press_at = m().frames() + 30;
    at_frame(press_at, [](machine::Machine& mach) {
        machine::Input in{};
        in.kind = machine::Input::Kind::scan_bytes;
        in.bytes = {0x01};
        mach.apply_input(in);
    });
    my_main();
    EXPECT_GE(m().frames(), press_at);
}

TEST_F(TestProgram, NoMemoryForThePictureEndsWithNotEnoughMemory) {
    machine::Config config;
    config.heap_size = BACKSCR_SIZE + 12 * 1024;  // start-up fits, the picture does not
    boot(config);
    put_picture(picture_bytes(TEXTURE_BYTES));
    const vosk_test::ExitResult r = run_to_exit([] { vosk::main(); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.out.rfind("Error: Not enough memory\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Tried to allocate 16384 bytes\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Closing file datas\\testmap.bpp\n"), std::string::npos) << r.out;
    EXPECT_TRUE(m().open_files().empty());
    EXPECT_EQ(m().state().video_mode, m().boot_state().video_mode);
}

}  // namespace
