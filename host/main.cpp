// vosk: builds the virtual PC from the options, boots it, runs the engine
// on it (headless or in a window) and writes the screenshot and the report.
// The program's own output goes to stdout; every launcher message to stderr.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "headless.h"
#include "options.h"
#include "png_writer.h"
#include "report.h"
#include "script.h"
#include "session.h"
#include "window.h"

namespace {

void complain(const std::string& message) { std::fprintf(stderr, "vosk: %s\n", message.c_str()); }

// SIGINT, SIGTERM and SIGHUP switch the machine off, as closing the window
// does: the run ends at its next boundary and the outputs are written. A
// second SIGINT ends the process at once.
std::atomic<machine::Machine*> g_running{nullptr};
std::atomic<int> g_interrupts{0};

void on_signal(int sig) {
    if (sig == SIGINT && g_interrupts.fetch_add(1) > 0) {
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);
        return;
    }
    static const char kNote[] = "vosk: switching the machine off (a second Ctrl+C ends at once)\n";
    if (sig == SIGINT) (void)!write(STDERR_FILENO, kNote, sizeof kNote - 1);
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
    explicit Running(machine::Machine& m) { g_running.store(&m); }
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
        if (!std::filesystem::is_directory(o.config.drive_c, ec))
            throw OptionError("--drive-c: " + o.config.drive_c + " is not a directory");
        // A window only on a real display; never one SDL cannot show.
        std::string why;
        if (o.front != FrontEnd::headless) why = open_display();
        const FrontEnd front = resolve_front(o, why.empty());
        if (front == FrontEnd::window && !why.empty()) throw OptionError("--window: " + why + "; use --headless");
        if (o.front == FrontEnd::automatic) {
            if (front == FrontEnd::window)
                complain("showing a window on " + display_name() + " (--headless runs without one)");
            else
                complain("running headless: " + why);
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

    Player player(script, o.frames, !o.screenshot.empty());
    Recorder recorder;
    Recorder* rec = o.record.empty() ? nullptr : &recorder;
    Outcome outcome;
    catch_signals();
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
            complain("screenshot " + o.screenshot + ": " + e.what());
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
            write_file_atomically(o.record, recorder.text().data(), recorder.text().size());
        } catch (const std::exception& e) {
            complain("record " + o.record + ": " + e.what());
            status = kStatusOutputFailed;
        }
    }
    if (!o.report.empty()) {
        try {
            const std::string json = report_json(observe(*m, o.handles_used), outcome);
            write_file_atomically(o.report, json.data(), json.size());
        } catch (const std::exception& e) {
            complain("report: " + std::string(e.what()));
            status = kStatusOutputFailed;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    int status = launch(argc, argv);
    std::fflush(stdout);
    return status;
}
