// The launcher around the program: what it writes its outputs over, where
// it reads scripts from, standard output that cannot be written, and the
// messages of its limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "program.h"
#include "script.h"
#include "session.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kEscAt60 = "60 key tap esc\n";

class LauncherFiles : public ProgramTest {
protected:
    struct Result {
        int status = -1;
        std::string out, err;
        long max_rss_kb = 0;
    };
    // vosk headless on this test's drive C: with `args`.
    Result launch(std::vector<std::string> args, const Stdio& in = Stdio::file("/dev/null"),
                  const Stdio* out = nullptr) {
        const int n = ++launches_;
        const std::string out_file = path("launch_out" + std::to_string(n));
        const std::string err_file = path("launch_err" + std::to_string(n));
        std::vector<std::string> argv = {VOSK_BIN, "--headless", "--drive-c", drive().string(), "--frames", "5000"};
        argv.insert(argv.end(), args.begin(), args.end());
        const Child c = spawn_child(argv, in, out ? *out : Stdio::file(out_file), Stdio::file(err_file));
        return {c.status, read_text(out_file), read_text(err_file), c.max_rss_kb};
    }
    std::string script(const std::string& text) {
        const std::string p = path("script" + std::to_string(++launches_) + ".txt");
        std::ofstream(p) << text;
        return p;
    }
    // A character device of the memory driver (1,3 null, 1,7 full) in this
    // test's directory, never the system's /dev; empty where it cannot be
    // made (not root, or a file system without devices).
    std::string scratch_device(const std::string& name, unsigned minor) {
        const std::string p = path(name);
        if (::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return {};
        const int fd = ::open(p.c_str(), O_WRONLY);
        if (fd < 0) return {};
        ::close(fd);
        return p;
    }
    static mode_t kind_of(const std::string& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    }

private:
    int launches_ = 0;
};

// --report and --screenshot against each kind of target: what is there
// afterwards, the status and the message.
TEST_F(LauncherFiles, OutputTargets) {
    struct Target {
        const char* name;
        std::function<std::string()> make;  // the path; empty: not possible here
        int status;
        const char* message;  // after "vosk: report: PATH: "
        std::function<void(const std::string&)> check;
    };
    auto is_json = [](const std::string& p) { EXPECT_TRUE(json::parse(read_text(p)).is_object()) << p; };
    const Target targets[] = {
        {"regular file",
         [&] {
             std::ofstream(path("kept.json")) << "old";
             fs::permissions(path("kept.json"), fs::perms(0604));
             return path("kept.json");
         },
         0, "",
         [&](const std::string& p) {
             is_json(p);
             EXPECT_EQ(fs::status(p).permissions(), fs::perms(0604));
         }},
        {"symlink to a file",
         [&] {
             std::ofstream(path("real.json")) << "old";
             fs::create_symlink("real.json", path("link.json"));
             return path("link.json");
         },
         0, "",
         [&](const std::string& p) {
             EXPECT_EQ(kind_of(p), S_IFLNK);
             is_json(path("real.json"));
         }},
        {"dangling symlink",
         [&] {
             fs::create_symlink("later.json", path("dangling.json"));
             return path("dangling.json");
         },
         0, "",
         [&](const std::string& p) {
             EXPECT_EQ(kind_of(p), S_IFLNK);
             is_json(path("later.json"));
         }},
        {"symlink loop",
         [&] {
             fs::create_symlink("loop2", path("loop1"));
             fs::create_symlink("loop1", path("loop2"));
             return path("loop1");
         },
         5, "symbolic links that loop", [&](const std::string& p) { EXPECT_EQ(kind_of(p), S_IFLNK); }},
        {"character device", [&] { return scratch_device("null", 3); }, 0, "",
         [&](const std::string& p) { EXPECT_EQ(kind_of(p), S_IFCHR); }},
        {"full device",
         [&] {
             const std::string p = scratch_device("full", 7);
             // Without root the system's own, only ever written to.
             return p.empty() && ::geteuid() != 0 ? std::string("/dev/full") : p;
         },
         5, "No space left on device", [&](const std::string& p) { EXPECT_EQ(kind_of(p), S_IFCHR); }},
        {"FIFO without a reader",
         [&] {
             ::mkfifo(path("fifo").c_str(), 0600);
             return path("fifo");
         },
         5, "a FIFO that no process is reading", [&](const std::string& p) { EXPECT_EQ(kind_of(p), S_IFIFO); }},
        {"directory",
         [&] {
             fs::create_directory(path("dir"));
             return path("dir");
         },
         5, "Is a directory", [&](const std::string& p) { EXPECT_EQ(kind_of(p), S_IFDIR); }},
        {"missing directory", [&] { return path("none/r.json"); }, 5, "No such file or directory",
         [&](const std::string&) { EXPECT_FALSE(fs::exists(path("none"))); }},
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        const std::string p = t.make();
        if (p.empty()) continue;
        // No memory for the program: it ends at once, the report is written.
        Result r = launch({"--memory", "0", "--report", p});
        EXPECT_EQ(r.status, t.status) << r.err;
        EXPECT_EQ(r.err, t.status ? "vosk: report: " + p + ": " + t.message + "\n" : "");
        t.check(p);
    }
}

TEST_F(LauncherFiles, ScreenshotTargets) {
    const std::string null = scratch_device("null", 3);
    ::mkfifo(path("fifo").c_str(), 0600);
    std::ofstream(path("real.png")) << "old";
    fs::create_symlink("real.png", path("link.png"));
    // The script's screenshot and the final one.
    Result r = launch(
        {"--script", script("30 screenshot " + path("fifo") + "\n" + kEscAt60), "--screenshot", path("link.png")});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err,
              "vosk: screenshot at frame 30 (line 1): " + path("fifo") + ": a FIFO that no process is reading\n");
    EXPECT_EQ(kind_of(path("fifo")), S_IFIFO);
    EXPECT_EQ(kind_of(path("link.png")), S_IFLNK);
    EXPECT_EQ(read_indexed_png(path("real.png")).width, 288);
    if (!null.empty()) {
        Result to_null =
            launch({"--script", script(std::string("30 screenshot ") + null + "\n" + kEscAt60), "--screenshot", null});
        EXPECT_EQ(to_null.status, 0) << to_null.err;
        EXPECT_EQ(kind_of(null), S_IFCHR);
    }
    // A regular file of a pseudo file system: the message names the file.
    Result proc = launch({"--memory", "0", "--report", "/proc/version"});
    EXPECT_EQ(proc.status, 5);
    EXPECT_TRUE(proc.err.starts_with("vosk: report: /proc/version: ")) << proc.err;
    EXPECT_EQ(proc.err.find("tmp"), std::string::npos) << proc.err;
}

// --report /dev/stdout with standard output sent to a file: the report
// follows the program's output there, and the file is not replaced.
TEST_F(LauncherFiles, ReportThroughStandardOutput) {
    fs::remove(drive() / "datas" / "testmap.bpp");
    const Stdio out = Stdio::file(path("stdout.txt"));
    Result r = launch({"--script", script(kEscAt60), "--report", "/dev/stdout"}, Stdio::file("/dev/null"), &out);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = read_text(path("stdout.txt"));
    const std::string program =
        "Error: Bad file open\nDOS error: No such file or directory\n\tFile: datas\\testmap.bpp\n\n";
    ASSERT_TRUE(text.starts_with(program)) << text;
    EXPECT_EQ(json::parse(text.substr(program.size()))["end"], "exit");
}

// Sources that never end or are not scripts stop at their first bad line,
// in little memory; read errors are errors, closed standard input too.
TEST_F(LauncherFiles, ScriptSources) {
    // Far below what reading a source whole took (hundreds of MB a second).
    constexpr long kBoundKb = 200 * 1024;
    Result zero = launch({"--script", "/dev/zero"});
    EXPECT_EQ(zero.status, 2);
    EXPECT_EQ(zero.err, "vosk: /dev/zero:1: line longer than 8192 bytes\n");
    EXPECT_LT(zero.max_rss_kb, kBoundKb);

    Result random = launch({"--script", "/dev/urandom"});
    EXPECT_EQ(random.status, 2);
    EXPECT_TRUE(random.err.starts_with("vosk: /dev/urandom:")) << random.err;
    EXPECT_LT(random.max_rss_kb, kBoundKb);

    Result dir = launch({"--script", drive().string()});
    EXPECT_EQ(dir.status, 2);
    EXPECT_EQ(dir.err, "vosk: " + drive().string() + ": cannot read the script: Is a directory\n");

    Result missing = launch({"--script", path("none.txt")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "vosk: " + path("none.txt") + ": cannot open the script: No such file or directory\n");

    Result binary = launch({"--script", script("0 joy 1 connect\n10 key tap\x01 esc\n")});
    EXPECT_EQ(binary.status, 2);
    EXPECT_NE(binary.err.find(":2: not text (byte 0x01 at column 11)"), std::string::npos) << binary.err;

    Result closed = launch({"--script", "-"}, Stdio::closed());
    EXPECT_EQ(closed.status, 2);
    EXPECT_EQ(closed.err, "vosk: <stdin>: cannot read the script: Bad file descriptor (standard input is closed)\n");

    // A script from a pipe, with a byte-order mark and CR LF line ends.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const std::string text =
        "\xEF\xBB\xBF"
        "0 joy 1 connect\r\n30 off\r\n";
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size()));
    ::close(fds[1]);
    Result piped = launch({"--script", "-"}, Stdio::descriptor(fds[0]));
    ::close(fds[0]);
    EXPECT_EQ(piped.status, 3) << piped.err;
}

// A producer that never stops: the script ends at its limit of actions,
// or of lines without one (blank lines and comments).
TEST_F(LauncherFiles, EndlessScriptStopsAtItsLimit) {
    std::signal(SIGPIPE, SIG_IGN);
    struct Case {
        std::string line;
        std::string err;
    } cases[] = {
        {"7 break\n", "vosk: <stdin>:1048577: more than 1048576 actions\n"},
        {"\n", "vosk: <stdin>:65537: more than 65536 lines or 1048576 bytes without an action\n"},
        {"#\n", "vosk: <stdin>:65537: more than 65536 lines or 1048576 bytes without an action\n"},
        {"# " + std::string(8000, 'x') + "\n",
         "vosk: <stdin>:132: more than 65536 lines or 1048576 bytes without an action\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 10));
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        std::thread producer([fd = fds[1], line = c.line] {
            std::string lines;
            while (lines.size() < 64 * 1024) lines += line;
            while (::write(fd, lines.data(), lines.size()) > 0) {}
            ::close(fd);
        });
        Result r = launch({"--script", "-"}, Stdio::descriptor(fds[0]));
        ::close(fds[0]);  // the producer's next write fails
        producer.join();
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_LT(r.max_rss_kb, 1024 * 1024);
    }
}

// The program's output goes to standard output; when that cannot take it,
// the run says so and ends with status 6.
TEST_F(LauncherFiles, LostStandardOutput) {
    fs::remove(drive() / "datas" / "testmap.bpp");  // the program reports the missing file
    const std::string lost = ": the program's output is lost\n";
    const Stdio closed = Stdio::closed();
    Result r = launch({"--script", script(kEscAt60)}, Stdio::file("/dev/null"), &closed);
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "vosk: standard output: Bad file descriptor" + lost);

    std::string full = scratch_device("full", 7);
    if (full.empty() && ::geteuid() != 0) full = "/dev/full";
    if (!full.empty()) {
        const Stdio to_full = Stdio::file(full);
        r = launch({"--script", script(kEscAt60)}, Stdio::file("/dev/null"), &to_full);
        EXPECT_EQ(r.status, 6);
        EXPECT_EQ(r.err, "vosk: standard output: No space left on device" + lost);
    }

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    const Stdio broken = Stdio::descriptor(fds[1]);
    r = launch({"--script", script(kEscAt60)}, Stdio::file("/dev/null"), &broken);
    ::close(fds[1]);
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "vosk: standard output: Broken pipe" + lost);

    // Nothing to say, nothing lost.
    write_picture(picture());
    r = launch({"--script", script(kEscAt60)}, Stdio::file("/dev/null"), &closed);
    EXPECT_EQ(r.status, 0) << r.err;
}

// An output naming an input or another output stops the run before the
// machine starts, naming both; nothing is written.
TEST_F(LauncherFiles, OutputsNeverReplaceInputsOrEachOther) {
    const std::string pic = (drive() / "datas" / "testmap.bpp").string();
    const std::string s = script(kEscAt60);
    const std::string shooting = script("10 screenshot " + path("shot.png") + "\n" + kEscAt60);
    const std::string twice =
        script("10 screenshot " + path("shot.png") + "\n20 screenshot " + path("shot.png") + "\n");
    fs::create_symlink(s, path("link.txt"));
    fs::create_hard_link(s, path("hard.txt"));
    fs::create_symlink(path("later.json"), path("dangling"));  // made through the link when written
    struct Case {
        std::vector<std::string> args;
        std::string first, second;
    } cases[] = {
        {{"--script", s, "--report", s}, "--report " + s, "--script " + s},
        {{"--script", s, "--record", path("link.txt")}, "--record " + path("link.txt"), "--script " + s},
        {{"--script", s, "--report", path("hard.txt")}, "--report " + path("hard.txt"), "--script " + s},
        {{"--script", s, "--report", path("later.json"), "--trace", path("dangling")},
         "--trace " + path("dangling"),
         "--report " + path("later.json")},
        {{"--script", s, "--trace", pic}, "--trace " + pic, "drive C:'s datas/testmap.bpp"},
        {{"--script", s, "--end-screenshot", (drive() / "datas" / ".." / "datas" / "testmap.bpp").string()},
         "--end-screenshot",
         "drive C:'s datas/testmap.bpp"},
        {{"--script", s, "--trace", path("x"), "--report", path("x")}, "--trace " + path("x"), "--report " + path("x")},
        {{"--script", s, "--report", path("x"), "--screenshot", path("./x")}, "--screenshot", "--report " + path("x")},
        {{"--script", shooting, "--report", path("shot.png")},
         "the script's screenshot " + path("shot.png") + " (line 1)",
         "--report " + path("shot.png")},
        {{"--script", twice},
         "the script's screenshot " + path("shot.png") + " (line 2)",
         "the script's screenshot " + path("shot.png") + " (line 1)"},
    };
    const std::string script_text = read_text(s), picture_text = read_text(pic);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        Result r = launch(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with("vosk: " + c.first)) << r.err;
        EXPECT_NE(r.err.find(" and " + c.second + " are the same file"), std::string::npos) << r.err;
        EXPECT_EQ(read_text(s), script_text);
        EXPECT_EQ(read_text(pic), picture_text);
        EXPECT_FALSE(fs::exists(path("x")));
        EXPECT_FALSE(fs::exists(path("shot.png")));
        EXPECT_FALSE(fs::exists(path("later.json")));
    }
    // The script on standard input is the file the shell opened there.
    Result piped = launch({"--script", "-", "--record", s}, Stdio::file(s));
    EXPECT_EQ(piped.status, 2);
    EXPECT_NE(piped.err.find("--record " + s + " and the script on standard input"), std::string::npos) << piped.err;
    EXPECT_EQ(read_text(s), script_text);
    // Outputs written in place replace nothing: the null device twice.
    Result null = launch({"--script", s, "--report", "/dev/null", "--trace", "/dev/null"});
    EXPECT_EQ(null.status, 0) << null.err;
}

// A recording keeps the machine's options: replayed without them it runs
// the same machine; an option given again on the command line wins, with
// one line that says so.
TEST_F(LauncherFiles, RecordingReplaysWithItsMachineOptions) {
    const std::vector<std::string> machine = {
        "--fault", "read:*:2:2", "--memory", "1M",          "--cpu-mhz",
        "33",      "--files",    "30",       "--boot-time", "2001-02-03 04:05:06"};
    std::vector<std::string> args = {"--script",      script(kEscAt60), "--record",
                                     path("rec.txt"), "--report",       path("first.json")};
    args.insert(args.end(), machine.begin(), machine.end());
    // The failing read asks what to do, and nobody answers until the frame
    // limit: without the fault the program would end with status 0.
    Result first = launch(args);
    ASSERT_EQ(first.status, 3) << first.err;
    const std::string rec = read_text(path("rec.txt"));
    EXPECT_NE(rec.find("option --fault read:*:2:2:real\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("option --boot-time 2001-02-03T04:05:06\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("\ndrive-hash "), std::string::npos) << rec;

    Result replay = launch({"--script", path("rec.txt"), "--report", path("replay.json")});
    EXPECT_EQ(replay.status, 3) << replay.err;
    EXPECT_EQ(replay.out, first.out);
    EXPECT_EQ(read_text(path("replay.json")), read_text(path("first.json")));
    EXPECT_EQ(replay.err.find("replay may differ"), std::string::npos) << replay.err;

    Result mine = launch({"--script", path("rec.txt"), "--cpu-mhz", "66", "--report", path("mine.json")});
    EXPECT_EQ(mine.status, 3) << mine.err;
    EXPECT_NE(mine.err.find("vosk: --cpu-mhz 66 from the command line, not the recording's 33\n"), std::string::npos)
        << mine.err;
    EXPECT_EQ(json::parse(read_text(path("mine.json")))["frames"],
              json::parse(read_text(path("first.json")))["frames"]);

    // Another picture on the drive: the replay says it may differ.
    std::vector<uint8_t> other = picture();
    other[0] ^= 1;
    write_picture(other);
    Result changed = launch({"--script", path("rec.txt")});
    EXPECT_NE(changed.err.find("not what it was when the script was recorded"), std::string::npos) << changed.err;
}

TEST_F(LauncherFiles, Limits) {
    // The most conventional memory the option allows is what the machine has.
    Result most = launch({"--script", script(kEscAt60), "--conventional", "632K"});
    EXPECT_EQ(most.status, 0) << most.err;
    EXPECT_EQ(most.out, "");
    Result more = launch({"--script", script(kEscAt60), "--conventional", "633K"});
    EXPECT_EQ(more.status, 2);
    EXPECT_EQ(more.err, "vosk: --conventional: '633K' is too large (at most 632K)\n");
    Result memory = launch({"--memory", "4096M"});
    EXPECT_EQ(memory.err, "vosk: --memory: '4096M' is too large (at most 256M)\n");
}

// A picture DOS cannot address whole (4 GB - 1 bytes reads as length -1)
// asks for more memory than there is: the program says so.
TEST_F(LauncherFiles, PictureOfFourGigabytes) {
    for (const uintmax_t size : {uintmax_t(0xFFFFFFFF), uintmax_t(5) << 30}) {
        SCOPED_TRACE(size);
        std::error_code ec;
        fs::resize_file(drive() / "datas" / "testmap.bpp", size, ec);
        if (ec) GTEST_SKIP() << "no sparse file of " << size << " bytes: " << ec.message();
        Result r = launch({"--script", script(kEscAt60)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("Error: Not enough memory\nTried to allocate -1 bytes\n")) << r.out;
        EXPECT_TRUE(r.out.ends_with("\nClosing file datas\\testmap.bpp\n")) << r.out;
    }
}

// Runs vosk as nobody, for what root may read anyway. Returns the child's
// status, or -1 where nobody cannot run it.
int run_as_nobody(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
    constexpr uid_t kNobody = 65534;
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out_fd);
    ::close(err_fd);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
    return WEXITSTATUS(status);
}

// A directory the program may not read: DOS answers access denied.
TEST_F(LauncherFiles, UnreadableDirectoriesAreAccessDenied) {
    fs::permissions(dir(), fs::perms(0755));
    fs::permissions(drive(), fs::perms(0755));
    for (const fs::path& locked : {drive() / "datas", drive()}) {
        SCOPED_TRACE(locked.string());
        fs::permissions(locked, fs::perms::none);
        const std::vector<std::string> argv = {VOSK_BIN,         "--headless", "--drive-c",
                                               drive().string(), "--frames",   "5000"};
        int status;
        if (::geteuid() == 0) {
            status = run_as_nobody(argv, path("nobody_out"), path("nobody_err"));
            if (status < 0) {
                fs::permissions(locked, fs::perms(0755));
                GTEST_SKIP() << "nobody cannot run " << VOSK_BIN;
            }
        } else {
            status = spawn(argv, path("nobody_out"), path("nobody_err"));
        }
        fs::permissions(locked, fs::perms(0755));
        EXPECT_EQ(status, 0) << read_text(path("nobody_err"));
        EXPECT_EQ(read_text(path("nobody_out")),
                  "Error: Bad file open\nDOS error: Permission denied\n\tFile: datas\\testmap.bpp\n\n");
    }
}

}  // namespace
}  // namespace host_test

// A session with more inputs than a replay reads: the recording keeps what
// a replay takes, its switch-off included, and counts the rest.
TEST(Recording, StopsWhereAReplayWouldStop) {
    machine::Machine m{machine::Config{}};
    m.boot();
    host::Recorder rec("", 4);
    machine::Input key{};
    key.kind = machine::Input::Kind::key_down;
    key.bytes = {0x1E};
    for (int i = 0; i < 6; ++i) rec.input(m, key);
    rec.finish(m, true);
    EXPECT_EQ(rec.left_out(), 3u);
    const host::Script s = host::parse_script(rec.text(), "recording");
    ASSERT_EQ(s.actions.size(), 4u);
    EXPECT_EQ(s.actions.back().kind, host::Action::Kind::off);
}
