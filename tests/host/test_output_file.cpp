// The launcher's one writer of files, against every kind of thing a path
// can name: what is there afterwards, and the error when it fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "output_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct stat status_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// What a write left: the error ("" when none).
std::string write_text(const fs::path& p, const std::string& text) {
    try {
        host::write_output_file(p.string(), text.data(), text.size());
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

class OutputFileTest : public ::testing::Test {
protected:
    // Its removal opens up the directories a test took the rights of.
    test_support::TempDir tmp_{"vosk-out"};
    fs::path dir_ = tmp_.path();
    // Only the names given are in the directory: no temporary is left.
    void expect_entries(std::initializer_list<const char*> names) {
        std::set<std::string> want(names.begin(), names.end()), have;
        for (const auto& e : fs::directory_iterator(dir_)) have.insert(e.path().filename().string());
        EXPECT_EQ(have, want);
    }
    // A character device of the memory driver (1,3 null; 1,7 full) made
    // here, never in the system's /dev. Empty when it cannot be made (not
    // root, or a file system without devices).
    fs::path scratch_device(const char* name, unsigned minor) {
        const fs::path p = dir_ / name;
        if (::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return {};
        const int fd = ::open(p.c_str(), O_WRONLY);
        if (fd < 0) return {};
        ::close(fd);
        return p;
    }
};

TEST_F(OutputFileTest, RegularFilesAreReplacedWholeKeepingTheirMode) {
    // A new name: made with the mode of a new file.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(write_text(dir_ / "new.json", "one"), "");
    EXPECT_EQ(read_all(dir_ / "new.json"), "one");
    EXPECT_EQ(status_of(dir_ / "new.json").st_mode & 0777, 0666 & ~mask);

    // An existing file: a new inode in its place, with the old one's mode.
    put(dir_ / "old.json", "the old text, longer than the new");
    fs::permissions(dir_ / "old.json", fs::perms(0640));
    const ino_t before = status_of(dir_ / "old.json").st_ino;
    EXPECT_EQ(write_text(dir_ / "old.json", "two"), "");
    EXPECT_EQ(read_all(dir_ / "old.json"), "two");
    EXPECT_EQ(status_of(dir_ / "old.json").st_mode & 07777, 0640u);
    EXPECT_NE(status_of(dir_ / "old.json").st_ino, before);
    expect_entries({"new.json", "old.json"});
}

TEST_F(OutputFileTest, LinksAreFollowedAndKept) {
    fs::create_directory(dir_ / "real");
    put(dir_ / "real" / "target.png", "old");
    fs::permissions(dir_ / "real" / "target.png", fs::perms(0600));
    fs::create_symlink("real/target.png", dir_ / "link.png");
    EXPECT_EQ(write_text(dir_ / "link.png", "new"), "");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
    EXPECT_EQ(read_all(dir_ / "real" / "target.png"), "new");
    EXPECT_EQ(status_of(dir_ / "real" / "target.png").st_mode & 07777, 0600u);

    // A link to a name not there yet: the file is made where it leads.
    fs::create_symlink("real/later.png", dir_ / "dangling.png");
    EXPECT_EQ(write_text(dir_ / "dangling.png", "made"), "");
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.png"));
    EXPECT_EQ(read_all(dir_ / "real" / "later.png"), "made");

    // A loop is an error, and both links stay.
    fs::create_symlink("loop.b", dir_ / "loop.a");
    fs::create_symlink("loop.a", dir_ / "loop.b");
    EXPECT_NE(write_text(dir_ / "loop.a", "x").find("loop.a: symbolic links that loop"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(dir_ / "loop.a"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "loop.b"));

    // A link to a missing directory makes nothing.
    fs::create_symlink("nowhere/x.png", dir_ / "lost.png");
    EXPECT_EQ(write_text(dir_ / "lost.png", "x"), (dir_ / "lost.png").string() + ": No such file or directory");
    expect_entries({"real", "link.png", "dangling.png", "loop.a", "loop.b", "lost.png"});
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), {}), 2);
}

TEST_F(OutputFileTest, DevicesAndFifosAreWrittenInPlace) {
    const fs::path null = scratch_device("null", 3);
    if (!null.empty()) {
        EXPECT_EQ(write_text(null, "report"), "");
        EXPECT_TRUE(S_ISCHR(status_of(null).st_mode));
    }
    // A full device: the write fails with its reason and the node stays.
    // Without root the system's own is used: it is only written, never
    // replaced.
    fs::path full = scratch_device("full", 7);
    if (full.empty() && ::geteuid() != 0) full = "/dev/full";
    if (!full.empty()) {
        EXPECT_EQ(write_text(full, "report"), full.string() + ": No space left on device");
        EXPECT_TRUE(S_ISCHR(status_of(full).st_mode));
    }

    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(write_text(fifo, "x"), fifo.string() + ": a FIFO that no process is reading");
    std::string got;
    std::thread reader([&] { got = read_all(fifo); });
    // The reader may not have opened its end yet: try until it has.
    std::string error;
    for (int i = 0; i < 2000; ++i) {
        error = write_text(fifo, std::string(200000, 'r'));
        if (error.empty()) break;
        ::usleep(1000);
    }
    reader.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(got, std::string(200000, 'r'));
    EXPECT_TRUE(S_ISFIFO(status_of(fifo).st_mode));
}

TEST_F(OutputFileTest, DirectoriesAreErrors) {
    fs::create_directory(dir_ / "sub");
    EXPECT_EQ(write_text(dir_ / "sub", "x"), (dir_ / "sub").string() + ": Is a directory");
    EXPECT_EQ(write_text(dir_ / "none" / "x", "x"), (dir_ / "none" / "x").string() + ": No such file or directory");
    put(dir_ / "plain", "p");
    EXPECT_EQ(write_text(dir_ / "plain" / "x", "x"), (dir_ / "plain" / "x").string() + ": Not a directory");
    EXPECT_EQ(write_text("", "x"), "no file name given");
    expect_entries({"sub", "plain"});
}

// A directory that takes no new file: a new name is an error, a file the
// user may write is rewritten in place. Root writes into any directory, so
// as root the writer runs as nobody.
TEST_F(OutputFileTest, ReadOnlyDirectory) {
    const fs::path ro = dir_ / "ro";
    fs::create_directory(ro);
    put(ro / "mine.json", "the old report, longer");
    put(ro / "locked.json", "locked");
    const bool root = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    if (root) {
        fs::permissions(dir_, fs::perms(0755));
        fs::permissions(ro, fs::perms(0755));
        ASSERT_EQ(::chown((ro / "mine.json").c_str(), kNobody, kNobody), 0);
        fs::permissions(ro / "locked.json", fs::perms(0644));
    } else {
        fs::permissions(ro / "locked.json", fs::perms(0444));
        fs::permissions(ro, fs::perms(0555));
    }
    auto attempts = [&] {
        return write_text(ro / "new.json", "new") + "|" + write_text(ro / "mine.json", "fresh") + "|" +
               write_text(ro / "locked.json", "x");
    };
    std::string result;
    if (root) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipe_fds[0]);
            int code = 1;
            if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
                const std::string r = attempts();
                code = ::write(pipe_fds[1], r.data(), r.size()) == ssize_t(r.size()) ? 0 : 1;
            }
            ::_exit(code);
        }
        ::close(pipe_fds[1]);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) result.append(buf, size_t(n));
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
        result = attempts();
    }
    EXPECT_EQ(result, (ro / "new.json").string() + ": Permission denied||" + (ro / "locked.json").string() +
                          ": Permission denied");
    fs::permissions(ro, fs::perms::owner_all);
    EXPECT_EQ(read_all(ro / "mine.json"), "fresh");
    EXPECT_EQ(read_all(ro / "locked.json"), "locked");
    EXPECT_FALSE(fs::exists(ro / "new.json"));
    EXPECT_EQ(std::distance(fs::directory_iterator(ro), {}), 2);
}

// Something other than a file that takes the target's place while it is
// written is left alone.
TEST_F(OutputFileTest, WhatTakesTheTargetsPlaceIsNotReplaced) {
    put(dir_ / "old.json", "old");
    {
        host::OutputFile replacing((dir_ / "old.json").string());
        host::OutputFile creating((dir_ / "new.json").string());
        replacing.write("x", 1);
        creating.write("y", 1);
        fs::remove(dir_ / "old.json");
        ASSERT_EQ(::mkfifo((dir_ / "old.json").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo((dir_ / "new.json").c_str(), 0600), 0);
        EXPECT_THROW(replacing.commit(), std::runtime_error);
        EXPECT_THROW(creating.commit(), std::runtime_error);
    }
    expect_entries({"old.json", "new.json"});
    EXPECT_TRUE(S_ISFIFO(status_of(dir_ / "old.json").st_mode));
    EXPECT_TRUE(S_ISFIFO(status_of(dir_ / "new.json").st_mode));
}

TEST_F(OutputFileTest, UncommittedFilesLeaveTheOldOneAlone) {
    put(dir_ / "keep.json", "keep");
    {
        host::OutputFile f((dir_ / "keep.json").string());
        f.write("half", 4);
    }
    {
        host::OutputFile f((dir_ / "never.json").string());
        f.write("half", 4);
    }
    EXPECT_EQ(read_all(dir_ / "keep.json"), "keep");
    expect_entries({"keep.json"});

    // Pieces larger and smaller than the writer's buffer arrive in order.
    host::OutputFile f((dir_ / "keep.json").string());
    std::string want;
    for (size_t n : {size_t(3), size_t(100000), size_t(1), size_t(65535), size_t(65536), size_t(7)}) {
        const std::string piece(n, char('a' + n % 26));
        f.write(piece.data(), piece.size());
        want += piece;
    }
    f.commit();
    EXPECT_EQ(read_all(dir_ / "keep.json"), want);
    expect_entries({"keep.json"});
}

}  // namespace
