#include "fixture.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <signal.h>
#include <sstream>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

void write_file(const std::string& path, const bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::string& text) { write_file(path, bytes(text.begin(), text.end())); }

void make_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot create " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

exact_bytes::exact_bytes(const bytes& b) : data(new uint8_t[b.size() ? b.size() : 1]), size(b.size()) {
    if (!b.empty()) std::memcpy(data.get(), b.data(), b.size());
}

captured_output::captured_output() : stream(open_memstream(&buf, &size)), saved(quirvel::msg_out) {
    quirvel::msg_out = stream;
}

captured_output::~captured_output() {
    quirvel::msg_out = saved;
    std::fclose(stream);
    std::free(buf);
}

std::string captured_output::text() {
    std::fflush(stream);
    return std::string(buf, size);
}

run_result run_quirvel(const std::string& cwd, const std::vector<std::string>& args, long fsize_limit) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        if (fsize_limit > 0) {
            rlimit lim{static_cast<rlim_t>(fsize_limit), static_cast<rlim_t>(fsize_limit)};
            setrlimit(RLIMIT_FSIZE, &lim);
            signal(SIGXFSZ, SIG_IGN);
        }
        std::vector<char*> argv{const_cast<char*>(QUIRVEL_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QUIRVEL_BIN, argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

run_options with_jobs(const std::string& jobs) {
    run_options o;
    o.jobs = jobs;
    return o;
}

std::string read_fd(int fd) {
    std::string s;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) s.append(chunk, static_cast<size_t>(n));
    return s;
}

bytes noise(midibuild::rng& r, size_t n) {
    bytes b(n);
    midibuild::fill_noise(r, b.data(), n);
    return b;
}

child_run run_child(const std::string& cwd, const std::vector<std::string>& args, const run_options& o) {
    std::vector<std::string> env_text = {"PATH=/usr/bin:/bin"};
    if (!o.leak_check) env_text.push_back("ASAN_OPTIONS=detect_leaks=0");
    if (o.jobs) env_text.push_back("QUIRVEL_JOBS=" + *o.jobs);
    if (!o.piece.empty()) env_text.push_back("QUIRVEL_SCAN_PIECE=" + o.piece);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(QUIRVEL_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    if (o.err_terminal) {
        close(err_pipe[0]);
        close(err_pipe[1]);
        if (openpty(&err_pipe[0], &err_pipe[1], nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
    }
    int out_fd = -1;
    if (o.out == out_to::FILE) out_fd = open(o.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else if (o.out == out_to::DEV_FULL) out_fd = open("/dev/full", O_WRONLY);
    pid_t pid = fork();
    if (pid == 0) {
        if (o.out == out_to::PIPE) dup2(out_pipe[1], 1);
        else if (o.out == out_to::CLOSED) close(1);
        else dup2(out_fd, 1);
        dup2(err_pipe[1], 2);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        if (o.limit_resource != -1) {
            rlimit r{o.limit_value, o.limit_value};
            if (setrlimit(o.limit_resource, &r) != 0) _exit(126);
        }
        if (o.uid != -1 && (setgid(static_cast<gid_t>(o.uid)) != 0 || setuid(static_cast<uid_t>(o.uid)) != 0))
            _exit(126);
        execve(QUIRVEL_BIN, argv.data(), envp.data());
        _exit(errno == EAGAIN ? 126 : 127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (out_fd != -1) close(out_fd);
    child_run r;
    if (o.hold_ms) std::this_thread::sleep_for(std::chrono::milliseconds(o.hold_ms));
    if (o.stop_signal) {
        struct stat st;
        for (int i = 0; i < 20000 && (stat(o.out_file.c_str(), &st) != 0 || st.st_size == 0); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        kill(pid, o.stop_signal);
    }
    r.out = read_fd(out_pipe[0]);
    close(out_pipe[0]);
    r.err = read_fd(err_pipe[0]);  // a terminal's ends with an error once the child is gone
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

const std::string banner =
    "\nQuirvel Version 1.0\n"
    "Logs patches used by MIDI and XMIDI files\n"
    "Counts the programs and percussion keys that sound\n"
    "and writes them, most used first, to CUSTOM.INI\n\n";

const std::string usage =
    "USAGE: QUIRVEL [-S] [-F] file_spec_1 [file_spec_2 [...  ]]\n"
    "       -S Search through subdirectories\n"
    "       -F Find (X)MIDI files stored inside resource files\n\n"
    "  e.g. QUIRVEL -s -f *.*\n\n";

std::map<int, uint64_t> parse_ini(const std::string& text) {
    std::map<int, uint64_t> counts;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        char kind;
        int number;
        unsigned long long count;
        if (std::sscanf(line.c_str(), "%c%d %*d %*d %*d %*d ;counted %llu occurances", &kind, &number, &count) == 3 &&
            (kind == 'M' || kind == 'P'))
            counts[(kind == 'P' ? 128 : 0) + number] = count;
    }
    return counts;
}

bytes one_track(const bytes& events) { return midibuild::smf({events}, 0, 96); }
