// Cross-check on real music that nobody here wrote: the counts quirvel
// writes against those computed from mido's reading of the same files.
// The data comes from Debian packages that ./test installs; without them,
// or without mido, the tests are skipped.
#include "fixture.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace {

// Where the Debian packages put their files.
const char* const openmsx_dir = "/usr/share/games/openttd/baseset/openmsx";  // openttd-openmsx
const char* const freedoom_wads[] = {"/usr/share/games/doom/freedoom1.wad",  // freedoom
                                     "/usr/share/games/doom/freedoom2.wad"};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A Python that has mido: Debian's own first, then the one on PATH.
std::string python_with_mido() {
    for (const char* python : {"/usr/bin/python3", "python3"})
        if (std::system((std::string(python) + " -c 'import mido' >/dev/null 2>&1").c_str()) == 0) return python;
    return "";
}

std::string run_mido_counts(const std::string& python, const std::string& args) {
    std::string out;
    FILE* p = popen((python + " " + quoted(MIDO_COUNTS) + " " + args).c_str(), "r");
    if (!p) return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    EXPECT_EQ(pclose(p), 0) << "mido_counts.py " << args;
    return out;
}

std::map<int, uint64_t> parse_counts(const std::string& text) {
    std::map<int, uint64_t> counts;
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
        size_t colon = item.find(':');
        counts[std::stoi(item.substr(0, colon))] = std::stoull(item.substr(colon + 1));
    }
    return counts;
}

std::string describe(const std::map<int, uint64_t>& counts) {
    std::ostringstream s;
    for (auto [k, v] : counts) s << k << ":" << v << " ";
    return s.str();
}

// quirvel's counts for a run; an empty map when no patch was used.
std::map<int, uint64_t> quirvel_counts(const std::vector<std::string>& args, run_result* result = nullptr) {
    temp_dir cwd;
    run_result r = run_quirvel(cwd.path, args);
    if (result) *result = r;
    return r.status == 0 ? parse_ini(read_file(cwd / "CUSTOM.INI")) : std::map<int, uint64_t>{};
}

}  // namespace

TEST(RealData, OpenMsxSongsMatchMido) {
    std::string python = python_with_mido();
    if (python.empty()) GTEST_SKIP() << "python3-mido is not installed";
    std::vector<std::string> songs;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(openmsx_dir, ec))
        if (e.path().extension() == ".mid") songs.push_back(e.path().string());
    if (songs.empty()) GTEST_SKIP() << "openttd-openmsx is not installed";
    std::sort(songs.begin(), songs.end());

    std::string args = "files";
    for (const std::string& s : songs) {
        args += ' ';
        args += quoted(s);
    }
    std::istringstream lines(run_mido_counts(python, args));
    std::string line;
    size_t checked = 0;
    while (std::getline(lines, line)) {
        size_t tab = line.find('\t');
        std::string name = line.substr(0, tab);
        auto expected = parse_counts(line.substr(tab + 1));
        run_result r;
        auto counted = quirvel_counts({name}, &r);
        EXPECT_EQ(describe(counted), describe(expected)) << name << "\n" << r.out;
        ++checked;
    }
    EXPECT_EQ(checked, songs.size());
}

TEST(RealData, FreedoomMusicFoundInsideTheWadsMatchesMido) {
    std::string python = python_with_mido();
    if (python.empty()) GTEST_SKIP() << "python3-mido is not installed";
    int wads = 0;
    for (const char* wad : freedoom_wads) {
        if (!file_exists(wad)) continue;
        ++wads;
        std::istringstream lines(run_mido_counts(python, "wad " + quoted(wad)));
        std::string items_line, counts_line;
        std::getline(lines, items_line);
        std::getline(lines, counts_line);
        const int items = std::stoi(items_line.substr(6));
        ASSERT_GT(items, 0) << wad;

        run_result r;
        auto counted = quirvel_counts({"-F", wad}, &r);
        size_t found = 0;
        for (size_t at = 0; (at = r.out.find("Found (X)MIDI file in ", at)) != std::string::npos; ++at) ++found;
        EXPECT_EQ(found, static_cast<size_t>(items)) << wad << "\n" << r.out;
        EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
        EXPECT_EQ(describe(counted), describe(parse_counts(counts_line))) << wad;
    }
    if (wads == 0) GTEST_SKIP() << "freedoom is not installed";
}

TEST(RealData, ParallelRunsMatchTheSequentialRun) {
    // The Debian songs (plain, with -S) and the WADs (-F): identical messages
    // and CUSTOM.INI with one job and with several.
    std::vector<std::vector<std::string>> runs;
    if (std::filesystem::is_directory(openmsx_dir)) runs.push_back({"-S", std::string(openmsx_dir) + "/*.*"});
    for (const char* wad : freedoom_wads)
        if (file_exists(wad)) runs.push_back({"-F", wad});
    if (runs.empty()) GTEST_SKIP() << "neither openttd-openmsx nor freedoom is installed";
    for (const auto& args : runs) {
        std::string out[2], ini[2];
        for (int i = 0; i < 2; ++i) {
            setenv("QUIRVEL_JOBS", i ? "7" : "1", 1);
            temp_dir cwd;
            run_result r = run_quirvel(cwd.path, args);
            out[i] = r.out;
            ini[i] = read_file(cwd / "CUSTOM.INI");
        }
        unsetenv("QUIRVEL_JOBS");
        EXPECT_EQ(out[0], out[1]) << args.back();
        EXPECT_EQ(ini[0], ini[1]) << args.back();
        EXPECT_FALSE(ini[0].empty()) << args.back();
    }
}
