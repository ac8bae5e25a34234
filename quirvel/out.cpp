// The program's standard output, its stop signals and the progress line.
//
// Messages collect in one fixed buffer that is written out when full, at the
// end of the run, after every message when standard output is a terminal,
// and from the handler of SIGINT, SIGTERM and SIGHUP: a run that is stopped
// loses nothing it has printed. The buffer's length is one word that the
// handler reads; the main thread appends behind it and then moves it, and
// empties it only with those signals blocked. Worker threads block them
// from the start, so the handler always runs in the main thread.
//
// A write that fails (standard output full, closed, or a pipe whose reader
// has gone) ends the writing, not the run: CUSTOM.INI is still written, and
// the failure is told on standard error at the end.
#include "quirvel.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace quirvel {

FILE* msg_out = nullptr;
constinit thread_local std::string* msg_capture = nullptr;
std::atomic<uint64_t> progress_files{0};
std::atomic<uint64_t> progress_bytes{0};

namespace {

constexpr size_t OUT_CAPACITY = 1 << 16;
char out_buf[OUT_CAPACITY];
volatile sig_atomic_t out_len = 0;
volatile sig_atomic_t out_errno = 0;  // the first failed write's error
bool out_is_tty = false;
const char* volatile removal_path = nullptr;  // removed when a signal stops the run

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Serialises a terminal that the messages and the progress line share.
std::mutex terminal;
volatile sig_atomic_t progress_shown = 0;

// write(2) of all n bytes; the error, or 0. Safe in a signal handler.
int write_fully(int fd, const char* s, size_t n) {
    while (n) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        s += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

void erase_progress() {
    if (progress_shown) {
        write_fully(2, "\r\033[K", 4);
        progress_shown = 0;
    }
}

void on_stop(int sig) {
    const int saved = errno;
    if (!out_errno && out_len > 0) write_fully(1, out_buf, static_cast<size_t>(out_len));
    out_len = 0;
    erase_progress();
    if (const char* path = removal_path) unlink(path);
    errno = saved;
    signal(sig, SIG_DFL);
    raise(sig);  // delivered with the default action once the handler returns
}

void block_stop_signals(sigset_t* saved) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stop_signals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, saved);
}

void append(const char* s, size_t n) {
    if (out_errno) return;
    if (static_cast<size_t>(out_len) + n > OUT_CAPACITY) out_flush();
    if (n > OUT_CAPACITY) {
        std::unique_lock lock(terminal, std::defer_lock);
        if (out_is_tty) {
            lock.lock();
            erase_progress();
        }
        if (int e = write_fully(1, s, n)) out_errno = e;
        return;
    }
    std::memcpy(out_buf + out_len, s, n);
    out_len = static_cast<sig_atomic_t>(out_len + static_cast<sig_atomic_t>(n));  // one store: the message is in
    if (out_is_tty) out_flush();
}

// The progress thread: after a second, a line of files, bytes and rate,
// redrawn four times a second.
std::thread progress_thread;
std::mutex progress_lock;
std::condition_variable progress_wake;
bool progress_stopping = false;

void show_progress(std::chrono::steady_clock::time_point start) {
    std::unique_lock lock(progress_lock);
    if (progress_wake.wait_for(lock, std::chrono::seconds(1), [] { return progress_stopping; })) return;
    while (!progress_stopping) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double mb = static_cast<double>(progress_bytes.load(std::memory_order_relaxed)) / 1e6;
        char line[160];
        int n = std::snprintf(line, sizeof line, "\r\033[Kquirvel: %llu files, %.0f MB, %.0f MB/s",
                              static_cast<unsigned long long>(progress_files.load(std::memory_order_relaxed)), mb,
                              mb / seconds);
        {
            std::lock_guard term(terminal);
            progress_shown = 1;
            write_fully(2, line, static_cast<size_t>(n));
        }
        progress_wake.wait_for(lock, std::chrono::milliseconds(250), [] { return progress_stopping; });
    }
}

}  // namespace

void print_msg(const char* fmt, ...) {
    char small[512];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (n < 0) return;
    std::string big;
    const char* text = small;
    if (static_cast<size_t>(n) >= sizeof small) {
        big.resize(static_cast<size_t>(n) + 1);
        va_start(args, fmt);
        std::vsnprintf(big.data(), big.size(), fmt, args);
        va_end(args);
        text = big.data();
    }
    if (msg_capture) msg_capture->append(text, static_cast<size_t>(n));
    else if (msg_out) std::fwrite(text, 1, static_cast<size_t>(n), msg_out);
    else append(text, static_cast<size_t>(n));
}

void out_write(const std::string& text) {
    if (msg_out) std::fwrite(text.data(), 1, text.size(), msg_out);
    else if (!text.empty()) append(text.data(), text.size());
}

void out_start() {
    // With standard output closed, a file opened later would take its
    // number and receive the messages: /dev/null holds the place.
    if (fcntl(1, F_GETFD) == -1 && errno == EBADF) {
        int fd = open("/dev/null", O_WRONLY);
        if (fd != -1 && fd != 1) {
            dup2(fd, 1);
            close(fd);
        }
        out_errno = EBADF;
    }
    out_is_tty = isatty(1);
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    for (int sig : stop_signals) sigaddset(&action.sa_mask, sig);
    for (int sig : stop_signals) {
        struct sigaction old;
        // A signal that was ignored when the program started stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
    }
}

void out_flush() {
    if (msg_out) {
        std::fflush(msg_out);
        return;
    }
    sigset_t saved;
    block_stop_signals(&saved);
    if (out_len > 0 && !out_errno) {
        // The progress line is taken off a terminal that the messages share;
        // elsewhere it goes on while a slow reader holds the messages up.
        std::unique_lock lock(terminal, std::defer_lock);
        if (out_is_tty) {
            lock.lock();
            erase_progress();
        }
        if (int e = write_fully(1, out_buf, static_cast<size_t>(out_len))) out_errno = e;
    }
    out_len = 0;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

int out_error() { return out_errno; }

void remove_on_signal(const char* path) { removal_path = path; }

int create_removable(const char* path, unsigned mode) {
    // The stop signals wait while the file is made and named for removal,
    // so that no instant has it on disk and unknown to the handler.
    static char name[PATH_MAX];
    sigset_t saved;
    block_stop_signals(&saved);
    int fd = -1;
    if (std::strlen(path) < sizeof name) {
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd != -1) {
            std::strcpy(name, path);
            removal_path = name;
        }
    } else {
        errno = ENAMETOOLONG;
    }
    const int e = errno;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = e;
    return fd;
}

std::thread start_worker(void (*body)(unsigned), unsigned index) {
    sigset_t saved;
    block_stop_signals(&saved);
    std::thread t(body, index);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return t;
}

void progress_start() {
    progress_files = 0;
    progress_bytes = 0;
    if (!isatty(2) || progress_thread.joinable()) return;
    progress_stopping = false;
    sigset_t saved;
    block_stop_signals(&saved);
    try {
        progress_thread = std::thread(show_progress, std::chrono::steady_clock::now());
    } catch (const std::system_error& e) {
        // The run goes on without its progress line.
        std::fprintf(stderr, "quirvel: no progress line: its thread could not be started (%s)\n",
                     std::strerror(e.code().value()));
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void progress_stop() {
    if (!progress_thread.joinable()) return;
    {
        std::lock_guard lock(progress_lock);
        progress_stopping = true;
    }
    progress_wake.notify_all();
    progress_thread.join();
    std::lock_guard term(terminal);
    erase_progress();
}

}  // namespace quirvel
