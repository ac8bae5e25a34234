#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "png_writer.h"
#include "png_reader.h"
#include "support/temp_dir.h"

namespace {

machine::Frame test_frame() {
    machine::Frame f;
    f.width = 288;
    f.height = 224;
    f.pixels.resize(288 * 224);
    for (int y = 0; y < 224; ++y)
        for (int x = 0; x < 288; ++x) f.pixels[size_t(y * 288 + x)] = uint8_t(x ^ y);
    for (int i = 0; i < 768; ++i) f.dac[i] = uint8_t(i % 64);
    return f;
}

TEST(Png, IndicesAndTheWidenedDacSurviveARoundTrip) {
    machine::Frame f = test_frame();
    host_test::Indexed img = host_test::decode_indexed_png(host::encode_png(f));
    EXPECT_EQ(img.width, 288);
    EXPECT_EQ(img.height, 224);
    EXPECT_EQ(img.pixels, f.pixels);
    ASSERT_EQ(img.palette.size(), 768u);
    for (int i = 0; i < 768; ++i) {
        const int v = f.dac[i];
        ASSERT_EQ(img.palette[size_t(i)], (v << 2) | (v >> 4)) << "entry " << i;
    }
    EXPECT_EQ(host::dac_to_8bit(63), 255);
    EXPECT_EQ(host::dac_to_8bit(0), 0);
    EXPECT_EQ(host::dac_to_8bit(32), 130);
    // The same frame gives the same bytes.
    EXPECT_EQ(host::encode_png(f), host::encode_png(test_frame()));
}

TEST(Png, NoPictureAndUnwritablePathsAreErrors) {
    machine::Frame empty;
    EXPECT_THROW(host::encode_png(empty), host::PngError);
    machine::Frame short_pixels = test_frame();
    short_pixels.pixels.resize(100);
    EXPECT_THROW(host::encode_png(short_pixels), host::PngError);

    const test_support::TempDir tmp("vosk-png");
    const std::filesystem::path& dir = tmp.path();
    EXPECT_THROW(host::write_png((dir / "missing" / "x.png").string(), test_frame()), std::runtime_error);
    EXPECT_THROW(host::write_png(dir.string(), test_frame()), std::runtime_error);  // a directory
    const std::string path = (dir / "x.png").string();
    host::write_png(path, test_frame());
    EXPECT_EQ(host_test::read_indexed_png(path).pixels, test_frame().pixels);
    // Only the file itself is left behind, no temporary.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

}  // namespace
