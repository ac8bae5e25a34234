// The file search.
#include "fixture.h"

#include <sys/stat.h>

using namespace quirvel;

namespace {

// Every match of a file specification, in order.
std::vector<std::string> matches(const std::string& spec, bool subdirs) {
    init_vars();
    do_subdirs = subdirs;
    std::vector<std::string> names;
    std::string name;
    uint64_t size = 0;
    if (my_findfirst(spec, name, size) == 0) {
        do names.push_back(name);
        while (my_findnext(name, size) == 0);
    }
    return names;
}

// Runs body with the current directory set to dir.
template <typename Body>
void in_dir(const std::string& dir, Body body) {
    char* saved = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    body();
    EXPECT_EQ(chdir(saved), 0);
    std::free(saved);
}

}  // namespace

TEST(NameMatches, Wildcards) {
    struct match_case {
        const char* pattern;
        const char* name;
        bool expected;
    };
    const match_case cases[] = {
        {"*.mid", "SONG.MID", true},
        {"*.MID", "song.mid", true},
        {"*.mid", "song.midi", false},
        {"*.*", "README", true},
        {"*.*", "a.b.c", true},
        {"song?.mid", "song1.mid", true},
        {"song?.mid", "song.mid", false},
        {"song?.mid", "song12.mid", false},
        {"*", "x", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"s*.*", "sound", true},
        {"s*.*", "track", false},
        {"*.mid", ".hidden.mid", false},
        {"*", ".profile", false},
        {"x.*", "x", true},
        {"x.*", "x.y", true},
        {"", "x", false},
        {"[ab].mid", "a.mid", false},
        {"[ab].mid", "[AB].MID", true},
    };
    for (const match_case& c : cases)
        EXPECT_EQ(name_matches(c.pattern, c.name), c.expected) << c.pattern << " / " << c.name;
}

TEST(SplitSpec, AbsoluteNormalisedDirectory) {
    std::string dir, name;
    ASSERT_TRUE(split_spec("/music/./old/../new//*.MID", dir, name));
    EXPECT_EQ(dir, "/music/new/");
    EXPECT_EQ(name, "*.MID");
    ASSERT_TRUE(split_spec("\\games\\sound\\song?.xmi", dir, name));
    EXPECT_EQ(dir, "/games/sound/");
    EXPECT_EQ(name, "song?.xmi");
    ASSERT_TRUE(split_spec("/../x", dir, name));
    EXPECT_EQ(dir, "/");
    temp_dir t;
    in_dir(t.path, [&] {
        ASSERT_TRUE(split_spec("sub\\*.mid", dir, name));
        char* cwd = getcwd(nullptr, 0);
        EXPECT_EQ(dir, std::string(cwd) + "/sub/");
        std::free(cwd);
    });
}

TEST(FindFiles, DepthFirstInNameOrder) {
    temp_dir t;
    for (const char* d : {"SUB1", "SUB1/DEEP", "SUB2", "sub0", ".git", "dir.mid", "EMPTY", "EMPTY/NONE"})
        make_dir(t / d);
    for (const char* f : {"X.MID", "b.mid", "SUB1/Y.MID", "SUB1/DEEP/Z.MID", "SUB2/W.MID", "sub0/V.mid", ".hidden.mid",
                          ".git/G.MID", "dir.mid/D.MID", "notes.txt"})
        write_file(t / f, "x");
    ASSERT_EQ(symlink((t.path + "/SUB2").c_str(), (t / "LINKDIR").c_str()), 0);
    ASSERT_EQ(symlink((t.path + "/X.MID").c_str(), (t / "LINK.MID").c_str()), 0);
    ASSERT_EQ(symlink((t.path + "/gone").c_str(), (t / "DANGLING.MID").c_str()), 0);
    ASSERT_EQ(mkfifo((t / "PIPE.MID").c_str(), 0644), 0);

    const std::string p = t.path + "/";
    EXPECT_EQ(matches(t / "*.mid", false), (std::vector<std::string>{p + "LINK.MID", p + "X.MID", p + "b.mid"}));
    EXPECT_EQ(
        matches(t / "*.mid", true),
        (std::vector<std::string>{p + "LINK.MID", p + "X.MID", p + "b.mid", p + "SUB1/Y.MID", p + "SUB1/DEEP/Z.MID",
                                  p + "SUB2/W.MID", p + "dir.mid/D.MID", p + "sub0/V.mid"}));
    // No match at the top: the first one comes from the walk.
    EXPECT_EQ(matches(t / "Z.MID", true), (std::vector<std::string>{p + "SUB1/DEEP/Z.MID"}));
    EXPECT_EQ(matches(t / "NONE.MID", true), (std::vector<std::string>{}));
    // A directory is never a match.
    EXPECT_EQ(matches(t / "SUB1", false), (std::vector<std::string>{}));
    EXPECT_EQ(matches(t / "missing/*.mid", true), (std::vector<std::string>{}));
}

TEST(FindFiles, SizesComeWithTheNames) {
    temp_dir t;
    write_file(t / "a.mid", std::string(1234, 'x'));
    init_vars();
    std::string name;
    uint64_t size = 0;
    ASSERT_EQ(my_findfirst(t / "A.MID", name, size), 0);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(my_findnext(name, size), 1);
    EXPECT_EQ(my_findnext(name, size), 1);
}

TEST(FindFiles, UnreadableDirectoryIsEmpty) {
    if (geteuid() == 0) GTEST_SKIP() << "directory permissions do not bind root";
    temp_dir t;
    make_dir(t / "A");
    make_dir(t / "B");
    write_file(t / "A/a.mid", "x");
    write_file(t / "B/b.mid", "x");
    ASSERT_EQ(chmod((t / "A").c_str(), 0), 0);
    EXPECT_EQ(matches(t / "*.mid", true), (std::vector<std::string>{t.path + "/B/b.mid"}));
}

TEST(FindFiles, TreesBeyondThePathLimit) {
    // 40 levels of 150-character names: about 6000 characters of path.
    temp_dir t;
    const std::string part(150, 'd');
    std::string deep = t.path;
    int fd = open(t.path.c_str(), O_PATH | O_DIRECTORY);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0);
        int sub = openat(fd, part.c_str(), O_PATH | O_DIRECTORY);
        close(fd);
        fd = sub;
        deep += "/" + part;
    }
    bytes song = one_track({0x00, 0xC0, 0x03, 0x00, 0x90, 0x3C, 0x40});
    int file = openat(fd, "deep.mid", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(file, song.data(), song.size()), static_cast<ssize_t>(song.size()));
    close(file);
    close(fd);

    EXPECT_EQ(matches(t / "*.mid", true), (std::vector<std::string>{deep + "/deep.mid"}));
    captured_output out;
    init_vars();
    EXPECT_EQ(process_mfile(deep + "/deep.mid", song.size()), 0);
    EXPECT_EQ(patch_count[3], 1u);
    // Remove the tree level by level; the path is too long to remove whole.
    for (std::string dir = deep; dir.size() > t.path.size(); dir.resize(dir.rfind('/'))) {
        std::string parent = dir.substr(0, dir.rfind('/'));
        int pfd = my_open(parent, O_PATH | O_DIRECTORY);
        if (dir == deep) {
            int dfd = my_open(dir, O_PATH | O_DIRECTORY);
            unlinkat(dfd, "deep.mid", 0);
            close(dfd);
        }
        unlinkat(pfd, part.c_str(), AT_REMOVEDIR);
        close(pfd);
    }
}
