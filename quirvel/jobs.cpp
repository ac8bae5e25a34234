// The pool of threads that walks files and items, and hands their results
// back in the order the work was queued.
//
// Every piece of work runs with fresh counters and captures its messages;
// the main thread takes the results strictly in queue order, so it prints
// and sums exactly what a sequential run would. At most a few pieces per
// thread are queued or held, so memory stays bounded whatever the size of
// the tree. With one job the work runs in the main thread as it is queued.
#include "quirvel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace quirvel {

namespace {

// A ring of slots: the main thread fills them in order, the threads claim
// them in order, and the main thread takes the results from the oldest on.
// Waking a thread costs far more than the work of a small file, so threads
// look again for a while before they sleep, and only a sleeper is woken.
struct slot {
    job_work work;
    job_result result;
    std::atomic<bool> done{false};
};

void (*emit)(job_result&) = nullptr;
unsigned threads = 0;  // 0: the work runs where it is queued
size_t limit = 0;
std::unique_ptr<slot[]> slots;
uint64_t head = 0;                 // the oldest result not yet taken (main thread only)
std::atomic<uint64_t> tail{0};     // slots filled
std::atomic<uint64_t> claimed{0};  // slots handed to a thread
std::atomic<bool> stopping{false};
std::atomic<int> sleepers{0};
std::atomic<bool> main_waiting{false};
std::mutex lock;
std::condition_variable work_ready;
std::condition_variable work_done;
std::vector<std::thread> workers;

// The work counts from zero and its messages are kept; the thread's own
// counters and capture are as they were afterwards.
void run(slot& e) {
    uint64_t saved[NUM_PATCHES];
    std::memcpy(saved, patch_count, sizeof saved);
    std::string* const saved_capture = msg_capture;
    std::fill(std::begin(patch_count), std::end(patch_count), 0);
    msg_capture = &e.result.messages;
    e.work(e.result);
    msg_capture = saved_capture;
    std::memcpy(e.result.counts, patch_count, sizeof patch_count);
    std::memcpy(patch_count, saved, sizeof saved);
    e.work = nullptr;
}

// Looks until ready() holds or a fifth of a millisecond has passed. No
// pause instruction: under a hypervisor a loop of them hands the processor
// away, which costs what the looking is meant to save.
template <typename Ready>
bool look_for_a_while(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    for (;;) {
        for (int i = 0; i < 256; ++i)
            if (ready()) return true;
        if (std::chrono::steady_clock::now() > until) return ready();
    }
}

void wake(std::condition_variable& cv, bool all) {
    { std::lock_guard guard(lock); }
    if (all) cv.notify_all();
    else cv.notify_one();
}

// Threads start as the work queues up: one more whenever the work not yet
// claimed outnumbers the threads running by two, so that a short run never
// pays for threads it does not need. Each is handed its scan buffer. The
// first thread the system refuses (a task or address-space limit) ends the
// growth: the run goes on with those it has, down to none, when the main
// thread does all the work.
unsigned target = 0;  // the threads the run may have
std::vector<uint8_t*> buffers;
void worker(unsigned index) {
    adopt_scan_buffer(buffers[index]);
    auto has_work = [] { return claimed.load() < tail.load() || stopping.load(); };
    for (;;) {
        uint64_t n = claimed.load();
        if (n < tail.load()) {
            if (!claimed.compare_exchange_weak(n, n + 1)) continue;
            slot& e = slots[n % limit];
            run(e);
            e.done.store(true);
            if (main_waiting.load()) wake(work_done, true);
            continue;
        }
        if (stopping.load()) return;
        if (look_for_a_while(has_work)) continue;
        std::unique_lock guard(lock);
        ++sleepers;
        work_ready.wait(guard, has_work);
        --sleepers;
    }
}

// Runs the next unclaimed work in this thread; false when there is none.
bool help() {
    uint64_t n = claimed.load();
    while (n < tail.load())
        if (claimed.compare_exchange_weak(n, n + 1)) {
            slot& e = slots[n % limit];
            run(e);
            e.done.store(true);
            return true;
        }
    return false;
}

// Hands on the finished results from the oldest; with wait, the oldest's
// at least. While it waits, the main thread does queued work itself.
void take_results(bool wait) {
    while (head < tail.load()) {
        slot& e = slots[head % limit];
        if (!e.done.load()) {
            if (!wait) return;
            while (!e.done.load() && help()) {}
            auto done = [&e] { return e.done.load(); };
            if (!look_for_a_while(done)) {
                std::unique_lock guard(lock);
                main_waiting = true;
                work_done.wait(guard, done);
                main_waiting = false;
            }
        }
        emit(e.result);
        e.result = job_result{};
        e.done.store(false);
        ++head;
        wait = false;
    }
}

}  // namespace

unsigned processors() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned jobs_wanted() {
    const char* v = std::getenv("QUIRVEL_JOBS");
    if (!v) return processors();
    // Digits alone: no sign, space, exponent or suffix.
    unsigned long n = 0;
    bool whole = *v != '\0';
    for (const char* c = v; whole && *c; ++c) {
        whole = *c >= '0' && *c <= '9';
        n = std::min<unsigned long>(n * 10 + static_cast<unsigned long>(*c - '0'), MAX_JOBS + 1);
    }
    if (whole && n >= 1 && n <= MAX_JOBS) return static_cast<unsigned>(n);
    const unsigned used = processors();
    std::fprintf(stderr, "quirvel: QUIRVEL_JOBS=\"%s\" is not a whole number from 1 to %u; using %u threads\n", v,
                 MAX_JOBS, used);
    return used;
}

namespace {

void refused(int error) {
    if (workers.empty())
        std::fprintf(stderr, "quirvel: no thread could be started (%s); working in one thread\n", std::strerror(error));
    else
        std::fprintf(stderr, "quirvel: %u of %u threads could be started (%s); working with those\n",
                     static_cast<unsigned>(workers.size()), threads, std::strerror(error));
    target = static_cast<unsigned>(workers.size());
}

void grow() {
    const size_t n = workers.size();
    if (n >= target || tail.load() - claimed.load() <= n + 1) return;
    uint8_t* buffer = new_scan_buffer();
    if (!buffer) return refused(ENOMEM);
    buffers[n] = buffer;
    try {
        workers.push_back(start_worker(worker, static_cast<unsigned>(n)));
    } catch (const std::system_error& e) {
        buffers[n] = nullptr;
        free_scan_buffer(buffer);
        refused(e.code().value());
    }
}

}  // namespace

void start_jobs(unsigned count, void (*emit_result)(job_result&)) {
    emit = emit_result;
    threads = count > 1 ? count : 0;
    if (!threads) return;
    limit = 8 * static_cast<size_t>(threads) + 8;
    slots = std::make_unique<slot[]>(limit);
    head = 0;
    tail = 0;
    claimed = 0;
    stopping = false;
    target = threads;
    buffers.assign(threads, nullptr);
    // The main thread's own scan buffer is taken first.
    if (!reserve_scan_buffer()) refused(ENOMEM);
}

void submit_job(job_work work, bool large) {
    if (!threads) {
        slot e;
        e.work = std::move(work);
        run(e);
        emit(e.result);
        return;
    }
    if (tail.load() - head >= limit) take_results(true);
    slots[tail.load() % limit].work = std::move(work);
    tail.fetch_add(1);
    grow();
    // A sleeper is woken only for work enough to be worth its wake-up (a
    // large piece, or a few small ones); the main thread does what is left
    // when it has to wait.
    if (sleepers.load() > 0 && (large || tail.load() - claimed.load() >= 4)) wake(work_ready, false);
    take_results(false);
}

unsigned job_threads() { return threads ? target : 0; }

void wait_for(const std::atomic<bool>& done) {
    if (done.load()) return;
    if (!threads) return;  // the work ran as it was queued
    while (!done.load()) {
        if (help()) continue;
        take_results(false);
        auto ready = [&done] { return done.load(); };
        if (look_for_a_while(ready)) return;
        std::unique_lock guard(lock);
        main_waiting = true;
        work_done.wait(guard, ready);
        main_waiting = false;
    }
}

void finish_jobs() {
    if (!threads) return;
    while (head < tail.load()) take_results(true);
    stopping = true;
    wake(work_ready, true);
    for (std::thread& t : workers) t.join();
    workers.clear();
    slots.reset();
    threads = 0;
}

}  // namespace quirvel
