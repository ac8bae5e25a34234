// vosk: builds the virtual PC from the options, boots it, runs the engine
// on it (headless or in a window) and writes the screenshot and the report.
// The program's own output goes to stdout; every launcher message to stderr.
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
#include "trace_file.h"
#include "window.h"

namespace {

void complain(const std::string& message) { std::fprintf(stderr, "vosk: %s\n", message.c_str()); }

bool display_available() {
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* v = std::getenv(var);
        if (v && *v) return true;
    }
    return false;
}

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
        const FrontEnd front = resolve_front(o, display_available());
        // Without a display SDL would fall back to an invisible window.
        if (front == FrontEnd::window && !display_available())
            throw OptionError("--window: no display (DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER are unset); "
                              "use --headless");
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
    Outcome outcome;
    if (o.front == FrontEnd::window) {
        try {
            outcome = run_window(*m, player, WindowSettings{o.scale});
        } catch (const std::exception& e) {
            complain(std::string(e.what()) + " (try --headless)");
            return kStatusBadUsage;
        }
    } else {
        outcome = run_headless(*m, player);
    }

    int status = exit_status(outcome);
    if (outcome.end == Outcome::End::halted) complain("the machine halted: " + outcome.halt_message);
    for (const std::string& err : player.errors()) {
        complain(err);
        status = kStatusOutputFailed;
    }
    if (!o.screenshot.empty()) {
        try {
            const machine::Frame* f = player.final_frame(*m);
            if (!f) throw std::runtime_error("no graphics picture was shown");
            write_png(o.screenshot, *f);
        } catch (const std::exception& e) {
            complain("screenshot " + o.screenshot + ": " + e.what());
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
    int status = launch(argc, argv);
    std::fflush(stdout);
    return status;
}
