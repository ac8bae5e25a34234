// Reading a script file a line at a time: lines that cross the reader's
// chunks, the longest line, and the order of the actions read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "script.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class ScriptReading : public ::testing::Test {
protected:
    test_support::TempDir dir_{"vosk-script"};
    fs::path file_ = dir_.path() / "script.txt";
    std::string write(const std::string& text) {
        std::ofstream(file_, std::ios::binary) << text;
        return file_.string();
    }
    std::string error_of(const std::string& text) {
        try {
            host::load_script(write(text));
        } catch (const host::ScriptError& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(ScriptReading, LongScriptsKeepTheirLineNumbersAndOrder) {
    // Lines of varying length, so that they cross the reader's chunks of
    // 64 KiB at every offset; frames counting down.
    std::string text;
    const int lines = 20000;
    for (int i = 0; i < lines; ++i)
        text += std::to_string(lines - i) + " joy 1 axis x 0.5" + std::string(size_t(i % 37), ' ') + "\n";
    const host::Script s = host::load_script(write(text));
    ASSERT_EQ(s.actions.size(), size_t(lines));
    EXPECT_EQ(s.actions.front().frame, 1u);
    EXPECT_EQ(s.actions.front().line, lines);
    EXPECT_EQ(s.actions.back().line, 1);

    EXPECT_EQ(error_of(text + "5 joy 3 connect\n" + text),
              file_.string() + ":20001: stick '3' is not a number from 1 to 2");
}

TEST_F(ScriptReading, LineLengthIsBounded) {
    const std::string longest = "# " + std::string(host::kMaxScriptLine - 2, 'x');
    EXPECT_EQ(error_of("0 break\n" + longest + "\n" + longest), "");
    EXPECT_EQ(error_of("0 break\n" + longest + "x\n"),
              file_.string() + ":2: line longer than " + std::to_string(host::kMaxScriptLine) + " bytes");
    // The last line needs no line end; a carriage return is part of one.
    const host::Script s = host::load_script(write("0 joy 1 connect\r\n4 off"));
    ASSERT_EQ(s.actions.size(), 2u);
    EXPECT_EQ(s.actions[1].kind, host::Action::Kind::off);
}

}  // namespace
