#include "drive.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxHashedBytes = uint64_t(256) << 20;

bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
           });
}

class Fnv {
public:
    void add(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) h_ = (h_ ^ p[i]) * 0x100000001b3ull;
    }
    void add_u64(uint64_t v) {
        uint8_t b[8];
        for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
        add(b, sizeof b);
    }
    std::string hex() const {
        char b[17];
        std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h_));
        return b;
    }

private:
    uint64_t h_ = 0xcbf29ce484222325ull;
};

}  // namespace

std::vector<fs::path> drive_files(const fs::path& drive_c) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::directory_iterator(drive_c, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!same_letters(it->path().filename().string(), "datas") || !it->is_directory(ec)) continue;
        for (auto f = fs::recursive_directory_iterator(it->path(), fs::directory_options::skip_permission_denied, ec);
             !ec && f != fs::recursive_directory_iterator() && files.size() < kMaxDriveFiles; f.increment(ec)) {
            std::error_code type;
            if (f->is_regular_file(type)) files.push_back(f->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string drive_hash(const fs::path& drive_c) {
    Fnv h;
    uint64_t hashed = 0;
    std::vector<char> buffer(1 << 16);
    for (const fs::path& file : drive_files(drive_c)) {
        const std::string name = file.lexically_relative(drive_c).generic_string();
        h.add(name.data(), name.size() + 1);
        std::error_code ec;
        const uintmax_t size = fs::file_size(file, ec);
        h.add_u64(ec ? UINT64_MAX : uint64_t(size));
        if (ec || hashed >= kMaxHashedBytes) continue;
        std::ifstream in(file, std::ios::binary);
        while (in && hashed < kMaxHashedBytes) {
            in.read(buffer.data(), std::streamsize(buffer.size()));
            const auto got = size_t(in.gcount());
            h.add(buffer.data(), got);
            hashed += got;
            if (got == 0) break;
        }
    }
    return h.hex();
}

}  // namespace host
