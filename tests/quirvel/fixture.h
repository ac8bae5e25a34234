// Shared helpers of the quirvel tests: temporary trees, files, captured
// messages, runs of the program, and the byte builder.
#pragma once

#include "midibuild.h"
#include "quirvel.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <map>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <string>
#include <vector>

using midibuild::bytes;
using midibuild::cat;
using midibuild::str;

// A temporary directory, removed with everything in it.
struct temp_dir {
    test_support::TempDir dir{"quirvel-test"};
    std::string path = dir.str();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const bytes& data);
void write_file(const std::string& path, const std::string& text);
void make_dir(const std::string& path);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// A copy of data in a heap block of exactly its size, so that the address
// sanitizer sees any read beyond it.
struct exact_bytes {
    std::unique_ptr<uint8_t[]> data;
    uint64_t size;
    explicit exact_bytes(const bytes& b);
    const uint8_t* get() const { return data.get(); }
};

// Redirects the program's messages for the life of the object.
struct captured_output {
    char* buf = nullptr;
    size_t size = 0;
    FILE* stream;
    FILE* saved;
    captured_output();
    ~captured_output();
    std::string text();
};

// Base of the tests that drive the procedures: fresh counters and captured
// messages for every test.
class quirvel_test : public ::testing::Test {
protected:
    void SetUp() override { quirvel::init_vars(); }
    captured_output out;
};

struct run_result {
    int status;
    std::string out;
};
// Runs build/bin/quirvel in cwd; fsize_limit > 0 caps the size of files it
// may write.
run_result run_quirvel(const std::string& cwd, const std::vector<std::string>& args, long fsize_limit = 0);

// How a child run's standard output is set up.
enum class out_to { PIPE, FILE, CLOSED, DEV_FULL };

struct child_run {
    int status = -1;  // exit status, or -1 when killed
    int signal = 0;
    std::string out;
    std::string err;
};

struct run_options {
    std::optional<std::string> jobs;  // QUIRVEL_JOBS, unset for none
    std::string piece;                // QUIRVEL_SCAN_PIECE, empty for none
    out_to out = out_to::PIPE;
    std::string out_file;  // for out_to::FILE
    // Sent once the output file has grown past 0 bytes (out_to::FILE).
    int stop_signal = 0;
    // Standard error on a terminal, whose output is kept in err; standard
    // output is read only after this long, so the child waits for it.
    bool err_terminal = false;
    int hold_ms = 0;
    // A limit the child takes (RLIMIT_..., -1 for none) and a user it runs
    // as (-1: this one); exit status 126 when it cannot take either, or
    // cannot start for want of resources.
    int limit_resource = -1;
    rlim_t limit_value = 0;
    int uid = -1;
    // The address sanitizer's leak check at the end needs a thread of its
    // own, which a task limit may refuse.
    bool leak_check = true;
};

run_options with_jobs(const std::string& jobs);

// Runs build/bin/quirvel in cwd with a bare environment and both outputs
// kept.
child_run run_child(const std::string& cwd, const std::vector<std::string>& args, const run_options& o = {});

// All that can be read from fd.
std::string read_fd(int fd);

// n bytes of noise.
bytes noise(midibuild::rng& r, size_t n);

// The banner that starts every run.
extern const std::string banner;
extern const std::string usage;

// Patch counts read back from a CUSTOM.INI text: patch index -> count.
std::map<int, uint64_t> parse_ini(const std::string& text);

// Standard MIDI File of one track.
bytes one_track(const bytes& events);
