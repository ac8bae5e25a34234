// Whole runs on hostile ground: parallel runs against sequential ones,
// containers of any size, FIFOs, stop signals, standard output that cannot
// take the messages, and trees of every awkward shape.
#include "fixture.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace quirvel;

namespace {

// A small tree of every kind of file quirvel meets: songs of both formats,
// songs cut short, other data, containers with items, broken items and
// items past their end, and nested directories.
void make_tree(midibuild::rng& r, const std::string& root, int files) {
    std::string dir = root;
    for (int i = 0; i < files; ++i) {
        if (r.below(6) == 0) {
            dir = (r.below(2) ? root : dir) + "/d" + std::to_string(i);
            make_dir(dir);
        }
        const std::string name = dir + "/f" + std::to_string(r.below(1000)) + "_" + std::to_string(i);
        bytes song = r.below(4) ? midibuild::song_smf(r, 200 + r.below(20000))
                                : midibuild::song_xmidi(r, 200 + r.below(8000), 1 + static_cast<int>(r.below(9)));
        switch (r.below(7)) {
        case 0: write_file(name + ".bin", noise(r, r.below(5000))); break;
        case 1:  // cut short
            song.resize(song.size() - r.below(static_cast<uint32_t>(song.size())));
            write_file(name + ".mid", song);
            break;
        case 2: {  // a container, its last item maybe past the end
            bytes c = noise(r, r.below(3000));
            for (int k = 0, n = static_cast<int>(r.below(5)); k < n; ++k)
                c = cat({c, midibuild::song_smf(r, 300 + r.below(4000)), noise(r, r.below(3000))});
            if (r.below(3) == 0) c = cat({c, bytes(song.begin(), song.begin() + static_cast<long>(song.size() / 2))});
            write_file(name + ".dat", c);
            break;
        }
        case 3:  // a stray header: a broken chain
            write_file(name + ".dat",
                       cat({noise(r, 100), str("MThd"), midibuild::be32(6), {0, 1, 0, 3, 0, 96}, noise(r, 500), song}));
            break;
        default: write_file(name + (r.below(2) ? ".mid" : ".xmi"), song); break;
        }
    }
}

void expect_same_runs(const std::string& what, const std::vector<std::string>& args, const std::string& jobs,
                      const std::string& piece = {}) {
    temp_dir one, many;
    child_run a = run_child(one.path, args, with_jobs("1"));
    run_options o = with_jobs(jobs);
    o.piece = piece;
    child_run b = run_child(many.path, args, o);
    EXPECT_EQ(a.out, b.out) << what;
    EXPECT_EQ(a.status, b.status) << what;
    EXPECT_EQ(read_file(one / "CUSTOM.INI"), read_file(many / "CUSTOM.INI")) << what;
}

// Removes a tree too deep for a path: down by descriptors, up by "..".
void remove_deep(const std::string& top, const std::string& part, int levels) {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < levels; ++i) {
        int sub = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = sub;
    }
    for (int i = 0; i < levels; ++i) {
        unlinkat(fd, "song.mid", 0);
        int up = openat(fd, "..", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = up;
        unlinkat(fd, part.c_str(), AT_REMOVEDIR);
    }
    close(fd);
}

bytes melody(int program, int notes) {
    bytes events = {0x00, 0xC0, static_cast<uint8_t>(program)};
    for (int i = 0; i < notes; ++i) midibuild::append(events, {0x00, 0x90, 0x3C, 0x40, 0x10, 0x3C, 0x00});
    return one_track(events);
}

const std::string ini_of_one =
    "O 256 8 22\r\nO 512 8 22\r\nO 768 8 44\r\nO 1024 8 44\r\n\r\n"
    "M5 5 5 5 5 ;counted 3 occurances\r\n";

}  // namespace

TEST(Parallel, SameOutputAsSequentialOnGeneratedTrees) {
    midibuild::rng r{2024};
    for (int round = 0; round < 75; ++round) {
        temp_dir t;
        make_tree(r, t.path, 5 + static_cast<int>(r.below(60)));
        const std::string jobs = std::to_string(2 + r.below(7));
        expect_same_runs("round " + std::to_string(round) + " -S", {"-S", t / "*.*"}, jobs);
        expect_same_runs("round " + std::to_string(round) + " -S -F", {"-S", "-F", t / "*.*"}, jobs);
        expect_same_runs("round " + std::to_string(round) + " -S -F in pieces", {"-S", "-F", t / "*.*"}, jobs,
                         std::to_string(61 + r.below(5000)));
    }
}

TEST(Parallel, SameOutputOnLargeContainers) {
    // Many items in one container: their walks run on the pool, the scan
    // stays in order, an item past the end abandons the rest.
    midibuild::rng r{77};
    for (int round = 0; round < 6; ++round) {
        temp_dir t;
        bytes c;
        for (int k = 0; k < 300; ++k)
            c = cat({c, noise(r, r.below(20000)),
                     r.below(4) ? midibuild::song_smf(r, 500 + r.below(9000))
                                : midibuild::song_xmidi(r, 500 + r.below(5000), 3)});
        if (round % 2)
            c = cat({c, str("MThd"), midibuild::be32(6), {0, 1, 0, 1, 0, 96}, str("MTrk"), midibuild::be32(1 << 30)});
        write_file(t / "a.dat", c);
        write_file(t / "b.dat", cat({noise(r, 100), melody(5, 3), noise(r, 100)}));
        expect_same_runs("container " + std::to_string(round), {"-F", t / "*.dat"}, "6");
        // The scan split into pieces of a few windows or less, whose
        // boundaries fall anywhere in items, signatures and windows.
        const char* piece = std::array{"997", "16384", "70001"}[round % 3];
        expect_same_runs("container " + std::to_string(round) + " in pieces of " + piece, {"-F", t / "*.dat"},
                         round % 2 ? "3" : "8", piece);
    }
}

TEST(AnySize, SparseContainerOfSixGibibytes) {
    // Items at 4.5 GiB and at the very end of a 6 GiB container with holes:
    // found in the mapping and through block reads alike.
    temp_dir t;
    const uint64_t size = uint64_t{6} << 30;
    const bytes song = melody(5, 3);
    const uint64_t at_end = size - song.size() - 61;
    {
        int fd = open((t / "big.dat").c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_NE(fd, -1);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        for (uint64_t at : {uint64_t{9} << 29, at_end})
            ASSERT_EQ(pwrite(fd, song.data(), song.size(), static_cast<off_t>(at)), static_cast<ssize_t>(song.size()));
        close(fd);
    }
    for (bool mapped : {true, false}) {
        map_containers = mapped;
        int fd = my_open(t / "big.dat", O_RDONLY);
        std::vector<uint64_t> found;
        for (uint64_t offset = 0, len = 0;; offset += len) {
            uint64_t at = find_mfile(fd, size, offset, &len);
            if (at >= BROKEN_MFILE) break;
            found.push_back(at);
            offset = at;
        }
        end_scan();
        close(fd);
        EXPECT_EQ(found, (std::vector<uint64_t>{uint64_t{9} << 29, at_end})) << (mapped ? "mapped" : "blocks");
    }
    map_containers = true;
    child_run run = run_child(t.path, {"-F", "big.dat"});
    const std::string in = "Found (X)MIDI file in " + t.path + "/big.dat\n";
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(in + in + "Total of 1 patches used"), std::string::npos) << run.out;
}

TEST(Fifo, FileReplacedByAFifoAfterTheListing) {
    temp_dir t;
    write_file(t / "a.mid", melody(5, 3));
    init_vars();
    std::string name;
    uint64_t size = 0;
    ASSERT_EQ(my_findfirst(t / "*.mid", name, size), 0);
    ASSERT_EQ(unlink(name.c_str()), 0);
    ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
    captured_output out;
    EXPECT_EQ(process_mfile(name, size), 1);  // at once: nobody writes to the FIFO
    EXPECT_EQ(out.text(), "WARNING: Unable to open " + name + ". Skipping\n");
}

TEST(Fifo, CustomIniAsAFifo) {
    temp_dir t;
    write_file(t / "a.mid", melody(5, 3));
    ASSERT_EQ(mkfifo((t / "pipe").c_str(), 0644), 0);
    const std::string tail =
        "Total of 1 patches used\nCreating CUSTOM.INI\nERROR: Can't open output file CUSTOM.INI\n\n";
    for (const char* how : {"fifo", "link"}) {
        if (std::string(how) == "fifo") ASSERT_EQ(mkfifo((t / "CUSTOM.INI").c_str(), 0644), 0);
        else ASSERT_EQ(symlink("pipe", (t / "CUSTOM.INI").c_str()), 0);
        // No reader: the file cannot be opened, and nothing waits.
        child_run r = run_child(t.path, {"a.mid"});
        EXPECT_EQ(r.status, 1) << how;
        EXPECT_TRUE(r.out.ends_with(tail)) << how << "\n" << r.out;
        // A reader already there gets the file.
        int reader = open((t / "CUSTOM.INI").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_NE(reader, -1);
        r = run_child(t.path, {"a.mid"});
        EXPECT_EQ(r.status, 0) << how;
        EXPECT_EQ(read_fd(reader), ini_of_one) << how;
        close(reader);
        ASSERT_EQ(unlink((t / "CUSTOM.INI").c_str()), 0);
    }
}

TEST(Output, StandardOutputFullOrClosed) {
    // CUSTOM.INI is written, the status says so, and stderr tells that the
    // messages were lost.
    temp_dir t;
    write_file(t / "a.mid", melody(5, 3));
    for (out_to where : {out_to::DEV_FULL, out_to::CLOSED}) {
        unlink((t / "CUSTOM.INI").c_str());
        run_options o;
        o.out = where;
        child_run r = run_child(t.path, {"a.mid"}, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(t / "CUSTOM.INI"), ini_of_one);
        EXPECT_NE(r.err.find("quirvel: the messages could not be written to standard output"), std::string::npos)
            << r.err;
    }
}

TEST(Output, StopSignalKeepsWhatWasPrinted) {
    // Stopped mid-run with its output in a file: the file holds whole
    // messages, a prefix of the whole run's, and no CUSTOM.INI is left
    // half written.
    temp_dir t, cwd;
    midibuild::rng r{5};
    make_dir(t / "songs");
    for (int i = 0; i < 3000; ++i)
        write_file(t / ("songs/s" + std::to_string(i) + ".mid"), midibuild::song_smf(r, 2000));
    const std::vector<std::string> args = {"-S", t / "songs/*.*"};
    const std::string whole = run_child(cwd.path, args).out;
    for (int sig : {SIGTERM, SIGINT}) {
        const std::string out_file = cwd / "out.txt";
        run_options o;
        o.out = out_to::FILE;
        o.out_file = out_file;
        o.stop_signal = sig;
        child_run run = run_child(cwd.path, args, o);
        const std::string got = read_file(out_file);
        EXPECT_TRUE(run.signal == sig || run.status == 0) << sig;
        EXPECT_EQ(whole.substr(0, got.size()), got) << sig;
        EXPECT_TRUE(got.ends_with('\n')) << sig;
        for (const auto& e : std::filesystem::directory_iterator(cwd.path))
            EXPECT_TRUE(e.path().filename() == "out.txt" || e.path().filename() == "CUSTOM.INI") << e.path();
    }
}

TEST(Output, ProgressLineOnATerminal) {
    // A run held up past a second (by a reader of its messages that waits)
    // shows its progress on a terminal's standard error and erases it at
    // the end; standard output is as ever.
    temp_dir t, cwd;
    midibuild::rng r{6};
    const bytes song = midibuild::song_smf(r, 1000);
    for (int i = 0; i < 5000; ++i)  // messages enough to fill a pipe twice over
        write_file(t.path + "/s" + std::to_string(i) + ".mid", song);
    const std::vector<std::string> args = {t / "*.mid"};
    const child_run plain = run_child(cwd.path, args);
    run_options o;
    o.err_terminal = true;
    o.hold_ms = 1300;
    const child_run shown = run_child(cwd.path, args, o);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, plain.out);
    EXPECT_NE(shown.err.find("quirvel: "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find(" files, "), std::string::npos) << shown.err;
    EXPECT_TRUE(shown.err.ends_with("\r\033[K")) << shown.err;
    EXPECT_EQ(plain.err, "");
}

TEST(Trees, TenThousandLevels) {
    temp_dir t;
    const int levels = 10000;
    const bytes song = melody(5, 3);
    int fd = open(t.path.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
        int sub = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = sub;
        if (i % 1000 == 999) {
            int f = openat(fd, "song.mid", O_WRONLY | O_CREAT, 0644);
            ASSERT_EQ(write(f, song.data(), song.size()), static_cast<ssize_t>(song.size()));
            close(f);
        }
    }
    close(fd);
    temp_dir cwd;
    child_run r = run_child(cwd.path, {"-S", t / "*.mid"});
    EXPECT_EQ(r.status, 0);
    size_t found = 0;
    for (size_t at = 0; (at = r.out.find("Found (X)MIDI file ", at)) != std::string::npos; ++at) ++found;
    EXPECT_EQ(found, 10u);
    EXPECT_NE(r.out.find("Total of 1 patches used"), std::string::npos);
    EXPECT_EQ(parse_ini(read_file(cwd / "CUSTOM.INI")), (std::map<int, uint64_t>{{5, 30}}));
    remove_deep(t.path, "d", levels);
}

TEST(Trees, HostileEntries) {
    // A symlink loop, a name of 255 bytes, a name that is not UTF-8, a
    // device, a file that grows, one that is gone by the time it is read:
    // each is handled and the run goes on.
    temp_dir t;
    make_dir(t / "loop");
    ASSERT_EQ(symlink("..", (t / "loop/up").c_str()), 0);
    ASSERT_EQ(symlink("self", (t / "self").c_str()), 0);
    const std::string long_name = std::string(251, 'n') + ".mid";
    const std::string odd_name = "\xff\xfe\x80.mid";
    write_file(t / long_name, melody(5, 1));
    write_file(t / odd_name, melody(5, 1));
    ASSERT_EQ(symlink("/dev/null", (t / "null.mid").c_str()), 0);
    write_file(t / "w.mid", melody(5, 1));
    init_vars();
    do_subdirs = 1;
    std::vector<std::string> names;
    std::string name;
    uint64_t size = 0;
    captured_output out;
    ASSERT_EQ(my_findfirst(t / "*.mid", name, size), 0);
    // Between the listing and the reading: w.mid grows, the odd name goes.
    write_file(t / "w.mid", cat({melody(5, 1), bytes(1000, 0)}));
    ASSERT_EQ(unlink((t / odd_name).c_str()), 0);
    int processed = 0;
    do {
        names.push_back(name);
        processed += process_mfile(name, size) == 0;
    } while (my_findnext(name, size) == 0);
    EXPECT_EQ(names, (std::vector<std::string>{t / long_name, t / "w.mid", t / odd_name}));
    EXPECT_EQ(processed, 2);
    EXPECT_EQ(patch_count[5], 2u);
    EXPECT_NE(out.text().find("WARNING: Unable to open " + t / odd_name + ". Skipping\n"), std::string::npos);
}
