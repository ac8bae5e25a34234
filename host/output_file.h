// The one way the launcher writes a file (reports, screenshots, recorded
// scripts, traces). What PATH names decides how:
// - a regular file, or a symbolic link to one (resolved by the kernel, so
//   the link stays and its target is replaced), or a name not there yet: the
//   data goes to a temporary file beside the target, which is renamed over it
//   at commit, keeping the target's mode (and owner, where allowed). A reader
//   sees the old file or the new one, never half of one. Where the directory
//   takes no new file, a target that may be written is rewritten in place.
// - anything else (a character or block device, a FIFO with a reader, a
//   terminal) is opened and written in place, never replaced; so is the
//   file that standard output or error goes to, after what they hold.
// A FIFO without a reader, a symbolic link loop, a directory and every
// failed write, flush or close are errors: std::runtime_error("PATH: reason").
//
// Every temporary's name is entered in a fixed table in static storage
// before the file is made, and leaves it once the file is renamed or
// removed, so that a signal handler ending the process at once can remove
// them all (remove_temporaries()); so is a file made where a dangling link
// leads, from when its name is known until the data is all written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct stat;

namespace host {

class OutputFile {
public:
    explicit OutputFile(std::string path);  // opens (throws on failure)
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    void write(const void* data, size_t n);  // throws
    void commit();                           // flush, close, rename into place; throws
    ~OutputFile();                           // drops the temporary if not committed

    const std::string& path() const { return path_; }

private:
    [[noreturn]] void fail(const std::string& reason);
    [[noreturn]] void fail_errno(int err);
    void flush();
    void put(const uint8_t* data, size_t n);
    void open_existing();
    void release();
    static void forget(int& slot);
    bool make_temporary(const std::string& target, const struct stat* like);

    std::string path_;               // as given
    std::string target_;             // the file that ends up holding the data
    std::string temporary_;          // beside target_, renamed over it at commit; empty: in place
    int slot_ = -1;                  // temporary_'s entry in the table of temporaries
    int target_slot_ = -1;           // a target made through a dangling link, there until commit
    int fd_ = -1;                    // where the data goes
    int target_fd_ = -1;             // the target opened for writing (a regular file)
    bool regular_in_place_ = false;  // a regular file rewritten in place: cut at commit
    bool created_target_ = false;    // made through a dangling link: removed on failure
    bool new_name_ = false;          // target_ did not exist: rename without replacing
    bool done_ = false;
    uint64_t written_ = 0;
    std::vector<uint8_t> buffer_;
};

// Writes `size` bytes as OutputFile does, whole or not at all where the
// target allows it. Throws std::runtime_error("PATH: reason").
void write_output_file(const std::string& path, const void* data, size_t size);

// Removes every temporary an OutputFile of this process has made or is
// making, and makes any later one remove itself at once: for a signal
// handler that ends the process (async-signal-safe; returns once files
// being made meanwhile are accounted for, 200 ms at most).
void remove_temporaries() noexcept;

}  // namespace host
