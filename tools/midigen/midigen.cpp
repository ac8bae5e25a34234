// midigen: writes the project's own MIDI data.
//
//   midigen samples DIR                      a few songs, an XMIDI collection
//                                            and a data file holding songs
//   midigen tree DIR FILES MEGABYTES PERCENT a tree of music and other data;
//                                            PERCENT of the files are music
//   midigen container FILE MEGABYTES ITEMS   random bytes with ITEMS songs
//                                            stored inside (none for 0)
//
// Output is the same on every run.
#include "midibuild.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

using namespace midibuild;

namespace {

bool write_file(const std::string& path, const bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = f && std::fclose(f) == 0 && ok;
    if (!ok) std::fprintf(stderr, "midigen: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return ok;
}

bool make_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
    std::fprintf(stderr, "midigen: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

bytes noise(rng& r, size_t n) {
    bytes out(n);
    fill_noise(r, out.data(), n);
    return out;
}

int samples(const std::string& dir) {
    rng r{1};
    bytes format0 = smf({smf_track_events(r, 2, 1500)}, 0, 96);
    bytes drums = smf({smf_track_events(r, 9, 900)}, 0, 96);
    bytes container = cat({str("DATA"), noise(r, 5000), song_smf(r, 3000), noise(r, 3000), song_xmidi(r, 2000, 2),
                           noise(r, 2000), format0, noise(r, 500)});
    bool ok = make_dir(dir) && make_dir(dir + "/levels") && write_file(dir + "/intro.mid", song_smf(r, 6000)) &&
              write_file(dir + "/ballad.mid", format0) && write_file(dir + "/themes.xmi", song_xmidi(r, 4000, 3)) &&
              write_file(dir + "/levels/drums.mid", drums) &&
              write_file(dir + "/levels/level1.xmi", song_xmidi(r, 3000, 1)) &&
              write_file(dir + "/GAME.DAT", container) &&
              write_file(dir + "/notes.txt", str("Music for the demo, made by midigen.\n"));
    return ok ? 0 : 1;
}

int tree(const std::string& dir, long files, long megabytes, long percent) {
    rng r{2};
    const size_t average = static_cast<size_t>(megabytes) * 1048576 / static_cast<size_t>(files);
    if (!make_dir(dir)) return 1;
    std::string sub;
    for (long i = 0; i < files; ++i) {
        if (i % 100 == 0) {
            // Folders of 100 files, every fourth one inside the one before.
            sub = (i / 100) % 4 == 0 ? dir + "/set" + std::to_string(i / 100) : sub + "/part" + std::to_string(i / 100);
            if (!make_dir(sub)) return 1;
        }
        size_t size = average / 2 + r.below(static_cast<uint32_t>(average));
        bool music = static_cast<long>(r.below(100)) < percent;
        std::string name = sub + "/" + (music ? "song" : "data") + std::to_string(i);
        bytes data;
        if (!music) data = noise(r, size);
        else if (i % 5 == 0) data = song_xmidi(r, size, 1 + static_cast<int>(r.below(3)));
        else data = song_smf(r, size);
        if (!write_file(name + (music ? (i % 5 == 0 ? ".xmi" : ".mid") : ".bin"), data)) return 1;
    }
    return 0;
}

int container(const std::string& path, long megabytes, long items) {
    rng r{3};
    const size_t total = static_cast<size_t>(megabytes) * 1048576;
    // Items of about 50 KB, spread evenly with noise between them.
    const size_t item_size = 50000;
    size_t music = static_cast<size_t>(items) * item_size;
    if (music > total / 2) {
        std::fprintf(stderr, "midigen: too many items for the size\n");
        return 1;
    }
    size_t gap = (total - music) / static_cast<size_t>(items + 1);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "midigen: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    // Large writes, as an archive tool would make them.
    std::vector<char> buffer(size_t{16} << 20);
    std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
    bool ok = true;
    size_t written = 0;
    auto put = [&](const bytes& b) {
        ok = ok && std::fwrite(b.data(), 1, b.size(), f) == b.size();
        written += b.size();
    };
    for (long i = 0; i < items && ok; ++i) {
        put(noise(r, gap));
        put(i % 4 == 3 ? song_xmidi(r, item_size, 2) : song_smf(r, item_size));
    }
    while (ok && written < total) put(noise(r, std::min<size_t>(total - written, 1 << 24)));
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::fprintf(stderr, "midigen: cannot write %s\n", path.c_str());
    return ok ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: midigen samples DIR\n"
                 "       midigen tree DIR FILES MEGABYTES PERCENT\n"
                 "       midigen container FILE MEGABYTES ITEMS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "";
    auto num = [&](int i) { return std::strtol(argv[i], nullptr, 10); };
    if (what == "samples" && argc == 3) return samples(argv[2]);
    if (what == "tree" && argc == 6 && num(3) > 0 && num(4) > 0) return tree(argv[2], num(3), num(4), num(5));
    if (what == "container" && argc == 5 && num(3) > 0 && num(4) >= 0) return container(argv[2], num(3), num(4));
    return usage();
}
