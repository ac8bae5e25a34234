#include "machine/devices/gameport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace machine {
namespace {

double micros(Time t) { return to_seconds(t) * 1e6; }

TEST(GamePort, PulseFollowsThePot) {
    // 24.2 us + 0.011 us an ohm over a 0-100 kohm pot.
    EXPECT_NEAR(micros(GamePort::pulse(-1.0)), 24.2, 0.01);
    EXPECT_NEAR(micros(GamePort::pulse(0.0)), 574.2, 0.01);
    EXPECT_NEAR(micros(GamePort::pulse(1.0)), 1124.2, 0.01);
    EXPECT_NEAR(micros(GamePort::pulse(-0.5)), 299.2, 0.01);
    EXPECT_EQ(GamePort::pulse(3.0), GamePort::pulse(1.0));
    EXPECT_EQ(GamePort::pulse(-3.0), GamePort::pulse(-1.0));
    EXPECT_EQ(GamePort::pulse(std::numeric_limits<double>::quiet_NaN()), GamePort::pulse(0.0));
    EXPECT_LT(GamePort::pulse(0.1), GamePort::pulse(0.2));
    // In PIT clocks: about 685 at the centre.
    EXPECT_EQ(GamePort::pulse(0.0) >> 16, 685u);
}

struct GamePortTest : ::testing::Test {
    GamePort port;
    const Time t0 = clocks(1000);
};

TEST_F(GamePortTest, NothingIsHighBeforeTheFirstWrite) {
    port.connect(0, true);
    EXPECT_EQ(port.read(t0), 0xF0);
}

TEST_F(GamePortTest, EachLineDropsWhenItsPulseEnds) {
    port.connect(0, true);
    port.connect(1, true);
    const double pos[4] = {-1.0, 1.0, 0.0, 0.5};
    for (int line = 0; line < 4; ++line) port.axis(line / 2, line % 2, pos[line]);
    port.write(t0);
    EXPECT_EQ(port.read(t0), 0xFF);
    for (int line = 0; line < 4; ++line) {
        SCOPED_TRACE(line);
        const Time end = t0 + GamePort::pulse(pos[line]);
        EXPECT_TRUE(port.read(end - 1) & (1 << line));
        EXPECT_FALSE(port.read(end) & (1 << line));
    }
    EXPECT_EQ(port.read(t0 + GamePort::pulse(0.0)), 0xF0 | 0b1010);
    EXPECT_EQ(port.read(t0 + GamePort::pulse(1.0)), 0xF0);
}

TEST_F(GamePortTest, AWriteRestartsTheOneShotsWithTheStickWhereItIsThen) {
    port.connect(0, true);
    port.write(t0);
    port.axis(0, 0, 1.0);  // moved while the pulse runs: counts from the next write
    const Time centre = GamePort::pulse(0.0);
    EXPECT_FALSE(port.read(t0 + centre) & 1);
    const Time t1 = t0 + centre / 2;
    port.write(t1);
    EXPECT_TRUE(port.read(t0 + centre) & 1);
    EXPECT_TRUE(port.read(t1 + GamePort::pulse(1.0) - 1) & 1);
    EXPECT_FALSE(port.read(t1 + GamePort::pulse(1.0)) & 1);
}

TEST_F(GamePortTest, AMissingStickNeverDropsItsLinesNorShowsButtons) {
    port.connect(1, true);
    port.button(0, 0, true);  // stick 1 is not there
    port.write(t0);
    const Time much_later = t0 + clocks(1000000);
    EXPECT_EQ(port.read(much_later), 0xF0 | 0b0011);
    EXPECT_FALSE(port.connected(0));
    EXPECT_TRUE(port.connected(1));

    // Unplugged while its one-shots run: the lines stay high.
    port.write(much_later);
    port.connect(1, false);
    EXPECT_EQ(port.read(much_later + clocks(1000000)), 0xFF);
}

TEST_F(GamePortTest, AnAxisWithoutAPotNeverDrops) {
    port.connect(0, true);
    port.axis(0, 1, GamePort::kNoPot);
    port.write(t0);
    const Time much_later = t0 + clocks(1000000);
    EXPECT_EQ(port.read(much_later), 0xF0 | 0b1110);  // stick 1's y and the missing stick 2

    // A position plugs the pot in again, from the next write on.
    port.axis(0, 1, 0.5);
    port.write(much_later);
    EXPECT_TRUE(port.read(much_later + GamePort::pulse(0.5) - 1) & 0b10);
    EXPECT_FALSE(port.read(much_later + GamePort::pulse(0.5)) & 0b10);

    // Pulled out while its one-shot runs: the line stays high.
    port.write(much_later);
    port.axis(0, 0, GamePort::kNoPot);
    EXPECT_EQ(port.read(much_later + clocks(1000000)), 0xF0 | 0b1101);
}

TEST_F(GamePortTest, HeldButtonsReadZero) {
    port.connect(0, true);
    port.connect(1, true);
    struct Case {
        int stick, button;
        uint8_t bits;
    } cases[] = {{0, 0, 0xE0}, {0, 1, 0xD0}, {1, 0, 0xB0}, {1, 1, 0x70}};
    for (const Case& c : cases) {
        port.button(c.stick, c.button, true);
        EXPECT_EQ(port.read(t0), c.bits) << c.stick << "/" << c.button;
        port.button(c.stick, c.button, false);
    }
    for (const Case& c : cases) port.button(c.stick, c.button, true);
    EXPECT_EQ(port.read(t0), 0x00);
    port.button(2, 0, true);  // out of range: ignored
    port.button(0, 2, false);
    EXPECT_EQ(port.read(t0), 0x00);
}

}  // namespace
}  // namespace machine
