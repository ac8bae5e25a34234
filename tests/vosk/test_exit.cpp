// The single exit path: its report for every code, and the machine given
// back as it was at power-on from every point of start-up.
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "machine/devices/keyboard.h"

namespace {

using namespace vosk;
using vosk_test::EngineFixture;
using vosk_test::ExitResult;
using vosk_test::ServiceLog;
using Call = ServiceLog::Call;

std::string chunk_line(uint32_t size, uint32_t addr) {
    return "\tSize:\t" + std::to_string(size) + "\tAddr: " + std::to_string(int32_t(addr)) + "\n";
}

class Exit : public EngineFixture {
protected:
    // Everything the program changes is back as it was at power-on.
    void expect_machine_as_at_boot() {
        const machine::State now = m().state();
        const machine::State& boot = m().boot_state();
        EXPECT_EQ(now.pm_vectors, boot.pm_vectors);
        EXPECT_EQ(now.rm_vectors, boot.rm_vectors);
        EXPECT_EQ(now.pit_mode, boot.pit_mode);
        // The exit sets the count 0xFFFF, the boot count is 0 (65536).
        EXPECT_EQ(now.pit_count, 65535u);
        EXPECT_EQ(now.video_mode, boot.video_mode);
        EXPECT_EQ(now.video_registers, boot.video_registers);
        EXPECT_EQ(now.dac, boot.dac);
        EXPECT_EQ(m().heap_in_use(), heap_at_boot_);
        EXPECT_TRUE(m().open_files().empty());
    }
    void SetUp() override {
        EngineFixture::SetUp();
        heap_at_boot_ = m().heap_in_use();
    }
    void reboot(const machine::Config& c) {
        boot(c);
        heap_at_boot_ = m().heap_in_use();
    }
    // Bytes of the video state the BIOS saves, asked as save_display asks.
    uint32_t video_state_size() {
        Regs r;
        r.set_ax(0x1C00);
        r.set_cx(7);
        int386(0x10, r);
        return uint32_t(r.bx()) * 64;
    }
    // Where the heap puts its first chunk of `size` bytes.
    uint32_t first_chunk_at(uint32_t size) {
        void* p = m().heap_alloc(size);
        const uint32_t a = m().linear(p);
        m().heap_free(p);
        return a;
    }

    // A complete start-up with three files open, as the exit finds them.
    void start_with_files() {
        for (const char* name : kFiles) drive().write(name, {1, 2, 3});
        ASSERT_EQ(setup(), 0);
        for (const char* name : kFiles) ASSERT_GE(openread(name), 0);
    }
    static constexpr const char* kFiles[] = {"ONE.DAT", "TWO.DAT", "THREE.DAT"};

    uint32_t heap_at_boot_ = 0;
};

TEST_F(Exit, WithoutAMouseStartUpEndsBeforeAnyHandler) {
    for (machine::MouseKind kind : {machine::MouseKind::absent_zero, machine::MouseKind::absent_iret}) {
        SCOPED_TRACE(int(kind));
        machine::Config c;
        c.mouse = kind;
        reboot(c);
        ExitResult r = run_to_exit([] { vosk::main(); });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Error: No mouse driver installed\n\n");
        EXPECT_EQ(m().conventional_in_use(), 0u);
        expect_machine_as_at_boot();
    }
}

// The mode start-up found is set again through the BIOS, though it never
// changed; there is no state to restore.
TEST_F(Exit, NoMemoryForTheVideoStateSetsTheModeAgainWithoutRestoring) {
    const uint32_t size = video_state_size();
    ASSERT_GT(size, 0u);
    machine::Config c;
    c.heap_size = size / 2;
    reboot(c);
    ExitResult r;
    {
        ServiceLog video(m(), 0x10);
        r = run_to_exit([] { vosk::main(); });
        const std::vector<Call> calls = {{0x0F00, 0, 0, 0}, {0x1B00, 0, 0, 0}, {0x1C00, 0, 7, 0}, {0x0003, 0, 0, 0}};
        EXPECT_EQ(video.calls, calls);
    }
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.out, "Error: Not enough memory\nTried to allocate " + std::to_string(size) +
                         " bytes\n0 other memory chunks allocated:-\n\n");
    EXPECT_EQ(dispinfo_membase, -1);
    expect_machine_as_at_boot();
}

// After start-up the exit restores the saved state, then sets the mode:
// the mode set alone would reload the BIOS defaults and look the same.
TEST_F(Exit, RestoresTheSavedStateThenSetsTheMode) {
    ASSERT_EQ(setup(), 0);
    ExitResult r;
    {
        ServiceLog video(m(), 0x10);
        r = exit_with(0);
        const std::vector<Call> calls = {{0x1C02, 0, 7, 0}, {0x0003, 0, 0, 0}};
        EXPECT_EQ(video.calls, calls);
    }
    EXPECT_TRUE(r.exited);
    expect_machine_as_at_boot();
}

// The exit sets again the mode start-up found, whichever it was: the game's
// 288 x 224 display gives way to mode 13h when the program started there.
TEST_F(Exit, SetsTheModeStartUpFound) {
    for (uint8_t mode : {0x03, 0x13}) {
        SCOPED_TRACE(int(mode));
        reboot({});
        Regs r;
        r.set_ax(mode);
        int386(0x10, r);
        ASSERT_EQ(setup(), 0);
        ServiceLog video(m(), 0x10);
        EXPECT_TRUE(exit_with(0).exited);
        ASSERT_FALSE(video.calls.empty());
        EXPECT_EQ(video.calls.back(), (Call{mode, 0, 0, 0}));
        EXPECT_EQ(m().state().video_mode, mode);
    }
}

// Conventional memory for only the first k blocks: installation k fails,
// the k handlers before it are removed, the others were never touched.
TEST_F(Exit, NoBaseMemoryAtEachHandler) {
    const uint32_t block[4] = {16, 48, 400, 4288};  // Ctrl-Break, critical, keyboard, timer
    const char* names[4] = {"Ctrl-Break", "critical error", "keyboard", "timer"};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(names[k]);
        uint32_t room = 0;
        for (int i = 0; i < k; ++i) room += block[i];
        machine::Config c;
        c.conventional_free = room + 15;
        reboot(c);
        const uint32_t state = video_state_size();
        const uint32_t state_at = first_chunk_at(state);

        ExitResult r = run_to_exit([] { vosk::main(); });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.out, "Error: Not enough Base mem\nTried to allocate " + std::to_string(block[k]) +
                             " bytes\n1 other memory chunk allocated:-\n" + chunk_line(state, state_at) + "\n");
        EXPECT_EQ(m().conventional_in_use(), room);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(handlers[i].done, 0);
        expect_machine_as_at_boot();
    }
}

TEST_F(Exit, NoMemoryForTheBackBufferAfterEveryHandler) {
    const uint32_t state = video_state_size();
    machine::Config c;
    c.heap_size = state + 4096;
    reboot(c);
    const uint32_t state_at = first_chunk_at(state);
    ExitResult r = run_to_exit([] { vosk::main(); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.out,
              "Error: Not enough memory\nTried to allocate 65536 bytes\n"
              "1 other memory chunk allocated:-\n" +
                  chunk_line(state, state_at) + "\n");
    EXPECT_EQ(m().conventional_in_use(), 16u + 48 + 400 + 4288);
    expect_machine_as_at_boot();
}

TEST_F(Exit, TheProgramWithoutItsPictureEndsWithBadFileOpen) {
    ExitResult r = run_to_exit([] { vosk::main(); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.out, "Error: Bad file open\nDOS error: No such file or directory\n\tFile: datas\\testmap.bpp\n\n");
    expect_machine_as_at_boot();
}

TEST_F(Exit, TheProgramEndsCleanlyOnEsc) {
    drive().write("datas/testmap.bpp", std::vector<uint8_t>(128 * 128, 7));
    // Esc goes down now and then until the test program sees it.
    for (uint64_t f = 10; f < 3000; f += 25) {
        at_frame(f, [this](machine::Machine&) { post_bytes({0x01}); });
        at_frame(f + 5, [this](machine::Machine&) { post_bytes({0x81}); });
    }
    ExitResult r = run_to_exit([] { vosk::main(); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    expect_machine_as_at_boot();
}

// After a complete start-up, with two files open: each code's report, then
// the files closed in handle order.
TEST_F(Exit, ReportOfEachCodeAfterStartUp) {
    struct Case {
        int code;
        const char* message;  // null: no report at all
        enum Extra { none, chunks, files, last_name, transfer_name } extra;
    };
    const Case cases[] = {
        {0, nullptr, Case::none},
        {-1, "Bad file open", Case::last_name},
        {-2, "Not enough memory", Case::chunks},
        {-3, "Miscellaneous I/O", Case::transfer_name},
        {-4, "Disk problem", Case::none},
        {-5, "Not enough Base mem", Case::chunks},
        {-6, "No mouse driver installed", Case::none},
        {-7, "Bad file creation", Case::last_name},
        {-8, "Too many files open, MAX_FILES needs to be increased", Case::files},
        {-9, "Too many memory chunks allocated, MAX_MEM needs to be increased", Case::chunks},
        {-10, "This program will only work with SVGA or MCGA!", Case::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        reboot({});
        drive().write("ONE.DAT", {1, 2, 3});
        drive().write("TWO.DAT", {4, 5, 6});
        ASSERT_EQ(setup(), 0);
        const int one = openread("ONE.DAT");
        openread("TWO.DAT");
        last_handle = one;
        ASSERT_EQ(memlumps, 2);  // the video state and the back buffer

        std::string expected;
        if (c.message != nullptr) {
            expected = std::string("Error: ") + c.message + "\n";
            switch (c.extra) {
            case Case::none: break;
            case Case::chunks:
                expected += "Tried to allocate 65536 bytes\n2 other memory chunks allocated:-\n" +
                            chunk_line(memdata[0].size, memdata[0].addr) + chunk_line(memdata[1].size, memdata[1].addr);
                break;
            case Case::files: expected += "\tFiles:-\n\t\tONE.DAT\n\t\tTWO.DAT\n"; break;
            case Case::last_name: expected += "\tFile: TWO.DAT\n"; break;
            case Case::transfer_name: expected += "\tFile: ONE.DAT\n"; break;
            }
            expected += "\n";
        }
        expected += "Closing file ONE.DAT\nClosing file TWO.DAT\n";

        ExitResult r = exit_with(c.code);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(memlumps, 0);
        for (int h = 0; h < MAX_FILES; ++h) EXPECT_EQ(file_names[h], nullptr);
        expect_machine_as_at_boot();
    }
}

TEST_F(Exit, RunTimeErrorLine) {
    struct Case {
        int rt;
        const char* line;
    };
    for (const Case& c :
         {Case{0, ""}, Case{1, "DOS error: No such file or directory\n"}, Case{39, "DOS error: Directory not empty\n"},
          Case{40, "DOS error: Unknown\n"}, Case{45, "DOS error: Unknown\n"}, Case{-3, "DOS error: Unknown\n"}}) {
        SCOPED_TRACE(c.rt);
        reboot({});
        rt_errno = c.rt;
        ExitResult r = exit_with(-10);
        EXPECT_EQ(r.out, std::string("Error: This program will only work with SVGA or MCGA!\n") + c.line + "\n");
    }
}

TEST_F(Exit, ChunkCountTakesItsPluralExceptForOne) {
    for (int n : {0, 1, 3}) {
        SCOPED_TRACE(n);
        reboot({});
        std::string lines;
        for (int i = 0; i < n; ++i) {
            void* p = getmem(100 + i);
            lines += chunk_line(100 + i, linear_addr(p));
        }
        get_dosmem(4000);
        ExitResult r = exit_with(-5);
        EXPECT_EQ(r.out, "Error: Not enough Base mem\nTried to allocate 4000 bytes\n" + std::to_string(n) +
                             " other memory chunk" + (n == 1 ? "" : "s") + " allocated:-\n" + lines + "\n");
        EXPECT_EQ(m().heap_in_use(), heap_at_boot_);
    }
}

// Codes the table does not have and transfers of files the table does not
// name are reported with the fallback text, never read from beyond a table.
TEST_F(Exit, UnknownCodesAndNamelessHandles) {
    for (int code : {-11, -1000, 3}) {
        SCOPED_TRACE(code);
        reboot({});
        EXPECT_EQ(exit_with(code).out, "Error: Unknown\n\n");
    }
    for (int handle : {-1, 7, 32, 1000}) {
        SCOPED_TRACE(handle);
        reboot({});
        last_handle = handle;
        EXPECT_EQ(exit_with(-3).out, "Error: Miscellaneous I/O\n\tFile: Unknown\n\n");
    }
}

// Ctrl-Break pending when the exit begins, or pressed at any moment of it
// (E0 46 E0 C6, through whichever keyboard handler is in place by then):
// DOS acts on it at its next call, and the exit still goes through to its
// end, every file closed, every chunk freed, every vector back.
TEST_F(Exit, CtrlBreakAtAnyStepLetsTheExitComplete) {
    const std::string report =
        "Error: Disk problem\n\nClosing file ONE.DAT\nClosing file TWO.DAT\n"
        "Closing file THREE.DAT\n";
    // Whether the exit went through (a failure stops the sweep).
    auto completed = [&](const ExitResult& r) {
        const bool whole = r.exited && r.status == 0 && r.out == report;
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, report);
        EXPECT_EQ(memlumps, 0);
        expect_machine_as_at_boot();
        return whole && m().open_files().empty() && m().heap_in_use() == heap_at_boot_;
    };
    auto breaks_answered = [this] { return m().interrupt_counts()[0x23].real_mode; };

    // The exit's length without a break.
    start_with_files();
    const machine::Time begin = m().now();
    completed(exit_with(ERR_DISK));
    const machine::Time length = m().now() - begin;

    {
        SCOPED_TRACE("pending at the start");
        reboot({});
        start_with_files();
        machine::Input in{};
        in.kind = machine::Input::Kind::ctrl_break;
        m().apply_input(in);
        const uint64_t before = breaks_answered();
        completed(exit_with(ERR_DISK));
        EXPECT_EQ(breaks_answered() - before, 1u);
    }

    // Every 100 us from the start of the exit to its end. Key bytes come a
    // byte's time apart: releases of a key that is up go first, so that the
    // 46h arrives that long after the exit began (in the first millisecond
    // its E0 still reaches the program's keyboard handler, and the BIOS
    // takes the 46h for Scroll Lock).
    const machine::Time byte = machine::KeyboardController::spacing();
    const machine::Time step = machine::clocks(machine::kPitHz / 10000);
    uint64_t answered = 0;
    for (machine::Time at = 0; at <= length + step; at += step) {
        SCOPED_TRACE(testing::Message() << "pressed " << at * 1000000 / machine::clocks(machine::kPitHz)
                                        << " us into the exit");
        reboot({});
        start_with_files();
        const uint64_t fillers = at / byte;
        std::vector<uint8_t> bytes(fillers, 0x9E);
        bytes.insert(bytes.end(), {0xE0, 0x46, 0xE0, 0xC6});
        post_bytes(bytes);
        // Instruction by instruction: a pause may jump ahead to the next
        // device event, the next byte's arrival.
        const machine::Time enter = m().now() + (fillers + 2) * byte - at;
        while (m().now() < enter) m().boundary(20);
        const uint64_t before = breaks_answered();
        const bool whole = completed(exit_with(ERR_DISK));
        answered += breaks_answered() - before;
        if (!whole) break;
    }
    // The presses that reached DOS were answered by the program's handler.
    EXPECT_GT(answered, 0u);
}

TEST_F(Exit, BeforeStartUpTouchesNothingButTheTimerRate) {
    ExitResult r;
    {
        ServiceLog video(m(), 0x10);
        r = exit_with(0);
        EXPECT_EQ(video.calls, std::vector<Call>{}) << "no video BIOS call";
    }
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.out, "");
    expect_machine_as_at_boot();
    EXPECT_EQ(m().state().video_mode, 3);
}

}  // namespace
