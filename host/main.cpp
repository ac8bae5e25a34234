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

#include "drive.h"
#include "headless.h"
#include "outputs.h"
#include "options.h"
#include "output_file.h"
#include "png_writer.h"
#include "report.h"
#include "script.h"
#include "session.h"
#include "signal_file.h"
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

// Drive C: as --drive-c names it or as chosen (one line says which); it
// must be a directory.
void settle_drive_c(host::Options& o) {
    if (!o.drive_c_given) {
        std::error_code ec;
        const std::filesystem::path current = std::filesystem::current_path(ec);
        if (ec)
            throw host::OptionError("drive C: the current directory cannot be found (" + ec.message() +
                                    "); use --drive-c");
        complain(host::choose_drive_c(o, current, data_dir()));
    }
    check_drive_c(o.config.drive_c.empty() ? "." : o.config.drive_c);
}

// A window only on a real display; never one SDL cannot show.
void choose_front_end(host::Options& o) {
    using host::FrontEnd;
    std::string why;
    if (o.front != FrontEnd::headless) why = host::open_display();
    const FrontEnd front = host::resolve_front(o, why.empty());
    if (front == FrontEnd::window && !why.empty()) throw host::OptionError("--window: " + why + "; use --headless");
    if (o.front == FrontEnd::automatic) {
        if (front == FrontEnd::window)
            complain("showing a window on " + host::display_name() + " (--headless runs without one)");
        else complain("running headless: " + why);
    }
    o.front = front;
    o.config.paced = host::resolve_paced(o, front);
}

// The script to play; a recorded one sets the machine as it was, where the
// command line does not say otherwise.
host::Script read_script(host::Options& o, std::string& hash) {
    host::Script script;
    if (!o.script.empty()) script = host::load_script(o.script);
    else if (o.demo || o.front == host::FrontEnd::headless) script = host::demo_script();
    std::vector<std::string> notes;
    host::apply_recorded(o, script.options, o.script == "-" ? "<stdin>" : o.script, notes);
    for (const std::string& note : notes) complain(note);
    if (!o.record.empty() || !script.drive_hash.empty()) hash = host::drive_hash(o.config.drive_c);
    if (!script.drive_hash.empty() && script.drive_hash != hash)
        complain("drive C:'s datas folder is not what it was when the script was recorded (hash " + hash +
                 ", recorded " + script.drive_hash + "): the replay may differ");
    return script;
}

// Everything before the machine is built: drive C:, the front end, the
// script (a recording's options applied), and no output that would replace
// an input or another output.
host::Script prepare(host::Options& o, std::string& drive_hash) {
    settle_drive_c(o);
    choose_front_end(o);
    host::Script script = read_script(o, drive_hash);
    host::check_outputs(host::run_files(o, script));
    return script;
}

std::unique_ptr<machine::Machine> build_machine(const host::Options& o) {
    std::unique_ptr<machine::Machine> m;
    try {
        m = std::make_unique<machine::Machine>(o.config);
        m->boot();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("cannot build the machine: ") + e.what());
    }
    host::hold_handles(*m, o.handles_used);
    return m;
}

// The trace, attached to the machine: the file's extension chooses a
// waveform (.vcd), trace events (.json) or text. Neither without --trace.
struct Traces {
    std::unique_ptr<host::TraceFile> text;
    std::unique_ptr<host::SignalFile> signals;
};

Traces open_trace(const host::Options& o, machine::Machine& m) {
    Traces t;
    if (o.trace.empty()) return t;
    try {
        t.signals = host::open_signal_file(o.trace, o.trace_kinds);
        if (!t.signals) t.text = std::make_unique<host::TraceFile>(o.trace);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("trace: ") + e.what());
    }
    if (t.text) m.set_trace(t.text.get(), o.trace_kinds);
    if (t.signals) {
        m.set_signals(t.signals.get());
        unsigned kinds = 0;
        if (machine::TraceSink* lines = t.signals->text_lines(kinds)) m.set_trace(lines, kinds);
    }
    return t;
}

// Runs the program in the chosen front end. Throws std::runtime_error when
// no window opens.
host::Outcome run(const host::Options& o, machine::Machine& m, host::Player& player, host::Recorder* rec) {
    Running running(m);
    if (o.front != host::FrontEnd::window) return host::run_headless(m, player, rec);
    // A scripted session ends with its program; one driven by a person
    // keeps the exit report on the screen for reading.
    const bool hold = o.script.empty() && !o.demo;
    try {
        return host::run_window(m, player, rec, host::WindowSettings{o.scale, o.mouse_speed, hold, o.fullscreen});
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(e.what()) + " (try --headless)");
    }
}

// Writes one output; a failure is a message and status 5.
template <typename Write>
void write_output(const std::string& what, int& status, Write&& write) {
    try {
        write();
    } catch (const std::exception& e) {
        complain(what + ": " + e.what());
        status = host::kStatusOutputFailed;
    }
}

int write_outputs(const host::Options& o, machine::Machine& m, host::Player& player, host::Recorder* rec,
                  Traces& traces, const host::Outcome& outcome) {
    using namespace host;
    int status = exit_status(outcome);
    if (outcome.end == Outcome::End::halted) complain("the machine halted: " + outcome.halt_message);
    for (const std::string& err : player.errors()) {
        complain(err);
        status = kStatusOutputFailed;
    }
    if (!o.screenshot.empty())
        write_output("screenshot", status, [&] { write_png(o.screenshot, player.final_frame(m)); });
    if (!o.end_screenshot.empty())
        write_output("end screenshot " + o.end_screenshot, status,
                     [&] { write_png(o.end_screenshot, player.end_frame(m)); });
    if (rec)
        write_output("record " + o.record, status, [&] {
            rec->finish(m, outcome.end == Outcome::End::switched_off);
            write_output_file(o.record, rec->text().data(), rec->text().size());
            if (rec->left_out())
                complain("record " + o.record + ": the session took " + std::to_string(rec->left_out()) +
                         " inputs more than a replay reads (" + std::to_string(kMaxRecordedActions) +
                         " actions); the recording replays the session up to there");
        });
    if (!o.report.empty())
        write_output("report", status, [&] {
            const std::string json = report_json(observe(m, o.handles_used), outcome);
            write_output_file(o.report, json.data(), json.size());
        });
    if (traces.text) {
        m.set_trace(nullptr);
        write_output("trace", status, [&] { traces.text->commit(); });
    }
    if (traces.signals) {
        m.set_signals(nullptr);
        m.set_trace(nullptr);
        write_output("trace", status, [&] { traces.signals->commit(m.now()); });
    }
    return status;
}

// An end of the launch before its outputs are written: the message for
// stderr and the status.
struct Stop {
    int status;
    std::string message;
};

// Runs one step of the launch; its failure ends the launch with `status`.
template <typename Step>
auto or_stop(int status, Step&& step) {
    try {
        return step();
    } catch (const std::exception& e) {
        throw Stop{status, e.what()};
    }
}

int launch(int argc, char** argv) {
    using namespace host;
    try {
        Options o = or_stop(kStatusBadUsage, [&] { return parse_options({argv + 1, size_t(argc - 1)}); });
        if (o.help || o.version) {
            std::fputs((o.help ? usage() : version_text()).c_str(), stdout);
            return 0;
        }
        std::string drive_hash;
        const Script script = or_stop(kStatusBadUsage, [&] { return prepare(o, drive_hash); });
        const std::unique_ptr<machine::Machine> m = or_stop(kStatusBadUsage, [&] { return build_machine(o); });
        // From here on the signals are the launcher's: the trace's temporary
        // file is made under their watch.
        catch_signals();
        Traces traces = or_stop(kStatusOutputFailed, [&] { return open_trace(o, *m); });
        Player player(script, o.frames, !o.screenshot.empty());
        Recorder recorder(recorded_header(o, drive_hash));
        Recorder* rec = o.record.empty() ? nullptr : &recorder;
        const Outcome outcome = or_stop(kStatusBadUsage, [&] { return run(o, *m, player, rec); });
        return write_outputs(o, *m, player, rec, traces, outcome);
    } catch (const Stop& stop) {
        complain(stop.message);
        return stop.status;
    }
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
