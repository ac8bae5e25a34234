#include "png_writer.h"

#include <png.h>

namespace host {
namespace {

void on_error(png_structp png, png_const_charp msg) {
    auto* message = static_cast<std::string*>(png_get_error_ptr(png));
    *message = msg;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t len) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + len);
}

void on_flush(png_structp) {}

// libpng reports errors by longjmp: this frame holds no object with a
// destructor between setjmp and the calls that may jump.
bool encode(const machine::Frame& f, std::vector<uint8_t>& out, std::string& message) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, on_error, on_warning);
    if (!png) {
        message = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        message = "out of memory";
        return false;
    }
    png_color palette[256];
    for (int i = 0; i < 256; ++i) {
        palette[i].red = dac_to_8bit(f.dac[3 * i]);
        palette[i].green = dac_to_8bit(f.dac[3 * i + 1]);
        palette[i].blue = dac_to_8bit(f.dac[3 * i + 2]);
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, on_write, on_flush);
    png_set_IHDR(png, info, png_uint_32(f.width), png_uint_32(f.height), 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    for (int y = 0; y < f.height; ++y) png_write_row(png, f.pixels.data() + size_t(y) * size_t(f.width));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<uint8_t> encode_png(const machine::Frame& f) {
    if (f.width <= 0 || f.height <= 0 || f.pixels.size() != size_t(f.width) * size_t(f.height))
        throw PngError("no picture to write (" + std::to_string(f.width) + " x " + std::to_string(f.height) + ")");
    std::vector<uint8_t> out;
    std::string message;
    if (!encode(f, out, message)) throw PngError("PNG encoding failed: " + message);
    return out;
}

void write_png(const std::string& path, const machine::Frame& f) {
    std::vector<uint8_t> data = encode_png(f);
    write_output_file(path, data.data(), data.size());
}

}  // namespace host
