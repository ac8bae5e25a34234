// mkpicture: writes the engine's test picture, datas/testmap.bpp.
//
//   mkpicture FILE            the 16384 colour indices, no header
//   mkpicture --preview FILE  the picture through game_palette as a binary
//                             PPM, four times enlarged, for looking at it
#include <cstdio>
#include <cstring>
#include <vector>

#include "picture.h"
#include "vosk/display/gamepal.h"

namespace {

bool write_file(const char* name, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(name, "wb");
    if (!f) {
        std::perror(name);
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "mkpicture: cannot write %s\n", name);
        return false;
    }
    return true;
}

std::vector<uint8_t> preview(const std::vector<uint8_t>& picture) {
    constexpr int scale = 4, side = mkpicture::kSize * scale;
    constexpr vosk::GamePalette palette = vosk::make_game_palette();
    const char header[] = "P6\n512 512\n255\n";
    static_assert(side == 512);
    std::vector<uint8_t> out(header, header + sizeof header - 1);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const uint8_t index = picture[(y / scale) * mkpicture::kSize + x / scale];
            for (int c = 0; c < 3; ++c) {
                const uint8_t level = palette.v[3 * index + c];
                out.push_back(uint8_t((level << 2) | (level >> 4)));
            }
        }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const bool want_preview = argc == 3 && std::strcmp(argv[1], "--preview") == 0;
    if (argc != 2 && !want_preview) {
        std::fprintf(stderr, "usage: mkpicture [--preview] FILE\n");
        return 2;
    }
    const std::vector<uint8_t> picture = mkpicture::make_testmap();
    return write_file(argv[argc - 1], want_preview ? preview(picture) : picture) ? 0 : 1;
}
