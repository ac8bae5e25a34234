// Whole-program runs of quirvel in temporary trees.
#include "fixture.h"

#include <filesystem>
#include <sys/stat.h>

namespace {

const std::string working = "Working...\n";
const std::string ini_header = "O 256 8 22\r\nO 512 8 22\r\nO 768 8 44\r\nO 1024 8 44\r\n\r\n";

// Program p on channel 1 and n notes of it.
bytes song(int program, int notes) {
    bytes events = {0x00, 0xC0, static_cast<uint8_t>(program)};
    for (int i = 0; i < notes; ++i) midibuild::append(events, {0x00, 0x90, 0x3C, 0x40, 0x10, 0x3C, 0x00});
    return one_track(events);
}

class program : public ::testing::Test {
protected:
    temp_dir dir;
    run_result run(const std::vector<std::string>& args, long fsize_limit = 0) {
        return run_quirvel(dir.path, args, fsize_limit);
    }
    std::string ini() { return read_file(dir / "CUSTOM.INI"); }
};

}  // namespace

TEST_F(program, NoArgumentsPrintsTheUsage) {
    run_result r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + usage);
}

TEST_F(program, OnlySwitches) {
    run_result r = run({"-S", "/f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + working + "ERROR: No (X)MIDI files were processed\n\n");
}

TEST_F(program, UnknownSwitchIsAFileSpecification) {
    for (const char* word : {"-x", "/?", "-"}) {
        run_result r = run({word});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner + working + "ERROR: No files matching " + word + "\n\n" + usage);
    }
}

TEST_F(program, PlainRunWritesTheIni) {
    make_dir(dir / "sub");
    write_file(dir / "a.mid", song(5, 3));
    write_file(dir / "sub/b.MID", song(7, 1));
    write_file(dir / "c.mid", "not music at all");
    write_file(dir / "d.xmi", midibuild::xmidi({{0x99, 36, 0x40, 0x00, 0xC0, 0x05, 0x90, 0x3C, 0x40, 0x00}}));
    run_result r = run({"*.MID", "/s", "*.xmi"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner + working + "Found (X)MIDI file " + dir.path + "/a.mid\n" + "WARNING: " + dir.path +
                         "/c.mid is not a MIDI file or XMIDI file. Skipping\n" + "Found (X)MIDI file " + dir.path +
                         "/sub/b.MID\n" + "Found (X)MIDI file " + dir.path + "/d.xmi\n" +
                         "Total of 3 patches used\nCreating CUSTOM.INI\n");
    EXPECT_EQ(ini(), ini_header +
                         "M5 5 5 5 5 ;counted 4 occurances\r\n"
                         "M7 7 7 7 7 ;counted 1 occurances\r\n"
                         "P36 36 36 36 36 ;counted 1 occurances\r\n");
}

TEST_F(program, AbsolutePathIsNotASwitch) {
    write_file(dir / "f.mid", song(9, 2));
    run_result r = run({dir / "F*.*"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner + working + "Found (X)MIDI file " + dir.path + "/f.mid\n" +
                         "Total of 1 patches used\nCreating CUSTOM.INI\n");
}

TEST_F(program, SpecificationWithoutMatchEndsTheRun) {
    write_file(dir / "a.mid", song(1, 1));
    write_file(dir / "b.mid", song(2, 1));
    write_file(dir / "CUSTOM.INI", "old");
    run_result r = run({"a.mid", "b.mid", "nothing*.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + working + "Found (X)MIDI file " + dir.path + "/a.mid\n" + "Found (X)MIDI file " +
                         dir.path + "/b.mid\n" + "ERROR: No files matching nothing*.mid\n\n" + usage);
    EXPECT_EQ(ini(), "old");
}

TEST_F(program, NoPatchesUsed) {
    write_file(dir / "silent.mid", one_track({0x00, 0x90, 0x3C, 0x40}));
    run_result r = run({"silent.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + working + "Found (X)MIDI file " + dir.path + "/silent.mid\n" +
                         "ERROR: No patches were used in any of the specified files\n\n");
    EXPECT_FALSE(file_exists(dir / "CUSTOM.INI"));
}

TEST_F(program, EmbeddedItems) {
    midibuild::rng r{11};
    bytes noise(3000);
    midibuild::fill_noise(r, noise.data(), noise.size());
    bytes first = song(4, 2);
    bytes second = song(6, 10);
    bytes cut(second.begin(), second.end() - 3);
    // One container whose second item runs past its end, one plain song,
    // and one file without any item.
    write_file(dir / "a.dat", cat({noise, first, noise, cut}));
    write_file(dir / "b.mid", cat({second, bytes(60, 0)}));
    write_file(dir / "c.dat", noise);
    run_result res = run({"-F", "*.*"});
    const std::string in = "(X)MIDI file in " + dir.path;
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, banner + working + "Found " + in + "/a.dat\n" + "WARNING: " + in + "/a.dat has invalid size\n" +
                           "Found " + in + "/b.mid\n" + "Total of 2 patches used\nCreating CUSTOM.INI\n");
    // The abandoned container's first item still counts.
    EXPECT_EQ(ini(), ini_header +
                         "M6 6 6 6 6 ;counted 10 occurances\r\n"
                         "M4 4 4 4 4 ;counted 2 occurances\r\n");
}

TEST_F(program, EmbeddedWarningsOfTheWalk) {
    // An item found in a container whose second declared track is missing:
    // the walk's warning precedes the item's "Found" line.
    bytes item = song(3, 1);
    item[11] = 2;
    write_file(dir / "x.dat", cat({bytes(100, 0), item, bytes(100, 0)}));
    run_result res = run({"/F", "x.dat"});
    const std::string in = "(X)MIDI file in " + dir.path + "/x.dat";
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, banner + working + "WARNING: " + in + " has invalid size\n" +
                           "ERROR: No (X)MIDI files were processed\n\n");
}

TEST_F(program, WriteFailureKeepsTheOldIni) {
    write_file(dir / "a.mid", song(5, 1));
    const std::string old(20, 'o');
    write_file(dir / "CUSTOM.INI", old);
    // Files of more than 40 bytes cannot be written: the header alone is more.
    run_result r = run({"a.mid"}, 40);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + working + "Found (X)MIDI file " + dir.path + "/a.mid\n" +
                         "Total of 1 patches used\nCreating CUSTOM.INI\nERROR: Can't write output file CUSTOM.INI\n\n");
    EXPECT_EQ(ini(), old);
    // No temporary file is left behind.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) entries += e.is_regular_file();
    EXPECT_EQ(entries, 2);
}
