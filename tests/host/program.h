// Whole-program runs of build/bin/vosk: each test gets a temporary
// directory with a drive C: tree of its own; a run is headless, in virtual
// time, with a report, and ends at a frame limit at the latest.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "png_reader.h"
#include "support/temp_dir.h"

namespace host_test {

struct VoskRun {
    int status = -1;
    std::string out, err;
    nlohmann::json report;  // null when none was written
};

// Starts `argv` with stdout and stderr sent to files, in this process's
// environment with the `env` entries ("NAME=value") put in, and waits for
// its status (128 + the signal when a signal ended it).
int spawn(const std::vector<std::string>& argv, const std::string& out_file, const std::string& err_file,
          const std::vector<std::string>& env = {});
// The same without waiting: the process id, or -1. SIGINT, SIGTERM and
// SIGHUP are at their defaults in the child.
int start(const std::vector<std::string>& argv, const std::string& out_file, const std::string& err_file,
          const std::vector<std::string>& env = {}, const std::string& cwd = "");
// Waits for `pid`: its status as spawn() gives it, or -1 after `seconds`
// (the process is then killed).
int wait_for(int pid, double seconds);

// A text screen (9 x 16 cells) read back through the font ROM, one string
// a row with trailing blanks cut; '?' for a cell that is no glyph of
// codes 32 to 126.
std::vector<std::string> read_text_screen(const Indexed& img);

// A standard stream of a child: a file opened on it, a descriptor of this
// process, or none at all.
struct Stdio {
    enum class Kind { file, descriptor, closed } kind = Kind::file;
    std::string path;
    int fd = -1;
    static Stdio file(std::string p) { return {Kind::file, std::move(p), -1}; }
    static Stdio descriptor(int d) { return {Kind::descriptor, {}, d}; }
    static Stdio closed() { return {Kind::closed, {}, -1}; }
};

struct Child {
    int status = -1;      // exit status, or 128 + the signal
    long max_rss_kb = 0;  // the most memory it held
};

Child spawn_child(const std::vector<std::string>& argv, const Stdio& in, const Stdio& out, const Stdio& err,
                  const std::vector<std::string>& env = {});

std::string read_text(const std::filesystem::path& p);

// The test picture of these tests: no pixel of colour 0, 20 or 100.
uint8_t texel(int x, int y);
std::vector<uint8_t> picture();

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path dir() const { return dir_; }
    std::filesystem::path drive() const { return dir_ / "c"; }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // datas\testmap.bpp on drive C:.
    void write_picture(const std::vector<uint8_t>& bytes);

    // Runs vosk headless on drive C: with `script` (written to a file) and
    // `args`; adds --report and a frame limit unless args has one.
    VoskRun run(const std::string& script, std::vector<std::string> args = {});

private:
    test_support::TempDir tmp_{"vosk-test"};
    const std::filesystem::path& dir_ = tmp_.path();
    int runs_ = 0;
};

}  // namespace host_test
