#include "script_round_trip.h"

#include <cstring>
#include <sstream>

namespace host_test {
namespace {

using Kind = machine::Input::Kind;

struct Taken {
    uint64_t frame;
    machine::Time offset;
    machine::Input input;
};

// The inputs of a script as the machine takes them: a switch-off is one,
// a screenshot none.
std::vector<Taken> inputs_of(const host::Script& s) {
    std::vector<Taken> out;
    for (const host::Action& a : s.actions) {
        if (a.kind == host::Action::Kind::screenshot) continue;
        machine::Input in = a.input;
        if (a.kind == host::Action::Kind::off) {
            in = {};
            in.kind = Kind::power_off;
        }
        out.push_back({a.frame, a.offset, in});
    }
    return out;
}

// Key sequences are bytes for port 60h, whether named or raw.
Kind bytes_kind(Kind k) { return k == Kind::key_down || k == Kind::key_up ? Kind::scan_bytes : k; }

std::string differs(const Taken& a, const Taken& b) {
    const machine::Input &x = a.input, &y = b.input;
    std::ostringstream why;
    if (a.frame != b.frame || a.offset != b.offset) why << "time " << b.frame << '+' << b.offset << ' ';
    if (bytes_kind(x.kind) != bytes_kind(y.kind)) why << "kind ";
    if (x.bytes != y.bytes) why << "bytes ";
    if (x.stick != y.stick || x.axis != y.axis || x.button != y.button || x.down != y.down) why << "stick/button ";
    if (std::memcmp(&x.value, &y.value, sizeof x.value) != 0) why << "value " << y.value << ' ';
    if (x.to_protected_mode != y.to_protected_mode) why << "mode ";
    if (x.dx != y.dx || x.dy != y.dy) why << "motion ";
    return why.str();
}

}  // namespace

std::string round_trip(const host::Script& s) {
    host::Options o;
    std::vector<std::string> notes;
    try {
        host::apply_recorded(o, s.options, "script", notes);
    } catch (const host::OptionError&) {
        return "";  // a machine the launcher refuses: nothing to record
    }
    std::string text = host::recorded_header(o, s.drive_hash);
    const std::vector<Taken> taken = inputs_of(s);
    for (const Taken& t : taken) text += host::recorded_line(t.frame, t.offset, t.input);
    host::Script back;
    try {
        back = host::parse_script(text, "recorded");
    } catch (const host::ScriptError& e) {
        return std::string("refused: ") + e.what() + "\n" + text;
    }
    host::Options replayed;
    host::apply_recorded(replayed, back.options, "recorded", notes);
    if (host::recorded_options(replayed) != host::recorded_options(o)) return "other options:\n" + text;
    if (back.drive_hash != s.drive_hash) return "other drive hash";
    const std::vector<Taken> again = inputs_of(back);
    if (again.size() != taken.size()) return "other count of inputs:\n" + text;
    for (size_t i = 0; i < taken.size(); ++i)
        if (std::string why = differs(taken[i], again[i]); !why.empty())
            return "input " + std::to_string(i) + ": " + why + "\n" + text;
    return "";
}

}  // namespace host_test
