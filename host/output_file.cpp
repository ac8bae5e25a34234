#include "output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <time.h>

namespace host {
namespace {

constexpr size_t kBufferSize = 64 * 1024;
// Room left in a file name for the temporary's dot and suffix.
constexpr size_t kTemporaryStem = 200;

std::string reason_of(int err) { return std::error_code(err, std::generic_category()).message(); }

// Failures of making the temporary after which the target itself, already
// open for writing, is rewritten in place: the directory takes no new file
// (permissions, a pseudo file system). A full disk is not among them: the
// old file must survive that.
bool directory_takes_no_file(int err) {
    return err == EACCES || err == EPERM || err == EROFS || err == ENOENT || err == EINVAL || err == EOPNOTSUPP;
}

// The table of temporaries, in static storage for the signal handler that
// ends the process at once (it cannot reach the writers). A slot is free,
// being filled (its name not whole yet, nothing on disk under it) or armed
// (its name may be on disk). A writer arms its slot before making the file
// and checks `ending` once the file is made: when the process is ending it
// removes the file itself and waits for the end. `making` counts the writers
// between the two, for the handler to wait for.
namespace temporaries {
enum : int { kFree, kFilling, kArmed };
struct Slot {
    std::atomic<int> state{kFree};
    char name[PATH_MAX];
};
constexpr int kSlots = 32;
Slot slots[kSlots];
std::atomic<bool> ending{false};
std::atomic<int> making{0};

int claim() {
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (slots[i].state.compare_exchange_strong(expected, kFilling)) return i;
    }
    return -1;
}

void arm(int slot, const std::string& name) {
    slots[slot].state.store(kFilling);
    std::memcpy(slots[slot].name, name.c_str(), name.size() + 1);
    slots[slot].state.store(kArmed);
}

void sweep() {
    for (Slot& s : slots)
        if (s.state.load() == kArmed) ::unlink(s.name);
}

[[noreturn]] void wait_for_the_end() {
    for (;;) ::pause();
}

// A step after which a name on disk and its slot must agree: making a
// temporary under its armed slot, making a file through a dangling link and
// arming its slot, or renaming the temporary over the target and letting
// the target's slot go. The stop signals wait on this thread meanwhile, and
// a handler on another thread waits for `making` before its last sweep, so
// the second Ctrl+C finds each step done or not begun.
class Step {
public:
    Step() {
        sigset_t stops;
        sigemptyset(&stops);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
        pthread_sigmask(SIG_BLOCK, &stops, &old_);
        making.fetch_add(1);
    }
    ~Step() {
        making.fetch_sub(1);
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

private:
    sigset_t old_;
};

}  // namespace temporaries

}  // namespace

void remove_temporaries() noexcept {
    using namespace temporaries;
    ending.store(true);
    sweep();
    // A writer between arming its slot and its check may have made its file
    // after the sweep; each one either removes it itself or is swept again.
    const timespec tick{0, 1000000};
    for (int i = 0; i < 200 && making.load() > 0; ++i) ::nanosleep(&tick, nullptr);
    sweep();
}

void OutputFile::forget(int& slot) {
    if (slot >= 0) temporaries::slots[slot].state.store(temporaries::kFree);
    slot = -1;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    if (path_.empty()) throw std::runtime_error("no file name given");
    try {
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0) {
            open_existing();
        } else {
            if (errno != ENOENT) fail_errno(errno);
            target_ = path_;
            new_name_ = true;
            if (!make_temporary(target_, nullptr)) fail_errno(errno);
        }
    } catch (...) {
        release();
        throw;
    }
}

// The name is there: a file, a device, a FIFO, a directory, or a symbolic
// link to any of them or to nothing. The kernel follows the links (with its
// rules for links in shared directories); O_NONBLOCK keeps a FIFO without a
// reader or a modem line from holding the open.
void OutputFile::open_existing() {
    struct stat link {};
    const bool is_link = ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    std::optional<temporaries::Step> step;
    int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT && is_link) {
            // A link to a name not there yet: the file is made where the
            // link leads, then replaced like any other. Until its slot holds
            // its name, a stop must wait.
            step.emplace();
            fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd < 0) fail_errno(errno);
            created_target_ = true;
        } else if (err == ENXIO) {
            struct stat st {};
            if (::stat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) fail("a socket, not a file");
            fail("a FIFO that no process is reading");
        } else if (err == ELOOP && is_link) {
            fail("symbolic links that loop");
        } else {
            fail_errno(err);
        }
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fail_errno(err);
    }
    if (!S_ISREG(st.st_mode)) {
        // A device, a FIFO, a terminal: written where it is, never replaced.
        fd_ = fd;
        target_ = path_;
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) fail_errno(errno);
        return;
    }
    // The file this process's standard output or error goes to (as with
    // /dev/stdout and a shell's "> file"): written through that stream,
    // after what is there, so that neither loses the other.
    for (const int standard : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat out {};
        if (::fstat(standard, &out) != 0 || out.st_dev != st.st_dev || out.st_ino != st.st_ino) continue;
        ::close(fd);
        std::fflush(standard == STDOUT_FILENO ? stdout : stderr);
        fd_ = ::fcntl(standard, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0) fail_errno(errno);
        target_ = path_;
        return;
    }
    target_fd_ = fd;
    target_ = path_;
    if (is_link) {
        char* real = ::realpath(path_.c_str(), nullptr);
        if (!real) fail_errno(errno);
        target_ = real;
        std::free(real);
        struct stat now {};
        if (::stat(target_.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
            fail("changed while it was being opened");
        if (created_target_) {
            if ((target_slot_ = temporaries::claim()) < 0) fail("too many files are being written at once");
            temporaries::arm(target_slot_, target_);
            // A stop that came before the slot was armed may have swept
            // already: the file goes now.
            if (temporaries::ending.load()) {
                ::unlink(target_.c_str());
                temporaries::wait_for_the_end();
            }
            step.reset();
        }
    }
    if (make_temporary(target_, &st)) return;
    const int err = errno;
    if (!directory_takes_no_file(err)) fail("cannot make a temporary file beside " + target_ + ": " + reason_of(err));
    fd_ = target_fd_;
    target_fd_ = -1;
    regular_in_place_ = true;
}

// Makes the temporary in the target's directory, with the mode (and owner)
// of `like`, or the mode a new file gets when there is none. False with
// errno set when the directory takes no new file.
bool OutputFile::make_temporary(const std::string& target, const struct stat* like) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string stem = dir + "." + base.substr(0, kTemporaryStem) + "." + std::to_string(::getpid()) + "-";
    for (int n = 0; n < 1000; ++n) {
        const std::string name = stem + std::to_string(n) + ".tmp";
        if (name.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (slot_ < 0 && (slot_ = temporaries::claim()) < 0) {
            errno = EMFILE;  // more files being written at once than the table holds
            return false;
        }
        temporaries::arm(slot_, name);
        int fd, err;
        {
            const temporaries::Step step;
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, like ? 0600 : 0666);
            err = errno;
            // A stop that swept before the file was made: it goes now.
            if (temporaries::ending.load()) {
                if (fd >= 0) ::unlink(name.c_str());
                temporaries::wait_for_the_end();
            }
        }
        if (fd < 0) {
            if (err == EEXIST) continue;
            forget(slot_);
            errno = err;
            return false;
        }
        temporary_ = name;
        fd_ = fd;
        if (like) {
            // Keep the owner where the user may (root); the mode always.
            if ((like->st_uid != ::geteuid() || like->st_gid != ::getegid()) &&
                ::fchown(fd, like->st_uid, like->st_gid) != 0) {
                // Not allowed: the new file is the user's own.
            }
            if (::fchmod(fd, like->st_mode & 07777) != 0) fail_errno(errno);
        }
        return true;
    }
    forget(slot_);
    errno = EEXIST;
    return false;
}

void OutputFile::write(const void* data, size_t n) {
    if (done_) throw std::logic_error(path_ + ": written after commit");
    const auto* p = static_cast<const uint8_t*>(data);
    if (buffer_.size() + n > kBufferSize) {
        flush();
        if (n >= kBufferSize) {
            put(p, n);
            return;
        }
    }
    if (buffer_.capacity() < kBufferSize) buffer_.reserve(kBufferSize);
    buffer_.insert(buffer_.end(), p, p + n);
}

void OutputFile::flush() {
    if (buffer_.empty()) return;
    put(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void OutputFile::put(const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail_errno(errno);
        }
        if (w == 0) fail("the device takes no more data");
        p += w;
        n -= size_t(w);
        written_ += uint64_t(w);
    }
}

void OutputFile::commit() {
    if (done_) return;
    flush();
    // Written in place, the file made through a dangling link holds the
    // data from here: it is no leftover. Otherwise it is one until the
    // temporary has replaced it.
    if (regular_in_place_) forget(target_slot_);
    if (regular_in_place_ && ::ftruncate(fd_, off_t(written_)) != 0) fail_errno(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail_errno(errno);
    if (!temporary_.empty()) {
        if (target_fd_ >= 0) ::close(target_fd_);
        target_fd_ = -1;
        const temporaries::Step step;
        int rc;
        if (new_name_) {
            // Something that appeared at the name meanwhile is not replaced,
            // unless it is a regular file.
            rc = ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
            if (rc != 0 && errno == EEXIST) {
                struct stat st {};
                if (::lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                    fail("appeared while it was being written, as something other than a file");
                rc = ::rename(temporary_.c_str(), target_.c_str());
            } else if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
                rc = ::rename(temporary_.c_str(), target_.c_str());
            }
        } else {
            // Only a regular file is ever replaced, whatever took its place.
            struct stat st {};
            if (::lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                fail("changed into something other than a file while it was being written");
            rc = ::rename(temporary_.c_str(), target_.c_str());
        }
        if (rc != 0) fail_errno(errno);
        temporary_.clear();
        forget(slot_);
        forget(target_slot_);
    }
    forget(target_slot_);
    done_ = true;
}

OutputFile::~OutputFile() { release(); }

void OutputFile::release() {
    if (fd_ >= 0) ::close(fd_);
    if (target_fd_ >= 0) ::close(target_fd_);
    fd_ = target_fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    forget(slot_);
    if (created_target_ && !done_) ::unlink(target_.c_str());
    created_target_ = false;
    forget(target_slot_);
}

void OutputFile::fail(const std::string& reason) { throw std::runtime_error(path_ + ": " + reason); }

void OutputFile::fail_errno(int err) { fail(reason_of(err)); }

void write_output_file(const std::string& path, const void* data, size_t size) {
    OutputFile f(path);
    f.write(data, size);
    f.commit();
}

}  // namespace host
