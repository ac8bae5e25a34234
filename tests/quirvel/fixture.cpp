#include "fixture.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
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
