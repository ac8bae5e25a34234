#include "machine/firmware/dos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "machine/ends.h"
#include "support/temp_dir.h"

namespace machine {
namespace {

namespace fs = std::filesystem;

struct FakeHooks : DosHooks {
    std::vector<Time> steps;
    std::vector<std::pair<uint8_t, bool>> errors;  // code, to protected mode
    std::deque<uint8_t> answers;                   // empty: fail
    int breaks = 0;

    void pass_time(Time t) override { steps.push_back(t); }
    uint8_t critical_error(uint8_t code, bool pm) override {
        errors.emplace_back(code, pm);
        if (answers.empty()) return 3;
        const uint8_t a = answers.front();
        answers.pop_front();
        return a;
    }
    void check_break() override { ++breaks; }

    Time total() const {
        Time t = 0;
        for (Time s : steps) t += s;
        return t;
    }
};

// A host directory as drive C:, inside a scratch directory that also holds
// a file the program must never reach.
class DosTest : public ::testing::Test {
protected:
    DosTest() {
        drive_ = scratch_ / "c";
        fs::create_directories(drive_ / "datas");
        put("datas/TestMap.BPP", "0123456789");
        put("outside.txt", "secret", scratch_);
        config_.drive_c = drive_.string();
    }
    ~DosTest() override { dos_.reset(); }

    Dos& dos() {
        if (!dos_) dos_ = std::make_unique<Dos>(config_, hooks_);
        return *dos_;
    }
    void put(const std::string& name, const std::string& text, const fs::path& dir = {}) {
        std::ofstream((dir.empty() ? drive_ : dir) / name, std::ios::binary) << text;
    }
    std::string host(const std::string& name) const {
        std::ifstream in(drive_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string read_all(int h, uint32_t len = 64) {
        std::string s(len, '\0');
        const auto r = dos().read(h, s.data(), len);
        EXPECT_TRUE(r.ok) << "error " << r.error;
        s.resize(r.value);
        return s;
    }
    int open(const char* name, uint8_t access = 0) {
        const auto r = dos().open(name, access);
        EXPECT_TRUE(r.ok) << name << ": error " << r.error;
        return int(r.value);
    }
    uint32_t tell(int h) { return dos().seek(h, 0, 1).value; }

    test_support::TempDir scratch_dir_{"dos-test"};
    const fs::path& scratch_ = scratch_dir_.path();
    fs::path drive_;
    Config config_;
    FakeHooks hooks_;
    std::unique_ptr<Dos> dos_;
};

TEST_F(DosTest, NamesAreFoundWithoutRegardToCase) {
    for (const char* name : {"datas\\testmap.bpp", "DATAS\\TESTMAP.BPP", "C:\\datas/TestMap.bpp",
                             "c:datas\\testmap.bpp", "\\datas\\.\\testmap.bpp", "datas\\..\\datas\\testmap.bpp"}) {
        SCOPED_TRACE(name);
        const int h = open(name);
        EXPECT_EQ(read_all(h), "0123456789");
        EXPECT_TRUE(dos().close(h).ok);
    }
}

TEST_F(DosTest, AnExactMatchWinsOverOneThatDiffersInCase) {
    put("datas/testmap.bpp", "lower");
    EXPECT_EQ(read_all(open("datas\\testmap.bpp")), "lower");
    EXPECT_EQ(read_all(open("datas\\TestMap.BPP")), "0123456789");
    // Neither spelled exactly: the first in byte order, on every run.
    EXPECT_EQ(read_all(open("datas\\TESTMAP.bpp")), "0123456789");
}

TEST_F(DosTest, CreateReusesAnEntryThatDiffersOnlyInCase) {
    const int h = int(dos().create("DATAS\\TESTMAP.BPP").value);
    EXPECT_EQ(dos().write(h, "new", 3).value, 3u);
    dos().close(h);
    EXPECT_EQ(host("datas/TestMap.BPP"), "new");
    EXPECT_FALSE(fs::exists(drive_ / "datas/TESTMAP.BPP"));

    const auto fresh = dos().create("datas\\Fresh.Dat");
    ASSERT_TRUE(fresh.ok);
    EXPECT_TRUE(fs::exists(drive_ / "datas/Fresh.Dat")) << "a new file keeps the name as given";
}

TEST_F(DosTest, HandlesStartAtFiveAndTheLowestFreeIsReused) {
    put("a", "");
    EXPECT_EQ(open("a"), 5);
    EXPECT_EQ(open("datas\\testmap.bpp"), 6);
    EXPECT_EQ(open("A"), 7);
    EXPECT_EQ(dos().open_files(), (std::vector<std::string>{"a", "datas\\testmap.bpp", "A"}));
    EXPECT_TRUE(dos().close(6).ok);
    EXPECT_EQ(dos().open_files(), (std::vector<std::string>{"a", "A"}));
    EXPECT_EQ(int(dos().create("b").value), 6);
    EXPECT_EQ(dos().open_files(), (std::vector<std::string>{"a", "b", "A"}));
}

TEST_F(DosTest, TheHandleLimitGivesTooManyOpenFiles) {
    config_.files_limit = 8;
    EXPECT_EQ(open("datas\\testmap.bpp"), 5);
    EXPECT_EQ(open("datas\\testmap.bpp"), 6);
    EXPECT_EQ(int(dos().create("x").value), 7);
    const auto r = dos().open("datas\\testmap.bpp", 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, Dos::kTooManyFiles);
    EXPECT_EQ(dos().create("y").error, Dos::kTooManyFiles);
    dos().close(5);
    EXPECT_EQ(open("datas\\testmap.bpp"), 5);
}

TEST_F(DosTest, ErrorsAreTheOnesDosGives) {
    put("ro.txt", "ro");
    fs::permissions(drive_ / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const int reader = open("datas\\testmap.bpp", 0);
    put("w.txt", "w");
    const int writer = open("w.txt", 1);
    char b[4];
    struct Case {
        const char* what;
        Dos::Result r;
        uint16_t error;
    } cases[] = {
        {"missing file", dos().open("nothere.txt", 0), Dos::kFileNotFound},
        {"empty name", dos().open("", 0), Dos::kFileNotFound},
        {"missing directory", dos().open("nodir\\x.txt", 0), Dos::kPathNotFound},
        {"file used as a directory", dos().open("datas\\testmap.bpp\\x", 0), Dos::kPathNotFound},
        {"create in a missing directory", dos().create("nodir\\x.txt"), Dos::kPathNotFound},
        {"other drive", dos().open("A:\\datas\\testmap.bpp", 0), Dos::kPathNotFound},
        {"wildcard", dos().open("datas\\*.bpp", 0), Dos::kPathNotFound},
        {"open a directory", dos().open("datas", 0), Dos::kAccessDenied},
        {"create over a directory", dos().create("DATAS"), Dos::kAccessDenied},
        {"open read-only for writing", dos().open("ro.txt", 2), Dos::kAccessDenied},
        {"create over read-only", dos().create("RO.TXT"), Dos::kAccessDenied},
        {"bad access code", dos().open("datas\\testmap.bpp", 3), Dos::kBadAccess},
        {"write to a reader", dos().write(reader, "x", 1), Dos::kAccessDenied},
        {"read a writer", dos().read(writer, b, 1), Dos::kAccessDenied},
        {"read bad handle", dos().read(99, b, 1), Dos::kBadHandle},
        {"write unopened handle", dos().write(9, b, 1), Dos::kBadHandle},
        {"seek negative handle", dos().seek(-1, 0, 0), Dos::kBadHandle},
        {"close unopened handle", dos().close(12), Dos::kBadHandle},
        {"seek before the start", dos().seek(reader, -1, 0), Dos::kSeekError},
        {"seek before the start from the end", dos().seek(reader, -11, 2), Dos::kSeekError},
        {"bad seek origin", dos().seek(reader, 0, 3), Dos::kBadFunction},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.r.ok) << c.what;
        EXPECT_EQ(c.r.error, c.error) << c.what;
    }
    EXPECT_EQ(host("ro.txt"), "ro");
    EXPECT_EQ(tell(reader), 0u) << "a failed seek leaves the position";
    EXPECT_EQ(dos().open("ro.txt", 0x40).value, 7u) << "sharing bits are accepted";
}

TEST_F(DosTest, NamesCannotLeaveDriveC) {
    for (const char* name : {"..\\outside.txt", "../outside.txt", "datas\\..\\..\\outside.txt", "C:\\..\\outside.txt",
                             "\\..\\c\\datas\\testmap.bpp"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dos().open(name, 0).error, Dos::kPathNotFound);
        EXPECT_EQ(dos().create(name).error, Dos::kPathNotFound);
    }
    // A dangling link placed on the host is not a way out either.
    fs::create_symlink(scratch_ / "made.txt", drive_ / "link.txt");
    EXPECT_EQ(dos().create("LINK.TXT").error, Dos::kAccessDenied);
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_), {}), 2) << "nothing created outside";
}

TEST_F(DosTest, ANullBufferHalts) {
    const int h = open("datas\\testmap.bpp", 2);
    EXPECT_THROW(dos().read(h, nullptr, 4), MachineHalt);
    EXPECT_THROW(dos().write(1, nullptr, 4), MachineHalt);
    EXPECT_EQ(dos().read(h, nullptr, 0).value, 0u);
    EXPECT_EQ(host("datas/TestMap.BPP"), "0123456789");
}

TEST_F(DosTest, ReadWriteSeekAndLength) {
    const int h = int(dos().create("f.bin").value);
    EXPECT_EQ(dos().write(h, "abcdefghij", 10).value, 10u);
    EXPECT_EQ(tell(h), 10u);
    EXPECT_EQ(dos().seek(h, 0, 2).value, 10u) << "length";
    EXPECT_EQ(dos().seek(h, 2, 0).value, 2u);
    EXPECT_EQ(read_all(h, 3), "cde");
    EXPECT_EQ(dos().seek(h, -1, 1).value, 4u);
    EXPECT_EQ(read_all(h, 100), "efghij") << "a read at the end comes back short";
    EXPECT_EQ(read_all(h, 100), "");
    EXPECT_EQ(dos().seek(h, 2, 2).value, 12u) << "past the end is allowed";
    EXPECT_EQ(dos().write(h, "Z", 1).value, 1u);
    EXPECT_EQ(host("f.bin"), std::string("abcdefghij\0\0Z", 13));
    dos().seek(h, 4, 0);
    EXPECT_EQ(dos().write(h, "", 0).value, 0u);
    EXPECT_EQ(host("f.bin"), "abcd") << "a write of nothing cuts the file at the position";

    // Opened for writing only: writes in place, without truncating.
    dos().close(h);
    const int w = open("F.BIN", 1);
    EXPECT_EQ(dos().write(w, "X", 1).value, 1u);
    EXPECT_EQ(host("f.bin"), "Xbcd");
    const int rw = open("f.bin", 2);
    dos().seek(rw, 1, 0);
    dos().write(rw, "Y", 1);
    dos().seek(rw, 0, 0);
    EXPECT_EQ(read_all(rw), "XYcd");
}

TEST_F(DosTest, StandardDevicesAreTaken) {
    char b[4];
    EXPECT_EQ(dos().read(0, b, 4).value, 0u);
    EXPECT_EQ(dos().write(3, "aux", 3).value, 3u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dos().write(1, "to stdout", 9).value, 9u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout");
    EXPECT_TRUE(dos().close(1).ok);
    EXPECT_EQ(int(dos().create("x").value), 5) << "closing a device frees no handle";
}

// NUL is the null device in every directory that exists, though no file is
// there: it takes every byte, has none to read, its handle is an ordinary one.
TEST_F(DosTest, NulIsTheNullDeviceInEveryDirectory) {
    config_.faults = {{FaultOp::write, "*", 0, -1, false}};
    fs::create_directory(drive_ / "datas");
    for (const char* name : {"NUL", "nul.txt", "C:\\DATAS\\Nul", "datas/NUL.DAT"}) {
        SCOPED_TRACE(name);
        const int h = open(name, 2);
        EXPECT_EQ(h, 5);
        EXPECT_EQ(dos().write(h, "gone", 4).value, 4u);
        EXPECT_EQ(read_all(h), "");
        EXPECT_EQ(tell(h), 0u);
        EXPECT_EQ(dos().open_files(), std::vector<std::string>{name});
        EXPECT_TRUE(dos().close(h).ok);
    }
    const auto c = dos().create("NUL");
    ASSERT_TRUE(c.ok);
    EXPECT_TRUE(dos().close(int(c.value)).ok);
    EXPECT_FALSE(fs::exists(drive_ / "NUL"));
    EXPECT_FALSE(dos().open("NULL", 0).ok) << "only the name NUL itself";
    // As in DOS, NUL in a directory that does not exist is not there.
    EXPECT_EQ(dos().open("nowhere\\NUL", 0).error, 3);
}

TEST_F(DosTest, FreeSpaceComesFromTheHostClampedTo16Bits) {
    struct statvfs v {};
    ASSERT_EQ(statvfs(drive_.c_str(), &v), 0);
    const uint64_t avail = std::min<uint64_t>(uint64_t(v.f_bavail) * v.f_frsize / 32768, 65535);
    for (uint8_t drive : {0, 3}) {
        const Regs r = dos().free_space(drive);
        EXPECT_EQ(r.ax(), 64);
        EXPECT_EQ(r.cx(), 512);
        // The host may change a little between the two looks.
        EXPECT_NEAR(r.bx(), double(avail), 64.0);
        EXPECT_GE(r.dx(), r.bx());
        EXPECT_FALSE(r.cf);
    }
    for (uint8_t drive : {1, 2, 4, 26}) EXPECT_EQ(dos().free_space(drive).ax(), 0xFFFF) << int(drive);
}

TEST_F(DosTest, FreeSpaceOfAMissingDirectoryIsAnInvalidDrive) {
    config_.drive_c = (scratch_ / "gone").string();
    EXPECT_EQ(dos().free_space(0).ax(), 0xFFFF);
}

TEST_F(DosTest, EveryCallChecksForBreakAndPassesTime) {
    const int h = open("datas\\testmap.bpp");
    char b[16];
    dos().read(h, b, 16);
    dos().seek(h, 0, 0);
    dos().free_space(0);
    dos().close(h);
    EXPECT_EQ(hooks_.breaks, 5);
    EXPECT_EQ(hooks_.steps.size(), 6u) << "five calls and one transfer";
}

TEST_F(DosTest, ALongTransferPassesTimeInSmallSteps) {
    const std::string data(100000, 'd');
    put("big.dat", data);
    const int h = open("big.dat");
    hooks_.steps.clear();
    std::string buf(data.size(), '\0');
    EXPECT_EQ(dos().read(h, buf.data(), uint32_t(buf.size())).value, data.size());
    // About 1 MB/s: a tenth of a second, in steps of at most a millisecond.
    EXPECT_NEAR(to_seconds(hooks_.total()), 0.1, 0.005);
    EXPECT_GE(hooks_.steps.size(), 100u);
    EXPECT_LE(to_seconds(*std::max_element(hooks_.steps.begin(), hooks_.steps.end())), 0.001 + 1e-9);
}

// ---- Fault plan ------------------------------------------------------------

class DosFaultTest : public DosTest {
protected:
    std::vector<uint8_t> codes() const {
        std::vector<uint8_t> c;
        for (auto [code, pm] : hooks_.errors) c.push_back(code);
        return c;
    }
};

TEST_F(DosFaultTest, AFailedAttemptMovesNothingAndKeepsThePosition) {
    config_.faults = {{FaultOp::read, "testmap.bpp", 2, 3, false}};
    const int h = open("datas\\testmap.bpp");
    dos().seek(h, 4, 0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        char b[4] = {'-', '-', '-', '-'};
        const auto r = dos().read(h, b, 4);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, Dos::kFailOnInt24);
        EXPECT_EQ(std::string(b, 4), "----");
        EXPECT_EQ(tell(h), 4u);
    }
    EXPECT_EQ(codes(), (std::vector<uint8_t>{2, 2, 2}));
    EXPECT_EQ(read_all(h, 4), "4567") << "the fourth read goes through";
    EXPECT_EQ(hooks_.errors.size(), 3u);
}

TEST_F(DosFaultTest, NamesMatchWholeOrByLastComponentWithoutRegardToCase) {
    put("datas/map.bpp", "m");
    put("other.bpp", "o");
    struct Case {
        const char* fault;
        const char* opened;
        bool hits;
    } cases[] = {
        {"*", "other.bpp", true},
        {"testmap.bpp", "datas\\testmap.bpp", true},
        {"TESTMAP.BPP", "DATAS/TestMap.bpp", true},
        {"datas\\testmap.bpp", "C:\\datas\\testmap.bpp", true},
        {"datas/TESTMAP.bpp", "datas\\testmap.bpp", true},
        {"map.bpp", "datas\\testmap.bpp", false},
        {"datas", "datas\\testmap.bpp", false},
        {"testmap.bpp", "other.bpp", false},
        {"other\\testmap.bpp", "datas\\testmap.bpp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " on " + c.opened);
        dos_.reset();
        hooks_.errors.clear();
        config_.faults = {{FaultOp::read, c.fault, 2, -1, false}};
        const int h = open(c.opened);
        char b;
        EXPECT_EQ(dos().read(h, &b, 1).ok, !c.hits);
        EXPECT_EQ(hooks_.errors.size(), c.hits ? 1u : 0u);
    }
}

TEST_F(DosFaultTest, AlwaysFailsEveryAttemptOfItsOperationOnly) {
    config_.faults = {{FaultOp::write, "*", 0, -1, false}};
    const int h = int(dos().create("w.txt").value);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dos().write(h, "x", 1).error, Dos::kFailOnInt24);
    EXPECT_EQ(host("w.txt"), "");
    dos().seek(h, 0, 0);
    EXPECT_EQ(read_all(h), "") << "reads are not in the plan";
    EXPECT_EQ(codes(), (std::vector<uint8_t>(5, 0)));
}

TEST_F(DosFaultTest, RetryAnswersTryAgainWithinTheSameCall) {
    config_.faults = {{FaultOp::read, "*", 2, 2, false}};
    hooks_.answers = {1, 1};
    const int h = open("datas\\testmap.bpp");
    EXPECT_EQ(read_all(h, 3), "012");
    EXPECT_EQ(codes(), (std::vector<uint8_t>{2, 2}));
}

TEST_F(DosFaultTest, FaultsAreTakenInTheOrderGivenOnePerAttempt) {
    config_.faults = {{FaultOp::read, "*", 2, 1, false}, {FaultOp::read, "testmap.bpp", 0x0C, 2, true}};
    hooks_.answers = {1, 1, 3};
    const int h = open("datas\\testmap.bpp");
    char b;
    EXPECT_FALSE(dos().read(h, &b, 1).ok);
    EXPECT_EQ(hooks_.errors, (std::vector<std::pair<uint8_t, bool>>{{2, false}, {0x0C, true}, {0x0C, true}}));
    EXPECT_TRUE(dos().read(h, &b, 1).ok) << "the plan is used up";
}

TEST_F(DosFaultTest, AddedAtRunTime) {
    const int h = open("datas\\testmap.bpp");
    char b;
    EXPECT_TRUE(dos().read(h, &b, 1).ok);
    dos().add_fault({FaultOp::read, "testmap.bpp", 0x0F, 1, false});
    EXPECT_EQ(dos().read(h, &b, 1).error, Dos::kFailOnInt24);
    EXPECT_EQ(codes(), (std::vector<uint8_t>{0x0F}));
}

TEST_F(DosFaultTest, IgnoreSucceedsWithNothingMoved) {
    config_.faults = {{FaultOp::read, "*", 4, 1, false}};
    hooks_.answers = {0};
    const int h = open("datas\\testmap.bpp");
    char b = '-';
    const auto r = dos().read(h, &b, 1);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, 0u);
    EXPECT_EQ(b, '-');
    EXPECT_EQ(tell(h), 0u);
}

TEST_F(DosFaultTest, TerminateEndsTheProgram) {
    config_.faults = {{FaultOp::write, "*", 0, 1, false}};
    hooks_.answers = {2};
    const int h = int(dos().create("w.txt").value);
    try {
        dos().write(h, "x", 1);
        ADD_FAILURE() << "no exit";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.status, Dos::kAbortStatus);
    }
    EXPECT_EQ(host("w.txt"), "");
}

}  // namespace
}  // namespace machine
