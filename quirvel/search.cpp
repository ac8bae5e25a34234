// The file search: one file specification becomes the sequence of its matching
// files, with -S through every directory below, depth first.
//
// A file specification is a path whose last component may hold '*' and '?';
// '/' and '\' both separate directories. Names are taken in byte-wise
// order. Hidden names (a leading '.') never match and hidden directories
// are not entered; only regular files (also through a symlink) match and
// only real directories are entered. A directory that cannot be read is
// empty. Each directory is read once, when its files are searched; the
// walk keeps that listing's subdirectories for its way back.
//
// Directories are opened relative to their parent, and files relative to
// their directory, so a walk of any depth costs one open per directory. The
// walk keeps the descriptors of the last levels it went down; further up it
// climbs by "..", checked to be the directory it came from (else it opens
// that directory by its name, a part at a time).
#include "quirvel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quirvel {

find_t ffblk;
std::string f_spec;
std::string full_path;
std::string curr_dir;
std::vector<uint64_t> dir_counts;
int dir_depth = 0;
int no_dirs_left = 1;
int none_left = 1;

dir_handle::~dir_handle() {
    if (fd != -1) close(fd);
}

namespace {

// The levels whose descriptors the walk keeps while it is deeper down.
constexpr int KEPT_LEVELS = 32;

// Per depth of the walk: that level's directory and its subdirectories, in
// name order.
struct level {
    std::shared_ptr<dir_handle> dir;  // null once given up (see KEPT_LEVELS)
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<std::string> subdirs;
};
std::vector<level> levels;

inline char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Wildcard match with one point of return for the last '*': linear in
// practice, quadratic at worst, never exponential.
bool glob_match(std::string_view pat, std::string_view name) {
    size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pat.size() && pat[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pat.size() && (pat[p] == '?' || fold(pat[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

// Reads the directory of the current depth (fd, -1 when it could not be
// opened, which makes it empty): its matching regular files into ffblk and,
// when the walk needs them, its subdirectories into its level.
void search_dir(int fd) {
    ffblk = find_t{};
    ffblk.dir = std::make_shared<dir_handle>(fd);
    std::vector<std::string> subdirs;
    struct stat self {};
    int listing = fd == -1 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* d = listing == -1 ? nullptr : fdopendir(listing);
    if (!d && listing != -1) close(listing);
    if (fd != -1) fstat(fd, &self);
    if (d) {
        while (const dirent* e = readdir(d)) {
            std::string_view name = e->d_name;
            if (name.empty() || name[0] == '.') continue;
            unsigned char type = e->d_type;
            struct stat st;
            if (type == DT_UNKNOWN) {
                if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : 0;
            }
            if (type == DT_DIR) {
                if (do_subdirs) subdirs.emplace_back(name);
            } else if ((type == DT_REG || type == DT_LNK) && name_matches(f_spec, name)) {
                if (fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
                    ffblk.entries.push_back({std::string(name), static_cast<uint64_t>(st.st_size)});
            }
        }
        closedir(d);
    }
    std::sort(ffblk.entries.begin(), ffblk.entries.end(),
              [](const find_t::entry& a, const find_t::entry& b) { return a.name < b.name; });
    std::sort(subdirs.begin(), subdirs.end());
    if (do_subdirs) {
        if (levels.size() <= static_cast<size_t>(dir_depth)) levels.resize(dir_depth + 1);
        levels[dir_depth] = level{ffblk.dir, self.st_dev, self.st_ino, std::move(subdirs)};
        if (dir_depth >= KEPT_LEVELS) levels[dir_depth - KEPT_LEVELS].dir.reset();
    }
}

// The directory of the current depth again, on the way back up from below.
int reopen_level(int below) {
    level& l = levels[dir_depth];
    if (l.dir) return l.dir->fd;
    struct stat st;
    int fd = below == -1 ? -1 : openat(below, "..", DIR_FLAGS);
    if (fd != -1 && (fstat(fd, &st) != 0 || st.st_dev != l.dev || st.st_ino != l.ino)) {
        close(fd);
        fd = -1;
    }
    if (fd == -1) fd = my_open(curr_dir, DIR_FLAGS);
    l.dir = std::make_shared<dir_handle>(fd);
    return fd;
}

int take_match(std::string& f_name, uint64_t& f_size) {
    if (ffblk.next >= ffblk.entries.size()) return 1;
    const find_t::entry& e = ffblk.entries[ffblk.next++];
    f_name = curr_dir + e.name;
    f_size = e.size;
    none_left = 0;
    return 0;
}

// Searches the walk's directories until one holds a match.
int find_in_walk(std::string& f_name, uint64_t& f_size) {
    for (;;) {
        if (my_findnext_dir()) return 1;
        // my_findnext_dir has entered a new directory below the level before.
        const level& parent = levels[dir_depth - 1];
        const std::string& name = parent.subdirs[dir_counts[dir_depth - 1] - 1];
        int parent_fd = parent.dir ? parent.dir->fd : -1;
        search_dir(parent_fd == -1 ? -1 : openat(parent_fd, name.c_str(), DIR_FLAGS | O_NOFOLLOW));
        if (take_match(f_name, f_size) == 0) return 0;
    }
}

}  // namespace

bool name_matches(std::string_view pattern, std::string_view name) {
    if (name.empty() || name[0] == '.') return false;
    if (glob_match(pattern, name)) return true;
    return pattern.ends_with(".*") && name.find('.') == std::string_view::npos &&
           glob_match(pattern.substr(0, pattern.size() - 2), name);
}

bool split_spec(std::string_view file_spec, std::string& dir, std::string& name) {
    std::string spec(file_spec);
    std::replace(spec.begin(), spec.end(), '\\', '/');
    if (!spec.starts_with('/')) {
        char* cwd = getcwd(nullptr, 0);
        if (!cwd) return false;
        spec = std::string(cwd) + "/" + spec;
        std::free(cwd);
    }
    size_t slash = spec.rfind('/');
    name = spec.substr(slash + 1);
    // Normalise the directory part: no empty, "." or ".." components.
    std::vector<std::string_view> parts;
    std::string_view rest(spec.data(), slash);
    while (!rest.empty()) {
        size_t cut = rest.find('/');
        std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    dir.assign(1, '/');
    for (std::string_view part : parts) {
        dir += part;
        dir += '/';
    }
    return true;
}

void dir_backup(std::string& dir_name) {
    size_t last = dir_name.find_last_of('/', dir_name.size() >= 2 ? dir_name.size() - 2 : 0);
    dir_name.resize(last + 1);
}

int my_findfirst(std::string_view file_spec, std::string& f_name, uint64_t& f_size) {
    none_left = 1;
    no_dirs_left = 1;
    dir_depth = 0;
    dir_counts.assign(1, 0);
    levels.clear();
    ffblk = find_t{};
    if (!split_spec(file_spec, full_path, f_spec)) return 1;
    curr_dir = full_path;
    no_dirs_left = do_subdirs ? 0 : 1;
    search_dir(my_open(curr_dir, DIR_FLAGS));
    if (take_match(f_name, f_size) == 0) return 0;
    return do_subdirs ? find_in_walk(f_name, f_size) : 1;
}

int my_findnext(std::string& f_name, uint64_t& f_size) {
    if (none_left) return 1;
    none_left = 1;
    if (take_match(f_name, f_size) == 0) return 0;
    return do_subdirs ? find_in_walk(f_name, f_size) : 1;
}

int my_findnext_dir() {
    if (no_dirs_left) return 1;
    no_dirs_left = 1;  // any early return leaves the walk finished
    int below = -1;    // the descriptor of the level just left
    std::shared_ptr<dir_handle> keep_below;
    for (;;) {
        level& l = levels[dir_depth];
        if (!l.dir && reopen_level(below) == -1) l.subdirs.clear();  // neither ".." nor the name leads back
        uint64_t& taken = dir_counts[dir_depth];
        if (taken < l.subdirs.size()) {
            const std::string& name = l.subdirs[taken++];
            curr_dir += name;
            curr_dir += '/';
            ++dir_depth;
            if (dir_counts.size() <= static_cast<size_t>(dir_depth)) dir_counts.resize(dir_depth + 1);
            dir_counts[dir_depth] = 0;
            no_dirs_left = 0;
            return 0;
        }
        if (dir_depth == 0) return 1;
        keep_below = std::move(l.dir);
        below = keep_below ? keep_below->fd : -1;
        l = level{};
        --dir_depth;
        dir_backup(curr_dir);
    }
}

}  // namespace quirvel
