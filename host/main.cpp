// vosk: builds the virtual PC from the options, boots it, runs the engine
// on it (headless or in a window) and writes the screenshot and the report.
// The program's own output goes to stdout; every launcher message to stderr.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "headless.h"
#include "options.h"
#include "png_writer.h"
#include "report.h"
#include "script.h"
#include "session.h"
#include "trace_file.h"
#include "window.h"

namespace {

void complain(const std::string& message) { std::fprintf(stderr, "vosk: %s\n", message.c_str()); }

// The installed data (drive C:'s default when the current directory has no
// picture), found from the executable: VOSK_DATA_FROM_BIN is the data
// directory relative to the directory of the program, in an installed tree
// and in the build tree alike.
std::filesystem::path data_dir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    return (exe.parent_path() / VOSK_DATA_FROM_BIN).lexically_normal();
}

std::string reason_of(int err) { return std::error_code(err, std::generic_category()).message(); }

// Standard output as a stream that remembers why a write failed, so that a
// lost report can be told apart from an empty one, with its reason.
struct StdoutWatch {
    int error = 0;  // errno of the first failed write
    bool lost = false;
};
StdoutWatch stdout_watch;

ssize_t watched_write(void* cookie, const char* data, size_t n) {
    auto* watch = static_cast<StdoutWatch*>(cookie);
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(STDOUT_FILENO, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (!watch->lost) watch->error = w < 0 ? errno : ENOSPC;
            watch->lost = true;
            return -1;
        }
        done += size_t(w);
    }
    return ssize_t(n);
}

void watch_stdout() {
    cookie_io_functions_t io{};
    io.write = watched_write;
    if (FILE* f = fopencookie(&stdout_watch, "w", io)) stdout = f;
}

// Drive C: must be a directory; one that cannot be read is the program's to
// meet (DOS answers access denied).
void check_drive_c(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) throw host::OptionError("--drive-c: " + dir + ": " + reason_of(errno));
    if (!S_ISDIR(st.st_mode)) throw host::OptionError("--drive-c: " + dir + ": not a directory");
}

// SIGINT, SIGTERM and SIGHUP switch the machine off, as closing the window
// does: the run ends at its next boundary and the outputs are written. A
// second SIGINT ends the process at once, leaving no temporary file behind.
// A signal that comes before the machine runs switches it off as it starts.
std::atomic<machine::Machine*> g_running{nullptr};
std::atomic<int> g_interrupts{0};
std::atomic<bool> g_stop{false};

void on_signal(int sig) {
    if (sig == SIGINT && g_interrupts.fetch_add(1) > 0) {
        host::remove_temporaries();
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);
        return;
    }
    static const char kNote[] = "vosk: switching the machine off (a second Ctrl+C ends at once)\n";
    if (sig == SIGINT) (void)!write(STDERR_FILENO, kNote, sizeof kNote - 1);
    g_stop.store(true);
    if (machine::Machine* m = g_running.load()) m->switch_off();
}

void catch_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

struct Running {
    explicit Running(machine::Machine& m) {
        g_running.store(&m);
        if (g_stop.load()) m.switch_off();
    }
    ~Running() { g_running.store(nullptr); }
};

int launch(int argc, char** argv) {
    using namespace host;
    Options o;
    Script script;
    try {
        o = parse_options({argv + 1, size_t(argc - 1)});
        if (o.help) {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
        std::error_code ec;
        if (!o.drive_c_given) {
            const std::filesystem::path current = std::filesystem::current_path(ec);
            if (ec)
                throw OptionError("drive C: the current directory cannot be found (" + ec.message() +
                                  "); use --drive-c");
            complain(choose_drive_c(o, current, data_dir()));
        }
        check_drive_c(o.config.drive_c.empty() ? "." : o.config.drive_c);
        // A window only on a real display; never one SDL cannot show.
        std::string why;
        if (o.front != FrontEnd::headless) why = open_display();
        const FrontEnd front = resolve_front(o, why.empty());
        if (front == FrontEnd::window && !why.empty()) throw OptionError("--window: " + why + "; use --headless");
        if (o.front == FrontEnd::automatic) {
            if (front == FrontEnd::window)
                complain("showing a window on " + display_name() + " (--headless runs without one)");
            else complain("running headless: " + why);
        }
        o.front = front;
        o.config.paced = resolve_paced(o, front);
        if (!o.script.empty()) script = load_script(o.script);
        else if (o.demo || front == FrontEnd::headless) script = demo_script();
    } catch (const std::exception& e) {
        complain(e.what());
        return kStatusBadUsage;
    }

    std::unique_ptr<machine::Machine> m;
    try {
        m = std::make_unique<machine::Machine>(o.config);
        m->boot();
    } catch (const std::exception& e) {
        complain(std::string("cannot build the machine: ") + e.what());
        return kStatusBadUsage;
    }
    try {
        hold_handles(*m, o.handles_used);
    } catch (const std::exception& e) {
        complain(e.what());
        return kStatusBadUsage;
    }

    // From here on the signals are the launcher's: the trace's temporary
    // file is made under their watch.
    catch_signals();
    std::unique_ptr<TraceFile> trace;
    if (!o.trace.empty()) {
        try {
            trace = std::make_unique<TraceFile>(o.trace);
        } catch (const std::exception& e) {
            complain("trace: " + std::string(e.what()));
            return kStatusOutputFailed;
        }
        m->set_trace(trace.get(), o.trace_kinds);
    }

    Player player(script, o.frames, !o.screenshot.empty());
    Recorder recorder;
    Recorder* rec = o.record.empty() ? nullptr : &recorder;
    Outcome outcome;
    {
        Running running(*m);
        if (o.front == FrontEnd::window) {
            try {
                // A scripted session ends with its program; one driven by a
                // person keeps the exit report on the screen for reading.
                const bool hold = o.script.empty() && !o.demo;
                outcome = run_window(*m, player, rec, WindowSettings{o.scale, o.mouse_speed, hold});
            } catch (const std::exception& e) {
                complain(std::string(e.what()) + " (try --headless)");
                return kStatusBadUsage;
            }
        } else {
            outcome = run_headless(*m, player, rec);
        }
    }

    int status = exit_status(outcome);
    if (outcome.end == Outcome::End::halted) complain("the machine halted: " + outcome.halt_message);
    for (const std::string& err : player.errors()) {
        complain(err);
        status = kStatusOutputFailed;
    }
    if (!o.screenshot.empty()) {
        try {
            write_png(o.screenshot, player.final_frame(*m));
        } catch (const std::exception& e) {
            complain(std::string("screenshot: ") + e.what());
            status = kStatusOutputFailed;
        }
    }
    if (!o.end_screenshot.empty()) {
        try {
            write_png(o.end_screenshot, player.end_frame(*m));
        } catch (const std::exception& e) {
            complain("end screenshot " + o.end_screenshot + ": " + e.what());
            status = kStatusOutputFailed;
        }
    }
    if (rec) {
        try {
            recorder.finish(*m, outcome.end == Outcome::End::switched_off);
            write_output_file(o.record, recorder.text().data(), recorder.text().size());
        } catch (const std::exception& e) {
            complain("record " + o.record + ": " + e.what());
            status = kStatusOutputFailed;
        }
    }
    if (!o.report.empty()) {
        try {
            const std::string json = report_json(observe(*m, o.handles_used), outcome);
            write_output_file(o.report, json.data(), json.size());
        } catch (const std::exception& e) {
            complain("report: " + std::string(e.what()));
            status = kStatusOutputFailed;
        }
    }
    if (trace) {
        m->set_trace(nullptr);
        try {
            trace->commit();
        } catch (const std::exception& e) {
            complain("trace: " + std::string(e.what()));
            status = kStatusOutputFailed;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away makes a write fail with EPIPE, reported as
    // any other failed write, instead of ending the launcher silently.
    std::signal(SIGPIPE, SIG_IGN);
    watch_stdout();
    int status = launch(argc, argv);
    if (std::fflush(stdout) != 0 && !stdout_watch.lost) {
        stdout_watch.lost = true;
        stdout_watch.error = errno;
    }
    if (stdout_watch.lost || std::ferror(stdout)) {
        complain(
            "standard output: " + (stdout_watch.error ? reason_of(stdout_watch.error) : std::string("write failed")) +
            ": the program's output is lost");
        status = host::kStatusStdoutLost;
    }
    return status;
}
