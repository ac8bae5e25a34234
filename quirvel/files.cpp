// Host file access for the search and the loaders.
#include "quirvel.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quirvel {

namespace {

// Opens path one component at a time, for names the kernel refuses whole.
int open_by_components(const std::string& path, int flags) {
    int dir = path.starts_with('/') ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
    if (dir == -1) return -1;
    size_t pos = path.find_first_not_of('/');
    int fd = -1;
    while (pos != std::string::npos) {
        size_t end = path.find('/', pos);
        std::string part = path.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        size_t next = end == std::string::npos ? end : path.find_first_not_of('/', end);
        bool last = next == std::string::npos;
        int sub = openat(dir, part.c_str(), last ? flags | O_CLOEXEC : O_PATH | O_DIRECTORY | O_CLOEXEC);
        int saved = errno;
        if (dir != AT_FDCWD) close(dir);
        if (sub == -1) {
            errno = saved;
            return -1;
        }
        if (last) {
            fd = sub;
            break;
        }
        dir = sub;
        pos = next;
    }
    if (fd == -1 && dir != AT_FDCWD && pos == std::string::npos) fd = dir;  // the path was "/" alone
    return fd;
}

}  // namespace

int my_open(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd == -1 && errno == ENAMETOOLONG) fd = open_by_components(path, flags);
    return fd;
}

uint64_t read_at(int fd, uint8_t* buf, uint64_t count, uint64_t offset) {
    uint64_t done = 0;
    while (done < count) {
        size_t piece = static_cast<size_t>(smallest_of(count - done, 1u << 30));
        ssize_t got = pread(fd, buf + done, piece, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
    }
    return done;
}

}  // namespace quirvel
