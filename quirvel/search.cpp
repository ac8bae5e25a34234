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

namespace {

// Per depth: the subdirectories of that level's directory, in name order.
std::vector<std::vector<std::string>> dir_lists;

inline char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Wildcard match with one point of return for the last '*': linear in
// practice, quadratic at worst, never exponential.
bool glob_match(std::string_view pat, std::string_view name)
{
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
    while (p < pat.size() && pat[p] == '*')
        ++p;
    return p == pat.size();
}

// Reads dir: its matching regular files into ffblk and, when the walk needs
// them, its subdirectories into the listing of the current depth.
void search_dir(const std::string& dir)
{
    ffblk = find_t{};
    std::vector<std::string> subdirs;
    int fd = my_open(dir, O_RDONLY | O_DIRECTORY);
    DIR* d = fd == -1 ? nullptr : fdopendir(fd);
    if (!d && fd != -1)
        close(fd);
    if (d) {
        while (const dirent* e = readdir(d)) {
            std::string_view name = e->d_name;
            if (name.empty() || name[0] == '.')
                continue;
            unsigned char type = e->d_type;
            struct stat st;
            if (type == DT_UNKNOWN) {
                if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : 0;
            }
            if (type == DT_DIR) {
                if (do_subdirs)
                    subdirs.emplace_back(name);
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
        if (dir_lists.size() <= static_cast<size_t>(dir_depth))
            dir_lists.resize(dir_depth + 1);
        dir_lists[dir_depth] = std::move(subdirs);
    }
}

int take_match(std::string& f_name, uint64_t& f_size)
{
    if (ffblk.next >= ffblk.entries.size())
        return 1;
    const find_t::entry& e = ffblk.entries[ffblk.next++];
    f_name = curr_dir + e.name;
    f_size = e.size;
    none_left = 0;
    return 0;
}

// Searches the walk's directories until one holds a match.
int find_in_walk(std::string& f_name, uint64_t& f_size)
{
    for (;;) {
        if (my_findnext_dir())
            return 1;
        search_dir(curr_dir);
        if (take_match(f_name, f_size) == 0)
            return 0;
    }
}

}  // namespace

bool name_matches(std::string_view pattern, std::string_view name)
{
    if (name.empty() || name[0] == '.')
        return false;
    if (glob_match(pattern, name))
        return true;
    return pattern.ends_with(".*") && name.find('.') == std::string_view::npos &&
           glob_match(pattern.substr(0, pattern.size() - 2), name);
}

bool split_spec(std::string_view file_spec, std::string& dir, std::string& name)
{
    std::string spec(file_spec);
    std::replace(spec.begin(), spec.end(), '\\', '/');
    if (!spec.starts_with('/')) {
        char* cwd = getcwd(nullptr, 0);
        if (!cwd)
            return false;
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
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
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

void dir_backup(std::string& dir_name)
{
    size_t last = dir_name.find_last_of('/', dir_name.size() >= 2 ? dir_name.size() - 2 : 0);
    dir_name.resize(last + 1);
}

int my_findfirst(std::string_view file_spec, std::string& f_name, uint64_t& f_size)
{
    none_left = 1;
    no_dirs_left = 1;
    dir_depth = 0;
    dir_counts.assign(1, 0);
    dir_lists.clear();
    ffblk = find_t{};
    if (!split_spec(file_spec, full_path, f_spec))
        return 1;
    curr_dir = full_path;
    no_dirs_left = do_subdirs ? 0 : 1;
    search_dir(curr_dir);
    if (take_match(f_name, f_size) == 0)
        return 0;
    return do_subdirs ? find_in_walk(f_name, f_size) : 1;
}

int my_findnext(std::string& f_name, uint64_t& f_size)
{
    if (none_left)
        return 1;
    none_left = 1;
    if (take_match(f_name, f_size) == 0)
        return 0;
    return do_subdirs ? find_in_walk(f_name, f_size) : 1;
}

int my_findnext_dir()
{
    if (no_dirs_left)
        return 1;
    no_dirs_left = 1;  // any early return leaves the walk finished
    for (;;) {
        std::vector<std::string>& list = dir_lists[dir_depth];
        uint64_t& taken = dir_counts[dir_depth];
        if (taken < list.size()) {
            const std::string& name = list[taken++];
            curr_dir += name;
            curr_dir += '/';
            ++dir_depth;
            if (dir_counts.size() <= static_cast<size_t>(dir_depth))
                dir_counts.resize(dir_depth + 1);
            dir_counts[dir_depth] = 0;
            no_dirs_left = 0;
            return 0;
        }
        if (dir_depth == 0)
            return 1;
        list.clear();
        list.shrink_to_fit();
        --dir_depth;
        dir_backup(curr_dir);
    }
}

}  // namespace quirvel
