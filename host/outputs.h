// The check, before the machine starts, that no output of a run replaces
// one of its inputs (the script, drive C:'s files) or another output.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "script.h"

namespace host {

// A file a run reads or writes: what the messages call it, and its path
// (or, with fd >= 0, the open file: standard input).
struct RunFile {
    std::string role;  // "--report out.json"
    std::string path;
    bool output = false;
    int fd = -1;
};

// The inputs and outputs of a run: the script, the files of drive C:'s
// datas folder, --report, --record, --trace, --screenshot,
// --end-screenshot and the script's screenshots.
std::vector<RunFile> run_files(const Options& o, const Script& script);

// Throws OptionError naming both files when an output is the same file as
// an input or another output: the same device and inode where the file
// exists, else the same path once symbolic links and dot components are
// resolved. Outputs written in place, never replaced (devices, FIFOs, the
// files standard output and error go to), are left out.
void check_outputs(const std::vector<RunFile>& files);

}  // namespace host
