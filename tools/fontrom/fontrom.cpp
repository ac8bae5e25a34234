// fontrom: turns an 8 x 16 bitmap font in PCF form (optionally gzipped),
// encoded in code page 437, into the C++ source of the machine's font ROM:
// 256 glyphs of 16 rows, one byte a row, bit 7 the leftmost pixel.
//
//   fontrom FONT.pcf[.gz] OUT.cpp
//
// A code the font has no glyph for gets the font's default glyph, or an
// empty cell when it has none.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kCellWidth = 8, kCellHeight = 16;

enum : uint32_t {
    kMetrics = 1u << 2,
    kBitmaps = 1u << 3,
    kEncodings = 1u << 5,
};
enum : uint32_t {
    kGlyphPadMask = 3u,
    kByteMsbFirst = 1u << 2,
    kBitMsbFirst = 1u << 3,
    kScanUnitMask = 3u << 4,
    kCompressedMetrics = 0x100u,
};

std::vector<uint8_t> read_all(const std::string& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error(path + ": cannot open");
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
    const bool bad = n < 0;
    gzclose(f);
    if (bad) throw std::runtime_error(path + ": cannot read");
    return data;
}

class Reader {
public:
    Reader(const std::vector<uint8_t>& d, size_t at, size_t end) : d_(d), at_(at), end_(end) {}
    void big_endian(bool b) { msb_ = b; }
    uint32_t u8() {
        need(1);
        return d_[at_++];
    }
    uint32_t u16() {
        need(2);
        uint32_t a = d_[at_], b = d_[at_ + 1];
        at_ += 2;
        return msb_ ? a << 8 | b : b << 8 | a;
    }
    int32_t s16() { return int16_t(uint16_t(u16())); }
    uint32_t u32() {
        need(4);
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(d_[at_ + size_t(i)]) << (msb_ ? 8 * (3 - i) : 8 * i);
        at_ += 4;
        return v;
    }
    size_t pos() const { return at_; }

private:
    void need(size_t n) const {
        if (at_ + n > end_) throw std::runtime_error("truncated table");
    }
    const std::vector<uint8_t>& d_;
    size_t at_, end_;
    bool msb_ = false;
};

struct Table {
    uint32_t format = 0;
    size_t offset = 0, size = 0;
};

struct Metric {
    int lsb, rsb, width, ascent, descent;
};

using Rom = std::array<std::array<uint8_t, kCellHeight>, 256>;

Rom convert(const std::vector<uint8_t>& d) {
    Reader head(d, 0, d.size());
    if (head.u32() != 0x70636601u) throw std::runtime_error("not a PCF font");
    const uint32_t count = head.u32();
    Table metrics, bitmaps, encodings;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t type = head.u32();
        Table t;
        t.format = head.u32();
        t.size = head.u32();
        t.offset = head.u32();
        if (t.offset > d.size()) throw std::runtime_error("table outside the file");
        t.size = std::min(t.size, d.size() - t.offset);  // the last table's size may count padding
        if (type == kMetrics) metrics = t;
        if (type == kBitmaps) bitmaps = t;
        if (type == kEncodings) encodings = t;
    }
    if (!metrics.size || !bitmaps.size || !encodings.size)
        throw std::runtime_error("the font lacks metrics, bitmaps or encodings");

    auto open = [&](const Table& t) {
        Reader r(d, t.offset, t.offset + t.size);
        const uint32_t format = r.u32();  // each table repeats its format, little-endian
        r.big_endian(format & kByteMsbFirst);
        return std::pair{r, format};
    };

    auto [mr, mformat] = open(metrics);
    std::vector<Metric> m;
    const bool compressed = mformat & kCompressedMetrics;
    const uint32_t glyphs = compressed ? mr.u16() : mr.u32();
    for (uint32_t i = 0; i < glyphs; ++i) {
        Metric g;
        if (compressed) {
            g.lsb = int(mr.u8()) - 0x80;
            g.rsb = int(mr.u8()) - 0x80;
            g.width = int(mr.u8()) - 0x80;
            g.ascent = int(mr.u8()) - 0x80;
            g.descent = int(mr.u8()) - 0x80;
        } else {
            g.lsb = mr.s16();
            g.rsb = mr.s16();
            g.width = mr.s16();
            g.ascent = mr.s16();
            g.descent = mr.s16();
            mr.u16();  // attributes
        }
        m.push_back(g);
    }
    int ascent = 0, descent = 0;
    for (const Metric& g : m) {
        ascent = std::max(ascent, g.ascent);
        descent = std::max(descent, g.descent);
    }
    if (ascent + descent != kCellHeight) throw std::runtime_error("not a font of 16-row cells");

    auto [br, bformat] = open(bitmaps);
    if (br.u32() != glyphs) throw std::runtime_error("bitmaps and metrics disagree");
    std::vector<uint32_t> offsets(glyphs);
    for (uint32_t& o : offsets) o = br.u32();
    uint32_t sizes[4];
    for (uint32_t& s : sizes) s = br.u32();
    const size_t data = br.pos();
    const uint32_t pad = 1u << (bformat & kGlyphPadMask);
    const size_t data_size = sizes[bformat & kGlyphPadMask];
    if (data_size > bitmaps.offset + bitmaps.size - data) throw std::runtime_error("bitmap data outside the table");
    const bool bit_msb = bformat & kBitMsbFirst;
    const bool byte_msb = bformat & kByteMsbFirst;
    const uint32_t unit = 1u << ((bformat & kScanUnitMask) >> 4);

    // One glyph into a cell: its rows placed by its ascent, its columns by
    // its left bearing.
    auto glyph = [&](uint32_t index) {
        std::array<uint8_t, kCellHeight> cell{};
        const Metric& g = m[index];
        const int w = g.rsb - g.lsb, h = g.ascent + g.descent;
        if (w <= 0 || h <= 0) return cell;
        const uint32_t row_bytes = (uint32_t(w) + 7) / 8;
        const uint32_t stride = (row_bytes + pad - 1) / pad * pad;
        for (int y = 0; y < h; ++y) {
            const int cy = ascent - g.ascent + y;
            if (cy < 0 || cy >= kCellHeight) continue;
            for (int x = 0; x < w; ++x) {
                const int cx = g.lsb + x;
                if (cx < 0 || cx >= kCellWidth) continue;
                size_t byte = size_t(y) * stride + size_t(x) / 8;
                // Bytes are swapped within each scan unit when the byte
                // order and the bit order differ.
                if (byte_msb != bit_msb && unit > 1) byte = byte / unit * unit + (unit - 1 - byte % unit);
                const size_t at = offsets[index] + byte;
                if (at >= data_size) throw std::runtime_error("glyph outside the bitmap data");
                const int bit = bit_msb ? 7 - x % 8 : x % 8;
                if (d[data + at] >> bit & 1) cell[size_t(cy)] |= uint8_t(0x80 >> cx);
            }
        }
        return cell;
    };

    auto [er, eformat] = open(encodings);
    (void)eformat;
    const uint32_t min2 = er.u16(), max2 = er.u16(), min1 = er.u16(), max1 = er.u16(), fallback = er.u16();
    if (max2 < min2 || max1 < min1) throw std::runtime_error("bad encoding ranges");
    std::vector<uint32_t> index(size_t(max2 - min2 + 1) * (max1 - min1 + 1));
    for (uint32_t& i : index) i = er.u16();
    auto lookup = [&](uint32_t code) -> uint32_t {
        const uint32_t b1 = code >> 8, b2 = code & 0xFF;
        if (b1 < min1 || b1 > max1 || b2 < min2 || b2 > max2) return 0xFFFF;
        return index[size_t(b1 - min1) * (max2 - min2 + 1) + (b2 - min2)];
    };

    Rom rom{};
    const uint32_t none = lookup(fallback);
    for (uint32_t c = 0; c < 256; ++c) {
        uint32_t g = lookup(c);
        if (g >= glyphs) g = none;
        if (g < glyphs) rom[c] = glyph(g);
    }
    return rom;
}

void write_source(const std::string& path, const std::string& font, const Rom& rom) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error(path + ": cannot create");
    std::string name = font;
    if (size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    out << "// Generated at build time by fontrom from " << name << "; do not edit.\n"
        << "#include \"machine/devices/font_rom.h\"\n\nnamespace machine {\n\n"
        << "const uint8_t kFontRom[256][kGlyphRows] = {\n";
    char buf[8];
    for (int c = 0; c < 256; ++c) {
        out << "    {";
        for (int r = 0; r < kCellHeight; ++r) {
            std::snprintf(buf, sizeof buf, "0x%02X", rom[size_t(c)][size_t(r)]);
            out << buf << (r + 1 < kCellHeight ? ", " : "");
        }
        out << "},\n";
    }
    out << "};\n\n}  // namespace machine\n";
    if (!out.flush()) throw std::runtime_error(path + ": cannot write");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fontrom FONT.pcf[.gz] OUT.cpp\n");
        return 2;
    }
    try {
        write_source(argv[2], argv[1], convert(read_all(argv[1])));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fontrom: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
