#include "program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "machine/devices/font_rom.h"

extern char** environ;

namespace host_test {

namespace fs = std::filesystem;

namespace {

// A child's argument vector, and this process's environment with the
// `env` entries ("NAME=value") put in, as posix_spawn takes them.
struct Command {
    std::vector<std::string> env_strings;
    std::vector<char*> args, envp;
    Command(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (char** e = environ; *e; ++e) {
            const std::string_view entry = *e;
            const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& n) {
                return entry.starts_with(std::string_view(n).substr(0, n.find('=') + 1));
            });
            if (!replaced) env_strings.emplace_back(entry);
        }
        env_strings.insert(env_strings.end(), env.begin(), env.end());
        for (std::string& e : env_strings) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

}  // namespace

Child spawn_child(const std::vector<std::string>& argv, const Stdio& in, const Stdio& out, const Stdio& err,
                  const std::vector<std::string>& env) {
    const Command c(argv, env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const Stdio* streams[3] = {&in, &out, &err};
    for (int fd = 0; fd < 3; ++fd) {
        const Stdio& s = *streams[fd];
        switch (s.kind) {
        case Stdio::Kind::file:
            posix_spawn_file_actions_addopen(&actions, fd, s.path.c_str(),
                                             fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
            break;
        case Stdio::Kind::descriptor: posix_spawn_file_actions_adddup2(&actions, s.fd, fd); break;
        case Stdio::Kind::closed: posix_spawn_file_actions_addclose(&actions, fd); break;
        }
    }
    Child child;
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, c.args[0], &actions, nullptr, c.args.data(), c.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return child;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return child;
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    child.max_rss_kb = usage.ru_maxrss;
    return child;
}

int spawn(const std::vector<std::string>& argv, const std::string& out_file, const std::string& err_file,
          const std::vector<std::string>& env) {
    return spawn_child(argv, Stdio::file("/dev/null"), Stdio::file(out_file), Stdio::file(err_file), env).status;
}

int start(const std::vector<std::string>& argv, const std::string& out_file, const std::string& err_file,
          const std::vector<std::string>& env, const std::string& cwd) {
    const Command c(argv, env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, c.args[0], &actions, &attr, c.args.data(), c.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? int(pid) : -1;
}

namespace {
int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
}  // namespace

int wait_for(int pid, double seconds) {
    if (pid <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return decode_status(status);
        if (got < 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

std::vector<std::string> read_text_screen(const Indexed& img) {
    constexpr int kCellW = 9, kCellH = 16;
    std::vector<std::string> rows;
    for (int row = 0; row + kCellH <= img.height; row += kCellH) {
        std::string text;
        for (int col = 0; col + kCellW <= img.width; col += kCellW) {
            // The background is the colour of the cell's last column
            // (blank in every glyph of codes 32 to 126).
            const uint8_t back = img.at(col + 8, row);
            uint8_t bits[kCellH];
            for (int y = 0; y < kCellH; ++y) {
                bits[y] = 0;
                for (int x = 0; x < 8; ++x)
                    if (img.at(col + x, row + y) != back) bits[y] |= uint8_t(0x80 >> x);
            }
            char c = '?';
            for (int code = 32; code < 127; ++code)
                if (std::equal(bits, bits + kCellH, machine::kFontRom[code])) {
                    c = char(code);
                    break;
                }
            text += c;
        }
        text.erase(text.find_last_not_of(' ') + 1);
        rows.push_back(text);
    }
    return rows;
}

std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

void ProgramTest::SetUp() {
    fs::create_directories(drive() / "datas");
    write_picture(picture());
}

void ProgramTest::TearDown() {
    if (HasFailure()) {
        tmp_.keep();
        std::fprintf(stderr, "kept %s\n", dir_.c_str());
    }
}

uint8_t texel(int x, int y) { return uint8_t(21 + (x * 3 + y * 5) % 78); }

std::vector<uint8_t> picture() {
    std::vector<uint8_t> p(128 * 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) p[size_t(y * 128 + x)] = texel(x, y);
    return p;
}

void ProgramTest::write_picture(const std::vector<uint8_t>& bytes) {
    std::ofstream f(drive() / "datas" / "testmap.bpp", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

VoskRun ProgramTest::run(const std::string& script, std::vector<std::string> args) {
    const int n = ++runs_;
    const std::string script_file = path("script" + std::to_string(n) + ".txt");
    const std::string report_file = path("report" + std::to_string(n) + ".json");
    std::ofstream(script_file) << script;
    std::vector<std::string> argv = {VOSK_BIN,   "--headless", "--drive-c", drive().string(),
                                     "--script", script_file,  "--report",  report_file};
    if (std::find(args.begin(), args.end(), "--frames") == args.end()) {
        // A stalled program ends here instead of hanging the test.
        argv.push_back("--frames");
        argv.push_back("5000");
    }
    argv.insert(argv.end(), args.begin(), args.end());
    VoskRun r;
    const std::string out = path("out" + std::to_string(n)), err = path("err" + std::to_string(n));
    r.status = spawn(argv, out, err);
    r.out = read_text(out);
    r.err = read_text(err);
    if (fs::exists(report_file)) r.report = nlohmann::json::parse(read_text(report_file));
    return r;
}

}  // namespace host_test
