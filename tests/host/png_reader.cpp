#include "png_reader.h"

#include <png.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace host_test {

int Indexed::count(uint8_t colour, int x0, int y0, int x1, int y1) const {
    if (x1 < 0) x1 = width - 1;
    if (y1 < 0) y1 = height - 1;
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) n += at(x, y) == colour;
    return n;
}

Indexed decode_indexed_png(const std::vector<uint8_t>& data) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        throw std::runtime_error(std::string("not a PNG: ") + image.message);
    if (!(image.format & PNG_FORMAT_FLAG_COLORMAP) || image.colormap_entries != 256) {
        png_image_free(&image);
        throw std::runtime_error("not an indexed PNG with 256 colours");
    }
    image.format = PNG_FORMAT_RGB_COLORMAP;
    Indexed out;
    out.width = int(image.width);
    out.height = int(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    out.palette.resize(PNG_IMAGE_COLORMAP_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, out.palette.data()))
        throw std::runtime_error(std::string("bad PNG: ") + image.message);
    return out;
}

Indexed read_indexed_png(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error(path + ": cannot open");
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), {});
    return decode_indexed_png(data);
}

}  // namespace host_test
