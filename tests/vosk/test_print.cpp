// The text printer: glyph shapes and advances, centring and line breaks,
// formatted text, clipping to the destination, and boxes on the screen.
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using namespace vosk;
using vosk_test::EngineFixture;

constexpr size_t kGuard = 4096;
constexpr uint8_t kGuardByte = 0xA5;

// A host picture of the screen's layout with guard zones around it.
class Print : public ::testing::Test {
protected:
    void SetUp() override {
        reset_print_state();
        memory_.assign(kGuard + SCREEN_BYTES + kGuard, kGuardByte);
        std::memset(picture(), 0, SCREEN_BYTES);
        txt_screen = picture();
        txt_linewid = SCREEN_WIDTH;
        txt_linewid8 = 8 * SCREEN_WIDTH;
        txt_col = 1;
    }
    uint8_t* picture() { return memory_.data() + kGuard; }
    uint8_t at(int x, int y) { return picture()[y * SCREEN_WIDTH + x]; }
    std::vector<uint8_t> snapshot() { return {picture(), picture() + SCREEN_BYTES}; }
    void clear(uint8_t v = 0) { std::memset(picture(), v, SCREEN_BYTES); }
    bool guards_intact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (memory_[i] != kGuardByte || memory_[kGuard + SCREEN_BYTES + i] != kGuardByte) return false;
        return true;
    }
    // The region at (x, y) as rows of '#' (colour 1) and '.' (anything else).
    std::vector<std::string> art(int x, int y, int w, int h) {
        std::vector<std::string> rows;
        for (int r = 0; r < h; ++r) {
            std::string row;
            for (int c = 0; c < w; ++c) row += at(x + c, y + r) == 1 ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }

    std::vector<uint8_t> memory_;
};

TEST_F(Print, GlyphsAreDrawnAsTabledWithOnePixelOfSpacing) {
    print_text("Ag", 10, 20);
    const std::vector<std::string> expected = {
        "..#.......", "..#.......", ".#.#....#.", ".#.#...#.#", ".###...#.#", "#...#...#.", "#...#.#..#", ".......##.",
    };
    EXPECT_EQ(art(10, 20, 10, 8), expected);

    // Codes 123 to 127 are solid 6 x 8 blocks, a full stop one pixel.
    clear();
    print_text("{|}~\x7F.", 0, 0);
    const std::string blocks = "######.######.######.######.######.";
    std::vector<std::string> expected_blocks(8, blocks + ".");
    expected_blocks[7] = blocks + "#";
    EXPECT_EQ(art(0, 0, 36, 8), expected_blocks);
}

// The whole character set printed in four lines, against a picture drawn
// from the font's table (font_golden.txt, '#' a set pixel): every row and
// every width of every glyph, and nothing outside them.
TEST_F(Print, EveryGlyphAsTheGoldenPicture) {
    std::ifstream file(std::string(VOSK_TEST_DATA) + "/font_golden.txt");
    ASSERT_TRUE(file) << "font_golden.txt";
    std::vector<std::string> golden;
    for (std::string row; std::getline(file, row);) golden.push_back(row);
    ASSERT_EQ(golden.size(), 32u);

    std::string text;
    for (int c = 33; c <= 127; ++c) {
        text += char(c);
        if (c == 56 || c == 80 || c == 104) text += '\n';
    }
    print_text(text.c_str(), 0, 0);
    const int width = int(golden[0].size());
    EXPECT_EQ(art(0, 0, width, 32), golden);
    int outside = 0;
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x) outside += (x >= width || y >= 32) && at(x, y) != 0;
    EXPECT_EQ(outside, 0);
}

TEST_F(Print, BackgroundIsTransparentAndSpacesDrawNothing) {
    clear(7);
    print_text("A B", 0, 0);
    for (int r = 0; r < 8; ++r)
        for (int c = 5; c < 12; ++c) EXPECT_EQ(at(c, r), 7) << c << "," << r;  // gap, space
    EXPECT_EQ(at(0, 0), 7);                                                    // an unset pixel of the A
    EXPECT_EQ(at(2, 0), 1);
    EXPECT_EQ(at(12, 0), 1);  // the B starts after 6 + 6 pixels
}

TEST_F(Print, HighBytesNeitherDrawNorMoveThePen) {
    print_text(
        "A\x80\xC3\xFF"
        "B",
        40, 40);
    const std::vector<uint8_t> with_high = snapshot();
    clear();
    print_text("AB", 40, 40);
    EXPECT_EQ(snapshot(), with_high);
}

struct CentreCase {
    const char* text;
    int x;
    int column;  // where the same text starts when placed explicitly
    s32 linewid = SCREEN_WIDTH;
};

TEST_F(Print, CentringMeasuresAllLinesAndStartsEveryLineThere) {
    const CentreCase cases[] = {
        {"Retry", -1, 132},      // 5 + 5 + 4 + 5 + 5 = 24 around column 144
        {"A B", -1, 136},        // 6 + 6 + 5 = 17, halved by a shift
        {"Retry", -100, 88},     // centred on column 100
        {"ab\ncd", -1, 131},     // 5 + 5 + 6 (the break) + 5 + 5 = 26
        {"\x80\x81", -1, 144},   // high bytes count nothing
        {"Retry", -1, 88, 200},  // -1 centres on half the row, whatever its width
        {"A B", -1, 152, 320},
    };
    for (const CentreCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " in rows of " << c.linewid);
        txt_linewid = c.linewid;
        txt_linewid8 = 8 * c.linewid;
        clear();
        print_text(c.text, c.x, 108);
        const std::vector<uint8_t> centred = snapshot();
        clear();
        print_text(c.text, c.column, 108);
        EXPECT_EQ(snapshot(), centred);
    }
}

TEST_F(Print, ALineLeftOfColumnZeroWrapsAndTheNextIsCentredOnIt) {
    // Measure 8 x 6 + 6 + 6 = 60 around column 20: the first line starts at
    // -10, the end of the row above; the next is centred again, now on
    // column 10 (its own x), 6 wide: column 7.
    print_text("MMMMMMMM\nM", -20, 50);
    const std::vector<uint8_t> centred = snapshot();
    clear();
    print_text("MMMMMMMM", 278, 49);
    print_text("M", 7, 58);
    EXPECT_EQ(snapshot(), centred);
}

TEST_F(Print, FormattedLinesAreEightRowsApart) {
    print(0, 32, "Left:%d\nUp:%d\nRight:%d\nDown:%d", 58, -3, 2683, 1);
    const std::vector<uint8_t> formatted = snapshot();
    clear();
    print_text("Left:58", 0, 32);
    print_text("Up:-3", 0, 40);
    print_text("Right:2683", 0, 48);
    print_text("Down:1", 0, 56);
    EXPECT_EQ(snapshot(), formatted);
    EXPECT_STREQ(txt_buffer, "Left:58\nUp:-3\nRight:2683\nDown:1");
}

TEST_F(Print, FormattedTextIsCutTo255Characters) {
    const std::string long_text(1000, '{');
    print(0, 0, "%s", long_text.c_str());
    EXPECT_EQ(std::strlen(txt_buffer), 255u);
    EXPECT_TRUE(guards_intact());
}

TEST_F(Print, NoPositionWritesOutsideTheDestination) {
    const int xs[] = {INT_MIN, -100000, -290, -2, -1, 0, 280, 287, 300, 65535, INT_MAX};
    const int ys[] = {INT_MIN, -9, -1, 0, 216, 220, 223, 224, 227, 228, 1000, INT_MAX};
    for (int x : xs)
        for (int y : ys) {
            print_text("{~}M\n{|}W\x01{{", x, y);
            ASSERT_TRUE(guards_intact()) << x << "," << y;
        }
}

TEST_F(Print, RowsPastTheBottomAreLeftOutAndTheLineOffsetKeeps16Bits) {
    print_text("{", 0, 220);
    for (int r = 220; r < 224; ++r) EXPECT_EQ(art(0, r, 7, 1)[0], "######.") << r;
    EXPECT_TRUE(guards_intact());

    // Row 228 starts 65664 bytes in: 128 after the 16-bit wrap, row 0.
    clear();
    print_text("{", 0, 228);
    for (int r = 0; r < 8; ++r) EXPECT_EQ(art(127, r, 8, 1)[0], ".######.") << r;
}

// blank_box works on the VGA screen of a booted machine.
class BlankBox : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        txt_linewid = SCREEN_WIDTH;
        screen_ = linear_ptr(VGA_LINEAR);
        std::memset(screen_, 9, 0x10000);
    }
    // The screen as a linear clear of each box row, cut to the picture, would
    // leave it.
    std::vector<uint8_t> expected(int x, int y, int w, int h) {
        std::vector<uint8_t> e(screen_, screen_ + 0x10000);
        for (int r = 0; r < h; ++r)
            for (long b = 0; b < 2L * (w / 2); ++b) {
                const long at = long(x) + long(y + r) * SCREEN_WIDTH + b;
                if (at >= 0 && at < long(SCREEN_BYTES)) e[size_t(at)] = 0;
            }
        return e;
    }
    std::vector<uint8_t> screen() { return {screen_, screen_ + 0x10000}; }
    uint8_t* screen_ = nullptr;
};

TEST_F(BlankBox, ClearsWholeWordsOfEachRow) {
    blank_box(52, 160, 216, 20);
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const bool inside = x >= 52 && x <= 267 && y >= 160 && y <= 179;
            ASSERT_EQ(screen_[y * SCREEN_WIDTH + x], inside ? 0 : 9) << x << "," << y;
        }
    blank_box(10, 10, 7, 1);  // an odd width leaves the last column
    EXPECT_EQ(screen_[10 * SCREEN_WIDTH + 15], 0);
    EXPECT_EQ(screen_[10 * SCREEN_WIDTH + 16], 9);
}

TEST_F(BlankBox, EmptyAndOutlyingBoxesClearOnlyInsideThePicture) {
    struct Box {
        int x, y, w, h;
    };
    const Box boxes[] = {{10, 10, 0, 5},     {10, 10, 1, 5},   {10, 10, -8, 5},   {10, 10, 8, 0},    {10, 10, 8, -3},
                         {280, 222, 100, 5}, {-20, -2, 60, 4}, {0, 224, 288, 10}, {INT_MIN, 0, 8, 2}};
    for (const Box& b : boxes) {
        SCOPED_TRACE(testing::Message() << b.x << "," << b.y << " " << b.w << "x" << b.h);
        std::memset(screen_, 9, 0x10000);
        const std::vector<uint8_t> want = expected(b.x, b.y, b.w, b.h);
        blank_box(b.x, b.y, b.w, b.h);
        EXPECT_EQ(screen(), want);
    }
}

}  // namespace
