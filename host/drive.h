// What the program reads of drive C:: the files of its datas folder (the
// test picture and whatever lies beside it), for the check that no output
// replaces one of them and for the hash a recording keeps of them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace host {

// The regular files under drive C:'s datas folder (its name in any case of
// its letters), sorted by path; at most kMaxDriveFiles of them.
constexpr size_t kMaxDriveFiles = 4096;
std::vector<std::filesystem::path> drive_files(const std::filesystem::path& drive_c);

// A 64-bit FNV-1a hash, as 16 hex digits, of those files' paths below
// drive C:, sizes and contents (the contents of the first 256 MiB in all;
// of files after that, the paths and sizes alone).
std::string drive_hash(const std::filesystem::path& drive_c);

}  // namespace host
