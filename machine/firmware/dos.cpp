#include "machine/firmware/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "machine/core/clock.h"
#include "machine/ends.h"

namespace machine {

namespace fs = std::filesystem;

namespace {

constexpr int kFirstFileHandle = 5;  // 0-4: stdin, stdout, stderr, aux, prn
constexpr int kNulDevice = -2;       // File::fd of a handle open on NUL
constexpr int kMaxHandles = 255;     // the most FILES= can give
constexpr uint8_t kReadFault = 0x0B, kWriteFault = 0x0A;

// DOS compares names without regard to case; only ASCII letters fold.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

// Characters a DOS file name cannot hold.
bool valid_component(std::string_view c) {
    return std::none_of(c.begin(), c.end(),
                        [](char ch) { return uint8_t(ch) < 0x20 || std::strchr("\"*+,:;<=>?[]|", ch) != nullptr; });
}

// A name in the form the fault plan compares: upper case, '\' separators,
// without the drive and the leading separator.
std::string fold(std::string_view name) {
    if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
    std::string s;
    for (char c : name) s += c == '/' ? '\\' : upper(c);
    s.erase(0, s.find_first_not_of('\\'));
    return s;
}

bool fault_matches(const std::string& pattern, const std::string& name) {
    if (pattern == "*") return true;
    const std::string p = fold(pattern), n = fold(name);
    return p == n || p == n.substr(n.find_last_of('\\') + 1);
}

uint16_t dos_error(int err) {
    switch (err) {
    case ENOENT: return Dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return Dos::kPathNotFound;
    case EMFILE:
    case ENFILE: return Dos::kTooManyFiles;
    default: return Dos::kAccessDenied;
    }
}

Dos::Result ok(uint32_t value) { return {true, value, 0}; }
Dos::Result fail(uint16_t error) { return {false, 0, error}; }

}  // namespace

// Where a DOS name leads on the host: an error, or the host path and what
// is there now.
struct Dos::Lookup {
    uint16_t error = 0;
    fs::path path;
    bool exists = false;
    struct stat st {};
};

Dos::Dos(const Config& config, DosHooks& hooks)
    : root_(fs::absolute(config.drive_c.empty() ? "." : config.drive_c)),
      hooks_(hooks),
      files_(size_t(std::clamp(config.files_limit, 0, kMaxHandles))) {
    for (const Fault& f : config.faults) add_fault(f);
}

Dos::~Dos() {
    for (int h = 0; h < 3; ++h)
        if (held_cr_[h]) std::fputc('\r', h == 2 ? stderr : stdout);
    for (auto& f : files_)
        if (f) ::close(f->fd);
}

Time Dos::transfer_time(uint64_t bytes) { return Clock::micros(bytes * 1000000 / kBytesPerSecond); }

void Dos::pass(Time t) {
    const Time step = Clock::micros(kStepMicros);
    while (t > 0) {
        const Time now = std::min(t, step);
        hooks_.pass_time(now);
        t -= now;
    }
}

// Names are taken relative to the root of drive C: (its only directory the
// program can be in). Each component is matched without regard to case
// against the host directory: an exact match first, else the first matching
// entry in byte order, so the choice is the same on every run. '.' and '..'
// are folded in the text; '..' above the root is refused, so no DOS name
// reaches outside the host directory.
Dos::Lookup Dos::resolve(const char* name) const {
    Lookup r;
    std::string_view s = name ? name : "";
    if (s.size() >= 2 && s[1] == ':') {
        if (upper(s[0]) != 'C') {
            r.error = kPathNotFound;
            return r;
        }
        s.remove_prefix(2);
    }
    std::vector<std::string_view> parts;
    while (!s.empty()) {
        const size_t end = std::min(s.find_first_of("\\/"), s.size());
        const std::string_view c = s.substr(0, end);
        s.remove_prefix(std::min(end + 1, s.size()));
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (parts.empty()) {
                r.error = kPathNotFound;
                return r;
            }
            parts.pop_back();
            continue;
        }
        if (!valid_component(c)) {
            r.error = kPathNotFound;
            return r;
        }
        parts.push_back(c);
    }

    r.path = root_;
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        std::error_code ec;
        fs::path found = r.path / std::string(parts[i]);
        if (!fs::exists(found, ec)) {
            std::string best;
            for (fs::directory_iterator it(r.path, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string n = it->path().filename().string();
                if (same_name(n, parts[i]) && (best.empty() || n < best)) best = n;
            }
            if (!best.empty()) found = r.path / best;
        }
        r.path = found;
        r.exists = ::stat(r.path.c_str(), &r.st) == 0;
        // A directory on the way that the host does not let us search or
        // list: access denied, not a missing file.
        if (!r.exists && (errno == EACCES || ec == std::errc::permission_denied)) {
            r.error = kAccessDenied;
            return r;
        }
        if (!last && !(r.exists && S_ISDIR(r.st.st_mode))) {
            r.error = kPathNotFound;
            return r;
        }
    }
    if (parts.empty()) r.exists = ::stat(r.path.c_str(), &r.st) == 0;
    if (!r.exists && parts.empty()) r.error = kPathNotFound;  // drive C:'s directory itself is missing
    return r;
}

Dos::File* Dos::file(int handle) {
    if (handle < 0 || size_t(handle) >= files_.size() || !files_[size_t(handle)]) return nullptr;
    return &*files_[size_t(handle)];
}

int Dos::free_handle() const {
    for (size_t h = kFirstFileHandle; h < files_.size(); ++h)
        if (!files_[h]) return int(h);
    return -1;
}

Dos::Result Dos::add_file(int fd, std::string name, uint8_t access, int handle) {
    files_[size_t(handle)] = File{fd, std::move(name), access, 0};
    return ok(uint32_t(handle));
}

namespace {

bool is_device(int handle) { return handle >= 0 && handle < kFirstFileHandle; }

// DOS's null device answers to NUL in every directory, with any extension.
bool names_nul(const char* name) {
    std::string_view n(name);
    if (const size_t cut = n.find_last_of("\\/:"); cut != std::string_view::npos) n.remove_prefix(cut + 1);
    n = n.substr(0, n.find('.'));
    return n.size() == 3 && std::toupper(uint8_t(n[0])) == 'N' && std::toupper(uint8_t(n[1])) == 'U' &&
           std::toupper(uint8_t(n[2])) == 'L';
}

// A transfer needs a buffer; a null one is a fault of the program.
void check_buffer(const void* buf, uint32_t len, const char* call, int handle) {
    if (len > 0 && !buf)
        throw MachineHalt(std::string("DOS ") + call + ": null buffer for " + std::to_string(len) + " bytes, handle " +
                          std::to_string(handle));
}

// A read-only file in DOS terms: nobody may write it (root included).
bool read_only(const struct stat& st) { return (st.st_mode & 0222) == 0; }

}  // namespace

Dos::Result Dos::open(const char* name, uint8_t access) {
    begin_call();
    const uint8_t mode = access & 7;  // bits 4-7: sharing and inheritance, not modelled
    if (mode > 2) return fail(kBadAccess);
    const int handle = free_handle();
    if (handle < 0) return fail(kTooManyFiles);
    if (!name || !*name) return fail(kFileNotFound);
    const Lookup l = resolve(name);
    if (l.error) return fail(l.error);
    if (names_nul(name))  // in a directory that exists
        return add_file(kNulDevice, name, mode, handle);
    if (!l.exists) return fail(kFileNotFound);
    if (!S_ISREG(l.st.st_mode) || (mode != 0 && read_only(l.st))) return fail(kAccessDenied);
    static constexpr int flags[3] = {O_RDONLY, O_WRONLY, O_RDWR};
    const int fd = ::open(l.path.c_str(), flags[mode] | O_CLOEXEC);
    if (fd < 0) return fail(dos_error(errno));
    return add_file(fd, name, mode, handle);
}

Dos::Result Dos::create(const char* name) {
    begin_call();
    const int handle = free_handle();
    if (handle < 0) return fail(kTooManyFiles);
    if (!name || !*name) return fail(kPathNotFound);
    const Lookup l = resolve(name);
    if (l.error) return fail(l.error);
    if (names_nul(name))  // in a directory that exists
        return add_file(kNulDevice, name, 2, handle);
    if (l.exists && (!S_ISREG(l.st.st_mode) || read_only(l.st))) return fail(kAccessDenied);
    // A new file is made here and nowhere else: O_EXCL does not follow a
    // dangling symbolic link out of the directory.
    const int fd = ::open(l.path.c_str(), O_RDWR | O_CLOEXEC | (l.exists ? O_TRUNC : O_CREAT | O_EXCL), 0666);
    if (fd < 0) return fail(dos_error(errno));
    return add_file(fd, name, 2, handle);
}

Dos::Result Dos::close(int handle) {
    begin_call();
    if (is_device(handle)) return ok(0);  // the standard devices stay open
    File* f = file(handle);
    if (!f) return fail(kBadHandle);
    if (f->fd != kNulDevice) ::close(f->fd);
    files_[size_t(handle)].reset();
    return ok(0);
}

// The standard handles are character devices: console output lands on the
// screen and is mirrored to the host's standard output (errors to its
// standard error), aux and prn take everything and have nothing to read;
// reading the console gives nothing (the program reads keys through the
// BIOS).
Dos::Result Dos::device_io(int handle, const uint8_t* out, uint32_t len) {
    if (handle <= 2 && len > 0) {
        mirror(handle, out, len);
        hooks_.console_output(out, len);
    }
    return ok(len);
}

// A DOS line end (carriage return, line feed) reaches the host as a line
// feed; a carriage return at the end of a write waits for the next one.
void Dos::mirror(int handle, const uint8_t* out, uint32_t len) {
    std::FILE* stream = handle == 2 ? stderr : stdout;
    bool& held = held_cr_[handle];
    std::string text;
    text.reserve(len);
    for (uint32_t i = 0; i < len; ++i) {
        const char c = char(out[i]);
        if (held && c != '\n') text += '\r';
        held = c == '\r';
        if (!held) text += c;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void Dos::begin_call() {
    hooks_.check_break();
    pass(Clock::micros(kCallMicros));
}

// Raises int 24h and turns the answer into what the call does next. Retry
// costs the drive another attempt; an answer outside 0-3 counts as fail.
Dos::Outcome Dos::critical(uint8_t code, bool to_protected_mode) {
    switch (hooks_.critical_error(code, to_protected_mode)) {
    case 0: return Outcome::ignore;
    case 1: pass(Clock::micros(kCallMicros)); return Outcome::go_on;
    case 2: throw ProgramExit{kAbortStatus};
    default: return Outcome::fail;
    }
}

// Runs the fault plan for one attempt: the first fault that matches and
// still has attempts left raises the critical error. A retry answer makes a
// new attempt, which consults the plan again.
Dos::Outcome Dos::planned_faults(FaultOp op, const File& f) {
    for (;;) {
        auto hit = std::find_if(plan_.begin(), plan_.end(), [&](const PlannedFault& p) {
            return p.fault.op == op && p.left != 0 && fault_matches(p.fault.name, f.name);
        });
        if (hit == plan_.end()) return Outcome::go_on;
        if (hit->left > 0) --hit->left;
        const Outcome o = critical(hit->fault.code, hit->fault.to_protected_mode);
        if (o != Outcome::go_on) return o;
    }
}

Dos::Result Dos::read(int handle, void* buf, uint32_t len) {
    return transfer(FaultOp::read, handle, static_cast<uint8_t*>(buf), nullptr, len);
}

Dos::Result Dos::write(int handle, const void* buf, uint32_t len) {
    return transfer(FaultOp::write, handle, nullptr, static_cast<const uint8_t*>(buf), len);
}

// One read (into `into`) or write (from `from`) at the file's position.
Dos::Result Dos::transfer(FaultOp op, int handle, uint8_t* into, const uint8_t* from, uint32_t len) {
    const bool writing = op == FaultOp::write;
    begin_call();
    check_buffer(writing ? static_cast<const void*>(from) : into, len, writing ? "write" : "read", handle);
    if (is_device(handle)) return device_io(handle, from, writing ? len : 0);
    File* f = file(handle);
    if (!f) return fail(kBadHandle);
    if (f->access == (writing ? 0 : 1)) return fail(kAccessDenied);
    if (f->fd == kNulDevice) return ok(writing ? len : 0);  // takes everything, has nothing to read
    switch (planned_faults(op, *f)) {
    case Outcome::fail: return fail(kFailOnInt24);
    case Outcome::ignore: return ok(0);
    case Outcome::go_on: break;
    }
    if (writing && len == 0) {
        // A write of nothing sets the file's length to the current position.
        if (::ftruncate(f->fd, off_t(f->pos)) != 0) return fail(kAccessDenied);
        return ok(0);
    }
    // Nothing past 4 GB - 1 is addressable by DOS.
    len = uint32_t(std::min<uint64_t>(len, 0xFFFFFFFFu - f->pos));
    uint32_t done = 0;
    while (done < len) {
        const off_t at = off_t(f->pos) + done;
        const ssize_t n =
            writing ? ::pwrite(f->fd, from + done, len - done, at) : ::pread(f->fd, into + done, len - done, at);
        if (n > 0) {
            done += uint32_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The end of the file, or a full disk: DOS reports the shorter
        // count, without an error.
        if (n == 0 || (writing && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT))) break;
        // Any other host error is a read or write fault of the drive.
        const Outcome o = critical(writing ? kWriteFault : kReadFault, false);
        if (o == Outcome::fail) return fail(kFailOnInt24);
        if (o == Outcome::ignore) break;
    }
    f->pos += done;
    pass(transfer_time(done));
    return ok(done);
}

Dos::Result Dos::seek(int handle, int32_t offset, uint8_t whence) {
    begin_call();
    if (is_device(handle)) return ok(0);
    File* f = file(handle);
    if (!f) return fail(kBadHandle);
    if (f->fd == kNulDevice) return ok(0);
    int64_t base = 0;
    switch (whence) {
    case 0: break;
    case 1: base = f->pos; break;
    case 2: {
        struct stat st {};
        if (::fstat(f->fd, &st) != 0) return fail(kAccessDenied);
        // DOS addresses no byte past 4 GB - 1: a longer host file is as
        // long as that, as its reads and writes are.
        base = std::min<int64_t>(st.st_size, 0xFFFFFFFF);
        break;
    }
    default: return fail(kBadFunction);
    }
    const int64_t pos = base + offset;
    if (pos < 0 || pos > int64_t(0xFFFFFFFFu)) return fail(kSeekError);
    f->pos = uint32_t(pos);
    return ok(f->pos);
}

Regs Dos::free_space(uint8_t drive) {
    begin_call();
    Regs r;
    struct statvfs v {};
    if ((drive != 0 && drive != 3) || ::statvfs(root_.c_str(), &v) != 0) {
        r.set_ax(0xFFFF);
        return r;
    }
    constexpr uint64_t cluster = uint64_t(kBytesPerSector) * kSectorsPerCluster;
    const auto clusters = [&](uint64_t blocks) {
        return uint16_t(std::min<uint64_t>(blocks * v.f_frsize / cluster, 0xFFFF));
    };
    r.set_ax(kSectorsPerCluster);
    r.set_bx(clusters(v.f_bavail));
    r.set_cx(kBytesPerSector);
    r.set_dx(clusters(v.f_blocks));
    return r;
}

std::vector<std::string> Dos::open_files() const {
    std::vector<std::string> names;
    for (const auto& f : files_)
        if (f) names.push_back(f->name);
    return names;
}

void Dos::add_fault(const Fault& f) { plan_.push_back({f, f.count}); }

}  // namespace machine
