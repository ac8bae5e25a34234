// Orders the patch indices by use and writes CUSTOM.INI.
//
// The file is written beside the old one under a temporary name and renamed
// over it only when it is complete, so a failed run never costs the old
// file. A symlink is followed and its target replaced; a target that is not
// a regular file (a device, say) is written in place.
#include "quirvel.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quirvel {

void sort_patches() {
    // This exchange sort fixes the order of equal counts; keep it as it is.
    for (int i = 0; i < NUM_PATCHES; ++i)
        for (int j = i; j < NUM_PATCHES; ++j)
            if (patch_count[patch_order[i]] < patch_count[patch_order[j]]) std::swap(patch_order[i], patch_order[j]);
}

namespace {

std::string ini_text() {
    std::string text = "O 256 8 22\r\nO 512 8 22\r\nO 768 8 44\r\nO 1024 8 44\r\n\r\n";
    for (uint32_t prog : patch_order) {
        if (patch_count[prog] == 0) continue;
        char line[128];
        unsigned o_prog = prog & 0x7F;
        char inst_type = prog < 0x80 ? 'M' : 'P';
        std::snprintf(line, sizeof line, "%c%u %u %u %u %u ;counted %llu occurances\r\n", inst_type, o_prog, o_prog,
                      o_prog, o_prog, o_prog, static_cast<unsigned long long>(patch_count[prog]));
        text += line;
    }
    return text;
}

// Follows a chain of symlinks to the name that is finally written.
bool resolve_target(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string link(static_cast<size_t>(st.st_size) + 1, '\0');
        ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size()) return false;
        link.resize(static_cast<size_t>(n));
        if (link.starts_with('/')) path = link;
        else path = path.substr(0, path.rfind('/') + 1) + link;
    }
    return false;  // a loop
}

bool write_all(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

enum ini_result { INI_WRITTEN, INI_OPEN_FAILED, INI_WRITE_FAILED };

ini_result write_ini(const char* file_name, const std::string& text) {
    std::string target = file_name;
    if (!resolve_target(target)) return INI_OPEN_FAILED;
    struct stat st;
    bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return INI_OPEN_FAILED;
    if (exists && !S_ISREG(st.st_mode)) {
        // Without waiting: a FIFO that no one reads cannot take the file.
        int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd == -1 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == -1) {
            if (fd != -1) close(fd);
            return INI_OPEN_FAILED;
        }
        bool ok = write_all(fd, text);
        return close(fd) == 0 && ok ? INI_WRITTEN : INI_WRITE_FAILED;
    }
    // A read-only file stays untouched, also for a user whom the system
    // would let write it.
    if (exists && (access(target.c_str(), W_OK) != 0 || !(st.st_mode & S_IWUSR))) return INI_OPEN_FAILED;

    std::string dir = target.substr(0, target.rfind('/') + 1);
    std::string base = target.substr(dir.size());
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd == -1 && attempt < 100; ++attempt) {
        temp = dir + "." + base + "." + std::to_string(getpid()) + "." + std::to_string(attempt);
        // A run stopped from now on leaves no part of a file.
        fd = create_removable(temp.c_str(), 0666);
        if (fd == -1 && errno != EEXIST) break;
    }
    if (fd == -1) return INI_OPEN_FAILED;
    bool ok = write_all(fd, text);
    if (ok && exists) ok = fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    remove_on_signal(nullptr);
    return ok ? INI_WRITTEN : INI_WRITE_FAILED;
}

}  // namespace

int create_ini(const char* file_name) {
    int patches_counted = 0;
    for (uint64_t count : patch_count) patches_counted += count != 0;
    print_msg("Total of %i patches used\n", patches_counted);
    print_msg("Creating %s\n", file_name);
    switch (write_ini(file_name, ini_text())) {
    case INI_WRITTEN: return 0;
    case INI_OPEN_FAILED: print_msg("ERROR: Can't open output file %s\n\n", file_name); return 1;
    case INI_WRITE_FAILED: break;
    }
    print_msg("ERROR: Can't write output file %s\n\n", file_name);
    return 1;
}

}  // namespace quirvel
