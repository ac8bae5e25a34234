// The shipped test picture is what the generator makes, and it is painted
// with the palette's terrain ramps only.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "picture.h"
#include "vosk/display/gamepal.h"

namespace {

TEST(Testmap, ShippedFileIsWhatTheGeneratorMakes) {
    std::ifstream in(TESTMAP_FILE, std::ios::binary);
    ASSERT_TRUE(in) << TESTMAP_FILE;
    const std::vector<uint8_t> shipped{std::istreambuf_iterator<char>(in), {}};
    const std::vector<uint8_t> made = mkpicture::make_testmap();
    ASSERT_EQ(made.size(), size_t(mkpicture::kSize * mkpicture::kSize));
    EXPECT_TRUE(shipped == made) << "regenerate datas/testmap.bpp with mkpicture";
}

TEST(Testmap, UsesTheTerrainRampsAndMostOfTheirShades) {
    const std::vector<uint8_t> picture = mkpicture::make_testmap();
    std::set<int> used(picture.begin(), picture.end());
    for (int index : used) {
        EXPECT_GE(index, vosk::ramp::earth) << index;
        EXPECT_LT(index, vosk::ramp::spectrum) << index;
    }
    // A shaded map, not a few flat colours.
    EXPECT_GT(used.size(), 100u);
    // About a third of it is water.
    int water = 0;
    for (uint8_t index : picture)
        water += index >= vosk::ramp::water && index < vosk::ramp::water + vosk::ramp::water_levels;
    EXPECT_NEAR(water, 0.30 * picture.size(), 200);
}

}  // namespace
