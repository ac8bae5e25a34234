// Runs under the limits of a sandbox (few tasks, little address space), the
// thread count taken from the environment, and stop signals that land while
// CUSTOM.INI is being written.
#include "fixture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace quirvel;

namespace {

struct limit {
    int resource = -1;  // RLIMIT_..., or -1 for none
    rlim_t value = 0;
};

// Runs the program in cwd with QUIRVEL_JOBS=jobs (unset when null) under
// lim, as uid when it is not -1 (a task limit binds root only through
// another user), its standard error a terminal where err_terminal. Exit
// status 126: the child could not take the limit or the user.
child_run run_limited(const std::string& cwd, const std::vector<std::string>& args, const char* jobs, limit lim = {},
                      int uid = -1, bool err_terminal = false) {
    run_options o;
    if (jobs) o.jobs = jobs;
    o.limit_resource = lim.resource;
    o.limit_value = lim.value;
    o.uid = uid;
    o.err_terminal = err_terminal;
    o.leak_check = false;
    return run_child(cwd, args, o);
}

// Songs, files of other data, and a sparse container of 1 GiB with items
// near its start, its middle and its end: too large to map under an
// address-space limit, so it is read in blocks there.
void make_input(const std::string& in) {
    midibuild::rng r{18};
    for (int i = 0; i < 120; ++i)
        write_file(in + "/s" + std::to_string(i) + (i % 7 ? ".mid" : ".bin"),
                   i % 7 ? midibuild::song_smf(r, 500 + r.below(6000)) : noise(r, r.below(3000)));
    write_file(in + "/x.xmi", midibuild::song_xmidi(r, 3000, 3));
    const uint64_t size = uint64_t{1} << 30;
    int fd = open((in + "/big.dat").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd == -1 || ftruncate(fd, static_cast<off_t>(size)) != 0) throw std::runtime_error("cannot make big.dat");
    for (uint64_t at : {uint64_t{70000}, size / 2 + 12345, size - 9000}) {
        const bytes item = cat({midibuild::song_smf(r, 3000), noise(r, 100)});
        if (pwrite(fd, item.data(), item.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(item.size()))
            throw std::runtime_error("cannot write big.dat");
    }
    close(fd);
}

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

enum class fewer { YES, NO, MAYBE };  // whether the run can have every thread it asks for

struct limit_case {
    const char* what;
    limit lim;
    const char* jobs;
    bool as_other_user;
    fewer threads;
    // Standard error on a terminal: the progress line's thread is asked for
    // too, and its refusal told instead.
    bool err_terminal = false;
};

// Under each limit the run is the unlimited one-thread run, byte for byte,
// and says once on standard error when it has fewer threads.
void expect_runs_as_one_thread(const std::vector<limit_case>& cases) {
    temp_dir top;
    const std::string in = top / "in", ref = top / "ref", cwd = top / "cwd";
    make_dir(in);
    make_dir(ref);
    make_dir(cwd);
    make_input(in);
    const std::vector<std::string> args = {"-S", "-F", in + "/*.*"};
    const child_run expected = run_limited(ref, args, "1");
    ASSERT_EQ(expected.status, 0) << expected.out << expected.err;
    ASSERT_EQ(expected.err, "");
    const std::string expected_ini = read_file(ref + "/CUSTOM.INI");
    // Root counts against a task limit only as another user: a uid of its
    // own, which owns the directory the run writes in.
    const int uid = geteuid() == 0 ? 50000 + getpid() % 10000 : -1;
    if (uid != -1) {
        ASSERT_EQ(chmod(top.path.c_str(), 0755), 0);  // the input is read as that user
        ASSERT_EQ(chown(cwd.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)), 0);
    }
    for (const limit_case& c : cases) {
        unlink((cwd + "/CUSTOM.INI").c_str());
        const child_run got = run_limited(cwd, args, c.jobs, c.lim, c.as_other_user ? uid : -1, c.err_terminal);
        if (got.status == 126) GTEST_SKIP() << c.what << ": the child could not take the limit or the user";
        EXPECT_EQ(got.status, 0) << c.what << "\n" << got.err;
        EXPECT_EQ(got.out, expected.out) << c.what;
        EXPECT_EQ(read_file(cwd + "/CUSTOM.INI"), expected_ini) << c.what;
        const std::vector<std::string> err = lines_of(got.err);
        if (c.threads == fewer::NO || (c.threads == fewer::MAYBE && err.empty())) {
            EXPECT_EQ(got.err, "") << c.what;
            continue;
        }
        ASSERT_EQ(err.size(), 1u) << c.what << "\n" << got.err;
        EXPECT_NE(err[0].find(c.err_terminal ? "no progress line" : "could be started"), std::string::npos)
            << c.what << "\n"
            << got.err;
    }
}

}  // namespace

TEST(Resources, TaskLimit) {
    // Room for no thread, or (as a user of its own) for three.
    expect_runs_as_one_thread({
        {"no task to spare", {RLIMIT_NPROC, 1}, "8", true, fewer::YES},
        {"three tasks to spare", {RLIMIT_NPROC, 4}, "12", true, fewer::MAYBE},
        {"task limit, one thread asked", {RLIMIT_NPROC, 1}, "1", true, fewer::NO},
        {"task limit, the progress line asked", {RLIMIT_NPROC, 1}, "1", true, fewer::YES, true},
    });
}

TEST(Resources, AddressSpaceLimit) {
    // Room for neither a thread of each processor nor the mapping of the
    // 1 GiB container, which is then read in blocks. Threads start as work
    // queues up, so a run on a busy machine may never ask for the one that
    // does not fit: the line on standard error may or may not come.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory needs terabytes of address space";
#endif
    expect_runs_as_one_thread({{"100 MB of address space", {RLIMIT_AS, 100'000'000}, "64", false, fewer::MAYBE}});
}

TEST(Resources, ThreadCountFromTheEnvironment) {
    // A value that is not a whole number from 1 to 1024 is named on one line
    // of standard error, with the count used instead; the run is as ever.
    temp_dir top;
    const std::string in = top / "in";
    make_dir(in);
    midibuild::rng r{3};
    for (int i = 0; i < 40; ++i) write_file(in + "/s" + std::to_string(i) + ".mid", midibuild::song_smf(r, 2000));
    const std::vector<std::string> args = {in + "/*.mid"};
    const child_run expected = run_limited(top.path, args, "1");
    ASSERT_EQ(expected.status, 0);
    struct case_t {
        const char* value;
        bool valid;
    };
    const case_t cases[] = {
        {"0", false},  {"-1", false}, {"abc", false},  {"", false}, {"1e3", false}, {"99999999", false}, {" 4", false},
        {"4 ", false}, {"+4", false}, {"1025", false}, {"1", true}, {"2", true},    {"1024", true},      {"007", true},
    };
    for (const case_t& c : cases) {
        const child_run got = run_limited(top.path, args, c.value);
        EXPECT_EQ(got.status, 0) << c.value;
        EXPECT_EQ(got.out, expected.out) << c.value;
        if (c.valid) {
            EXPECT_EQ(got.err, "") << c.value;
            continue;
        }
        const std::vector<std::string> err = lines_of(got.err);
        ASSERT_EQ(err.size(), 1u) << c.value << "\n" << got.err;
        EXPECT_NE(err[0].find("QUIRVEL_JOBS=\"" + std::string(c.value) + "\""), std::string::npos) << err[0];
        EXPECT_NE(err[0].find("from 1 to 1024; using " + std::to_string(jobs_wanted()) + " threads"), std::string::npos)
            << err[0];
    }
}

TEST(IniStop, NoTemporaryLeftAtAnyInstant) {
    // A child writes CUSTOM.INI over an old one and is stopped by SIGTERM at
    // delays spread over the whole write, from before its temporary exists
    // to after the rename: every time the directory holds CUSTOM.INI alone,
    // the old file or the new one, whole.
    temp_dir dir;
    const std::string ini = dir / "CUSTOM.INI";
    init_vars();
    for (int i = 0; i < NUM_PATCHES; i += 3) patch_count[i] = static_cast<uint64_t>(i) * 7 + 1;
    sort_patches();
    write_file(ini, "old");
    // One write unstopped: the new text, and how long the write takes.
    auto write_in_child = [&](long delay_ns) {
        int timing[2];
        if (pipe(timing) != 0) throw std::runtime_error("pipe failed");
        pid_t pid = fork();
        if (pid == 0) {
            close(timing[0]);
            out_start();
            msg_out = std::fopen("/dev/null", "w");
            timer_t timer;
            sigevent ev = {};
            ev.sigev_notify = SIGEV_SIGNAL;
            ev.sigev_signo = SIGTERM;
            if (delay_ns > 0) {
                if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) _exit(3);
                itimerspec when = {};
                when.it_value.tv_sec = delay_ns / 1'000'000'000;
                when.it_value.tv_nsec = delay_ns % 1'000'000'000;
                if (timer_settime(timer, 0, &when, nullptr) != 0) _exit(3);
            }
            const auto t0 = std::chrono::steady_clock::now();
            const int status = create_ini(ini.c_str());
            const long took = static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
            if (write(timing[1], &took, sizeof took) != sizeof took) _exit(4);
            _exit(status);
        }
        close(timing[1]);
        long took = 0;
        if (read(timing[0], &took, sizeof took) != sizeof took) took = -1;
        close(timing[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return std::pair{status, took};
    };
    // The write's time: the median of five (a flush to the disk varies).
    std::vector<long> times;
    for (int i = 0; i < 5; ++i) {
        write_file(ini, "old");
        auto [status, t] = write_in_child(0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    const long took = times[2];
    const std::string whole = read_file(ini);
    ASSERT_NE(whole, "old");
    ASSERT_GT(took, 0);
    int stopped = 0;
    const int runs = 600;
    for (int i = 0; i < runs; ++i) {
        write_file(ini, "old");
        // Delays from none to a fifth more than the write takes.
        const long delay = 1 + took * i * 12 / (runs * 10);
        auto [st, t] = write_in_child(delay);
        stopped += WIFSIGNALED(st);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path)) names.push_back(e.path().filename());
        ASSERT_EQ(names, std::vector<std::string>{"CUSTOM.INI"}) << "delay " << delay << " ns";
        const std::string now = read_file(ini);
        ASSERT_TRUE(now == "old" || now == whole) << "delay " << delay << " ns: " << now.size() << " bytes";
    }
    EXPECT_GT(stopped, runs / 10);  // the delays land inside the run
}
