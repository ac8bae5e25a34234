// Patch order and the CUSTOM.INI writer.
#include "fixture.h"

#include <sys/stat.h>

using namespace quirvel;

namespace {

const std::string ini_header = "O 256 8 22\r\nO 512 8 22\r\nO 768 8 44\r\nO 1024 8 44\r\n\r\n";

class ini : public quirvel_test {
protected:
    temp_dir dir;
    std::string saved_cwd;
    void SetUp() override {
        quirvel_test::SetUp();
        char* cwd = getcwd(nullptr, 0);
        saved_cwd = cwd;
        std::free(cwd);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        patch_count[0] = 120;
        patch_count[128 + 36] = 80;
        patch_count[127] = 1;
        sort_patches();
    }
    void TearDown() override { EXPECT_EQ(chdir(saved_cwd.c_str()), 0); }
    const std::string expected_text = ini_header +
                                      "M0 0 0 0 0 ;counted 120 occurances\r\n"
                                      "P36 36 36 36 36 ;counted 80 occurances\r\n"
                                      "M127 127 127 127 127 ;counted 1 occurances\r\n";
    const std::string announce = "Total of 3 patches used\nCreating CUSTOM.INI\n";
};

std::vector<uint32_t> order_after_sort(const std::vector<uint64_t>& counts) {
    init_vars();
    for (size_t i = 0; i < counts.size(); ++i) patch_count[i] = counts[i];
    sort_patches();
    return std::vector<uint32_t>(patch_order, patch_order + counts.size());
}

}  // namespace

TEST(SortPatches, ExchangeSortOrderOfEqualCounts) {
    EXPECT_EQ(order_after_sort({1, 2, 1, 2}), (std::vector<uint32_t>{1, 3, 2, 0}));
    EXPECT_EQ(order_after_sort({1, 2}), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(order_after_sort({0, 0, 5}), (std::vector<uint32_t>{2, 1, 0}));
    // A count beyond 32 bits still sorts first.
    EXPECT_EQ(order_after_sort({7, uint64_t{1} << 33}), (std::vector<uint32_t>{1, 0}));
}

TEST_F(ini, WritesTheFileByteForByte) {
    EXPECT_EQ(create_ini("CUSTOM.INI"), 0);
    EXPECT_EQ(read_file("CUSTOM.INI"), expected_text);
    EXPECT_EQ(out.text(), announce);
}

TEST_F(ini, ReplacesAnExistingFileAndKeepsItsMode) {
    write_file("CUSTOM.INI", std::string(5000, 'x'));
    ASSERT_EQ(chmod("CUSTOM.INI", 0640), 0);
    EXPECT_EQ(create_ini("CUSTOM.INI"), 0);
    EXPECT_EQ(read_file("CUSTOM.INI"), expected_text);
    struct stat st;
    ASSERT_EQ(stat("CUSTOM.INI", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ini, SymlinkTargetIsReplaced) {
    make_dir("conf");
    write_file("conf/real.ini", "old");
    ASSERT_EQ(symlink("conf/real.ini", "CUSTOM.INI"), 0);
    EXPECT_EQ(create_ini("CUSTOM.INI"), 0);
    EXPECT_EQ(read_file("conf/real.ini"), expected_text);
    struct stat st;
    ASSERT_EQ(lstat("CUSTOM.INI", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(ini, OpenFailuresLeaveTheOldFile) {
    // A directory of that name, and a read-only file.
    make_dir("CUSTOM.INI");
    EXPECT_EQ(create_ini("CUSTOM.INI"), 1);
    EXPECT_EQ(out.text(), announce + "ERROR: Can't open output file CUSTOM.INI\n\n");
    ASSERT_EQ(rmdir("CUSTOM.INI"), 0);

    write_file("CUSTOM.INI", "keep me");
    ASSERT_EQ(chmod("CUSTOM.INI", 0444), 0);
    EXPECT_EQ(create_ini("CUSTOM.INI"), 1);
    EXPECT_EQ(read_file("CUSTOM.INI"), "keep me");
    EXPECT_EQ(out.text(), announce + "ERROR: Can't open output file CUSTOM.INI\n\n" + announce +
                              "ERROR: Can't open output file CUSTOM.INI\n\n");
}

TEST_F(ini, DirectoryWhereNothingCanBeCreated) {
    // Not even root can create a file in /proc.
    ASSERT_EQ(chdir("/proc"), 0);
    EXPECT_EQ(create_ini("CUSTOM.INI"), 1);
    EXPECT_EQ(out.text(), announce + "ERROR: Can't open output file CUSTOM.INI\n\n");
}

TEST_F(ini, WriteFailureIsReported) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ASSERT_EQ(symlink("/dev/full", "CUSTOM.INI"), 0);
    EXPECT_EQ(create_ini("CUSTOM.INI"), 1);
    EXPECT_EQ(out.text(), announce + "ERROR: Can't write output file CUSTOM.INI\n\n");
}
