// The file table, block transfers, the whole-file loader, free space, and
// disk faults turned into a message, a question and a retry.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using namespace vosk;
using machine::Fault;
using machine::FaultOp;
using machine::Input;
using machine::Machine;
using vosk_test::EngineFixture;
using vosk_test::ExitResult;

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> p(size);
    for (size_t i = 0; i < size; ++i) p[i] = uint8_t(i * 13 + i / 251);
    return p;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Files : public EngineFixture {
protected:
    std::vector<uint8_t> host_file(const std::string& name) {
        std::ifstream in(std::filesystem::path(drive().path()) / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(Files, OpenCloseAndTheNamesTheyLeave) {
    drive().write("A.DAT", {1, 2, 3});
    static const char name[] = "A.DAT";
    const int h = openread(name);
    EXPECT_EQ(file_names[h], name);  // the caller's pointer, not a copy
    EXPECT_STREQ(last_fname, "A.DAT");
    my_close(h);
    EXPECT_EQ(file_names[h], nullptr);
    EXPECT_TRUE(m().open_files().empty());

    // Read and write an existing file, without truncating it.
    const int w = openwrite("a.dat");
    uint8_t nine = 9;
    EXPECT_EQ(dos_write(w, &nine, 1), 1);
    my_close(w);
    EXPECT_EQ(host_file("A.DAT"), (std::vector<uint8_t>{9, 2, 3}));

    // Create a new file, or empty an existing one.
    my_close(opencreate("B.DAT"));
    my_close(opencreate("A.DAT"));
    EXPECT_TRUE(host_file("B.DAT").empty());
    EXPECT_TRUE(host_file("A.DAT").empty());
    EXPECT_STREQ(last_fname, "A.DAT");
}

TEST_F(Files, FailuresEndTheProgramNamingTheFile) {
    const std::string long_name(200, 'N');
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string report;
    };
    const Case cases[] = {
        {"open", [] { openread("NOFILE.DAT"); }, "Error: Bad file open\n"},
        {"open for writing", [] { openwrite("NOFILE.DAT"); }, "Error: Bad file open\n"},
        {"install", [] { install("NOFILE.DAT"); }, "Error: Bad file open\n"},
        {"create", [] { opencreate("NODIR\\X.DAT"); }, "Error: Bad file creation\n"},
        {"long name", [&] { openread(long_name.c_str()); }, "\tFile: " + long_name.substr(0, 127) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot({});
        const ExitResult r = run_to_exit(c.run);
        EXPECT_TRUE(r.exited);
        EXPECT_TRUE(contains(r.out, c.report)) << r.out;
        if (std::string(c.name) != "long name") {
            EXPECT_TRUE(contains(r.out, std::string("\tFile: ") + last_fname + "\n")) << r.out;
        }
    }
    EXPECT_EQ(std::strlen(last_fname), 127u);
}

TEST_F(Files, AHandleOf32EndsWithTheFilesListed) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%d.DAT", i);
        names.emplace_back(name);
        drive().write(names.back(), {uint8_t(i)});
    }
    int last = -1;
    size_t opened = 0;
    const ExitResult r = run_to_exit([&] {
        for (const std::string& n : names) {
            last = openread(n.c_str());
            ++opened;
        }
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(last, MAX_FILES - 1);  // handles 5 to 31 went in
    EXPECT_TRUE(contains(r.out,
                         "Error: Too many files open, MAX_FILES needs to be increased\n\tFiles:-\n"
                         "\t\tF0.DAT\n\t\tF1.DAT\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\t\t" + names[opened - 1] + "\n"));
    EXPECT_FALSE(contains(r.out, names[opened])) << "the file of handle 32 is not in the table";
    EXPECT_TRUE(m().open_files().empty()) << "nothing stays open, handle 32 included";
}

// A transfer function that records its pieces.
std::vector<std::pair<size_t, uint32_t>> g_pieces;  // offset from the start, length
const uint8_t* g_base = nullptr;
int32_t record_piece(int, void* buf, uint32_t len) {
    g_pieces.emplace_back(static_cast<const uint8_t*>(buf) - g_base, len);
    return int32_t(len);
}

TEST(BlockIo, PiecesOfAtMost32256Bytes) {
    std::vector<uint8_t> buf(70000);
    g_base = buf.data();
    const struct {
        uint32_t length;
        std::vector<std::pair<size_t, uint32_t>> pieces;
    } cases[] = {
        {70000, {{0, 32256}, {32256, 32256}, {64512, 5488}}},
        {32256, {{0, 32256}}},
        {32257, {{0, 32256}, {32256, 1}}},
        {0, {}},
    };
    for (const auto& c : cases) {
        g_pieces.clear();
        block_io(5, buf.data(), c.length, record_piece);
        EXPECT_EQ(g_pieces, c.pieces) << c.length;
    }
}

TEST_F(Files, BlockTransfersWriteAndReadBack) {
    handler(1, HAND_CRITICAL);
    const std::vector<uint8_t> data = pattern(70000);
    int h = opencreate("BIG.DAT");
    write_blk(h, const_cast<uint8_t*>(data.data()), uint32_t(data.size()));
    EXPECT_EQ(last_handle, h);
    my_close(h);
    EXPECT_EQ(host_file("BIG.DAT"), data);
    std::vector<uint8_t> back(data.size());
    h = openread("BIG.DAT");
    read_blk(h, back.data(), uint32_t(back.size()));
    my_close(h);
    EXPECT_EQ(back, data);
}

TEST_F(Files, AShortReadEndsWithMiscellaneousIoNamingTheFile) {
    handler(1, HAND_CRITICAL);
    drive().write("SHORT.DAT", pattern(40000));
    std::vector<uint8_t> buf(70000);
    const ExitResult r = run_to_exit([&] { read_blk(openread("SHORT.DAT"), buf.data(), 70000); });
    EXPECT_TRUE(r.exited);
    EXPECT_TRUE(contains(r.out, "Error: Miscellaneous I/O\n\tFile: SHORT.DAT\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Closing file SHORT.DAT\n")) << r.out;
}

TEST_F(Files, InstallLoadsTheWholeFileIntoARegisteredChunk) {
    handler(1, HAND_CRITICAL);
    const std::vector<uint8_t> data = pattern(70000);
    drive().write("PIC.DAT", data);
    uint8_t* chunk = install("PIC.DAT");
    ASSERT_NE(chunk, INSTALL_NO_MEMORY);
    ASSERT_NE(chunk, nullptr);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), chunk));
    EXPECT_EQ(install_length, 70000);
    ASSERT_EQ(memlumps, 1);
    EXPECT_EQ(memdata[0].size, 70000u);
    EXPECT_EQ(linear_ptr(memdata[0].addr), chunk);
    EXPECT_EQ(file_names[last_handle], nullptr);
    EXPECT_TRUE(m().open_files().empty());
}

TEST_F(Files, InstallWithoutMemoryLeavesTheFileOpenForTheExit) {
    machine::Config config;
    config.heap_size = 32 * 1024;
    boot(config);
    drive().write("PIC.DAT", pattern(40000));
    EXPECT_EQ(install("PIC.DAT"), INSTALL_NO_MEMORY);
    EXPECT_EQ(memlumps, 0);
    EXPECT_EQ(m().open_files().size(), 1u);
    const ExitResult r = exit_with(0);
    EXPECT_EQ(r.out, "Closing file PIC.DAT\n");
    EXPECT_TRUE(m().open_files().empty());
}

TEST_F(Files, FreeSpace) {
    EXPECT_GT(diskfree(0), 0);
    EXPECT_EQ(diskfree(1), -1);   // A: does not exist
    EXPECT_EQ(diskfree(26), -1);  // nor Z:
}

// ---- Disk faults ---------------------------------------------------------------------

constexpr int kMessageRow = 108;
const char kNotReady[] = "Please insert disk";
const char kQuestion[] = "Disk error on drive C.  Retry? (Y/N)";

void tap_key(Machine& mach, uint8_t code) {
    Input in{};
    in.kind = Input::Kind::scan_bytes;
    in.bytes = {code, uint8_t(code | 0x80)};
    mach.apply_input(in);
}

// After start-up: handlers installed, text into the back buffer, the screen
// clear. Every time the message rows of the screen show something, the
// observer notes it, wipes the rows again and answers as told.
class DiskErrors : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ASSERT_EQ(setup(), 0);
        start_frame_ = m().frames();
        every_frame([this](Machine& mach, uint64_t frame) {
            if (frame - start_frame_ > 5000) throw std::runtime_error("the transfer never ended");
            uint8_t* rows = linear_ptr(VGA_LINEAR) + kMessageRow * SCREEN_WIDTH;
            const size_t size = 8 * SCREEN_WIDTH;
            if (std::all_of(rows, rows + size, [](uint8_t v) { return v == 0; })) return;
            shown_.emplace_back(rows, rows + size);
            std::memset(rows, 0, size);
            if (answers_.size() >= shown_.size()) tap_key(mach, answers_[shown_.size() - 1]);
        });
    }
    // The rows of the screen with `text` centred on the message row.
    std::vector<uint8_t> message(const char* text) {
        std::vector<uint8_t> pic(SCREEN_BYTES, 0);
        uint8_t* const dest = txt_screen;
        txt_screen = pic.data();
        print_text(text, -1, kMessageRow);
        txt_screen = dest;
        return {pic.begin() + kMessageRow * SCREEN_WIDTH, pic.begin() + (kMessageRow + 8) * SCREEN_WIDTH};
    }
    uint32_t ticks() { return rd32(toddata, tod_ticks); }

    uint64_t start_frame_ = 0;
    std::vector<std::vector<uint8_t>> shown_;  // what each appearance showed
    std::vector<uint8_t> answers_;             // key to tap at each appearance
};

TEST_F(DiskErrors, ADriveNotReadyIsWaitedForWithOneMessage) {
    const std::vector<uint8_t> data = pattern(70000);
    drive().write("DATA.BIN", data);
    m().add_fault(Fault{FaultOp::read, "DATA.BIN", 2, 3});
    std::vector<uint8_t> buf(data.size());
    const int h = openread("DATA.BIN");
    const uint32_t before = ticks();
    read_blk(h, buf.data(), uint32_t(buf.size()));  // no key is needed
    const uint32_t waited = ticks() - before;
    EXPECT_EQ(buf, data) << "each attempt starts again where the failed one did";
    ASSERT_EQ(shown_.size(), 1u) << "the message is drawn once a transfer";
    EXPECT_EQ(shown_[0], message(kNotReady));
    EXPECT_STREQ(exitstr, kNotReady);
    // Three failures, each followed by a pause of 40 ticks.
    EXPECT_GE(waited, 3u * RETRY_TICKS);
    EXPECT_LT(waited, 3u * RETRY_TICKS + 5);
}

TEST_F(DiskErrors, AWriteProtectedDiskAsksYThenN) {
    answers_ = {0x15, 0x31};
    m().add_fault(Fault{FaultOp::write, "*", 0, 2});
    const std::vector<uint8_t> data = pattern(1000);
    const int h = opencreate("OUT.BIN");
    const ExitResult r = run_to_exit([&] { write_blk(h, const_cast<uint8_t*>(data.data()), 1000); });
    EXPECT_TRUE(r.exited);
    EXPECT_TRUE(contains(r.out, "Error: Disk problem\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Closing file OUT.BIN\n")) << r.out;
    ASSERT_EQ(shown_.size(), 2u) << "asked at each failure";
    EXPECT_EQ(shown_[0], message(kQuestion));
    EXPECT_EQ(shown_[1], message(kQuestion));
}

TEST_F(DiskErrors, YRepeatsTheWriteAtTheSamePosition) {
    answers_ = {0x15};
    const std::vector<uint8_t> data = pattern(70000);
    const int h = opencreate("OUT.BIN");
    write_blk(h, const_cast<uint8_t*>(data.data()), 40000);
    m().add_fault(Fault{FaultOp::write, "*", 0, 1});
    write_blk(h, const_cast<uint8_t*>(data.data()) + 40000, 30000);
    my_close(h);
    EXPECT_EQ(shown_.size(), 1u);
    std::ifstream in(std::filesystem::path(drive().path()) / "OUT.BIN", std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), data);
}

TEST_F(DiskErrors, AfterPleaseInsertDiskTheQuestionIsAskedButNotDrawn) {
    m().add_fault(Fault{FaultOp::read, "*", 2, 1});
    m().add_fault(Fault{FaultOp::read, "*", 0, 1});
    every_frame([asked = false](Machine& mach, uint64_t) mutable {
        if (!asked && std::strcmp(exitstr, kQuestion) == 0) {
            tap_key(mach, 0x15);
            asked = true;
        }
    });
    const std::vector<uint8_t> data = pattern(5000);
    drive().write("DATA.BIN", data);
    std::vector<uint8_t> buf(data.size());
    read_blk(openread("DATA.BIN"), buf.data(), 5000);
    EXPECT_EQ(buf, data);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], message(kNotReady));
}

// The message's box, 216 x 20 from (52, 160), is cleared on the screen itself
// and nothing else is: the rest of the screen keeps what it showed.
TEST_F(DiskErrors, TheBoxIsClearedOnTheScreenAndNothingElse) {
    uint8_t* const screen = linear_ptr(VGA_LINEAR);
    // Colour 7 everywhere but on the message rows, which the observer watches.
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        if (y < kMessageRow || y >= kMessageRow + 8) std::memset(screen + y * SCREEN_WIDTH, 7, SCREEN_WIDTH);
    m().add_fault(Fault{FaultOp::read, "*", 2, 1});
    const std::vector<uint8_t> data = pattern(100);
    drive().write("DATA.BIN", data);
    std::vector<uint8_t> buf(data.size());
    read_blk(openread("DATA.BIN"), buf.data(), 100);
    ASSERT_EQ(shown_.size(), 1u);
    int wrong = 0;
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const bool box = x >= 52 && x < 52 + 216 && y >= 160 && y < 160 + 20;
            const bool message_row = y >= kMessageRow && y < kMessageRow + 8;
            const uint8_t want = box || message_row ? 0 : 7;
            if (screen[y * SCREEN_WIDTH + x] != want && wrong++ < 5)
                ADD_FAILURE() << "(" << x << ", " << y << ") is " << int(screen[y * SCREEN_WIDTH + x]);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A transfer that moves part of the way, then meets a drive that is not
// ready; the next attempt reads normally.
int g_attempts = 0;
int32_t fail_part_way(int handle, void* buf, uint32_t len) {
    if (g_attempts++ == 0) {
        dos_read(handle, buf, 10);
        critdata[crit_record] = 3;
        return -1;
    }
    return dos_read(handle, buf, len);
}

TEST_F(DiskErrors, ARetryStartsFromTheNotedPosition) {
    const std::vector<uint8_t> data = pattern(3000);
    drive().write("DATA.BIN", data);
    const int h = openread("DATA.BIN");
    std::vector<uint8_t> head(500);
    ASSERT_EQ(my_read(h, head.data(), 500), 500);
    std::vector<uint8_t> buf(1000);
    g_attempts = 0;
    EXPECT_EQ(my_io(h, buf.data(), 1000, fail_part_way), 1000);
    EXPECT_EQ(g_attempts, 2);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + 500));
}

TEST_F(DiskErrors, ConfirmTakesYOrNTypedWhileItWaits) {
    struct Case {
        std::vector<uint8_t> before, during;
        int answer;
    };
    const Case cases[] = {
        {{}, {0x15}, 1},
        {{}, {0x31}, 0},
        {{0x15}, {0x1E, 0x39, 0x31}, 0},  // the Y typed before is dropped, A and Space ignored
        {{0x31}, {0x10, 0x15}, 1},
    };
    for (const Case& c : cases) {
        for (uint8_t k : c.before) tap(k);
        const uint64_t now = m().frames();
        for (size_t i = 0; i < c.during.size(); ++i)
            at_frame(now + 2 + 2 * i, [k = c.during[i]](Machine& mach) { tap_key(mach, k); });
        EXPECT_EQ(confirm(), c.answer);
    }
}

}  // namespace
