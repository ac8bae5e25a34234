#include "script.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace host {
namespace {

using Kind = machine::Input::Kind;

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

class LineParser {
public:
    LineParser(std::string_view source, int line, std::vector<std::string_view> words)
        : source_(source), line_(line), words_(std::move(words)) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw ScriptError(std::string(source_) + ":" + std::to_string(line_) + ": " + what);
    }

    std::string_view next(const char* what) {
        if (pos_ >= words_.size()) fail(std::string("missing ") + what);
        return words_[pos_++];
    }

    // Takes the next word if it is `word`.
    bool take(std::string_view word) {
        if (pos_ >= words_.size() || words_[pos_] != word) return false;
        ++pos_;
        return true;
    }

    bool at_end() const { return pos_ >= words_.size(); }

    uint8_t hex_byte() {
        std::string_view w = next("scan code byte");
        unsigned v = 0;
        auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), v, 16);
        if (ec != std::errc() || ptr != w.data() + w.size() || v > 0xFF || w.size() > 2)
            fail("scan code byte '" + std::string(w) + "' is not two hex digits");
        return uint8_t(v);
    }

    void end() const {
        if (pos_ < words_.size()) fail("unexpected '" + std::string(words_[pos_]) + "'");
    }

    template <typename T>
    T number(const char* what, T lo, T hi) {
        std::string_view w = next(what);
        T v{};
        auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        if (ec != std::errc() || p != w.data() + w.size() || !(v >= lo && v <= hi)) {
            std::ostringstream range;
            range << lo << " to " << hi;
            fail(std::string(what) + " '" + std::string(w) + "' is not a number from " + range.str());
        }
        return v;
    }

    // One of `choices`; returns its index.
    size_t choice(const char* what, std::initializer_list<std::string_view> choices) {
        std::string_view w = next(what);
        size_t i = 0;
        for (std::string_view c : choices) {
            if (w == c) return i;
            ++i;
        }
        std::string list;
        for (std::string_view c : choices) {
            if (!list.empty()) list += '|';
            list.append(c);
        }
        fail(std::string(what) + " '" + std::string(w) + "' is not " + list);
    }

private:
    std::string_view source_;
    int line_;
    std::vector<std::string_view> words_;
    size_t pos_ = 0;
};

void parse_line(LineParser& p, uint64_t frame, machine::Time offset, int line, std::vector<Action>& out) {
    Action a;
    a.frame = frame;
    a.offset = offset;
    a.line = line;
    machine::Input& in = a.input;
    switch (p.choice("action", {"key", "joy", "mouse", "screenshot", "break", "off", "scan"})) {
    case 0: {  // key down|up|tap|make|break NAME
        size_t how = p.choice("key action", {"down", "up", "tap", "make", "break"});
        std::string_view name = p.next("key name");
        std::optional<Key> key = find_key(name);
        if (!key) p.fail("unknown key '" + std::string(name) + "'");
        p.end();
        a.key = *key;
        if (how >= 3) {  // one make or break sequence, as recorded
            in.kind = how == 3 ? Kind::key_down : Kind::key_up;
            in.bytes = how == 3 ? make_bytes(*key) : break_bytes(*key);
            a.repeats = false;
            if (in.bytes.empty()) p.fail("key '" + std::string(name) + "' has no break code");
            out.push_back(a);
            return;
        }
        Action up = a;
        up.input.kind = Kind::key_up;
        up.input.bytes = break_bytes(*key);
        in.kind = Kind::key_down;
        in.bytes = make_bytes(*key);
        if (how != 1) out.push_back(a);
        if (how != 0) {
            if (how == 2) up.frame = frame + kTapFrames;
            // Pause has no break code: releasing it sends nothing.
            if (!up.input.bytes.empty()) out.push_back(up);
        }
        return;
    }
    case 1: {  // joy N connect|disconnect|axis|button
        in.stick = p.number<int>("stick", 1, 2) - 1;
        switch (p.choice("joystick action", {"connect", "disconnect", "axis", "button"})) {
        case 0: in.kind = Kind::joy_connect; break;
        case 1: in.kind = Kind::joy_disconnect; break;
        case 2:
            in.kind = Kind::joy_axis;
            in.axis = int(p.choice("axis", {"x", "y"}));
            // "none" unplugs the axis's pot: its line never drops.
            in.value = p.take("none") ? machine::kNoPot : p.number<double>("position", -1.0, 1.0);
            break;
        case 3:
            in.kind = Kind::joy_button;
            in.button = p.number<int>("button", 1, 2) - 1;
            in.down = p.choice("button action", {"down", "up"}) == 0;
            break;
        }
        break;
    }
    case 2:  // mouse move DX DY | mouse button NAME down|up
        if (p.choice("mouse action", {"move", "button"}) == 0) {
            in.kind = Kind::mouse_move;
            in.dx = p.number<int>("DX", -32768, 32767);
            in.dy = p.number<int>("DY", -32768, 32767);
        } else {
            in.kind = Kind::mouse_button;
            in.button = int(p.choice("mouse button", {"left", "right", "middle"}));
            in.down = p.choice("button action", {"down", "up"}) == 0;
        }
        break;
    case 3:
        if (a.offset) p.fail("a screenshot is taken at a retrace: no +OFFSET");
        a.kind = Action::Kind::screenshot;
        a.file = std::string(p.next("file name"));
        break;
    case 4:  // break [real|protected]: the mode in which DOS raises int 23h
        in.kind = Kind::ctrl_break;
        if (p.take("protected")) in.to_protected_mode = true;
        else p.take("real");
        break;
    case 5: a.kind = Action::Kind::off; break;
    case 6:  // scan XX XX ...: bytes for port 60h
        in.kind = Kind::scan_bytes;
        do in.bytes.push_back(p.hex_byte());
        while (!p.at_end());
        break;
    }
    p.end();
    out.push_back(std::move(a));
}

bool action_order(const Action& a, const Action& b) {
    return a.frame != b.frame ? a.frame < b.frame : a.offset < b.offset;
}

std::string trimmed(std::string_view v) {
    const size_t first = v.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return "";
    return std::string(v.substr(first, v.find_last_not_of(" \t\r") - first + 1));
}

// Takes a script a line at a time and keeps it within the limits of a
// source that may never end.
class ScriptBuilder {
public:
    explicit ScriptBuilder(std::string_view source) : source_(source) {}

    void take(std::string_view line, int line_no) {
        // A byte-order mark some editors put first.
        if (line_no == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        // A script is text: a control character means the wrong file.
        for (size_t i = 0; i < line.size(); ++i) {
            const auto c = uint8_t(line[i]);
            if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) {
                char byte[8];
                std::snprintf(byte, sizeof byte, "0x%02X", c);
                fail(line_no, std::string("not text (byte ") + byte + " at column " + std::to_string(i + 1) + ")");
            }
        }
        std::string_view code = line;
        if (size_t hash = code.find('#'); hash != std::string_view::npos) code = code.substr(0, hash);
        std::vector<std::string_view> words = split_words(code);
        if (words.empty()) {
            idle(line.size(), line_no);
            return;
        }
        idle_lines_ = idle_bytes_ = 0;
        if (words[0] == "option" || words[0] == "drive-hash") return header(line, words, line_no);
        action(std::move(words), line_no);
    }

    Script finish() {
        std::stable_sort(s_.actions.begin(), s_.actions.end(), action_order);
        return std::move(s_);
    }

private:
    [[noreturn]] void fail(int line_no, const std::string& what) const {
        throw ScriptError(source_ + ":" + std::to_string(line_no) + ": " + what);
    }

    // Blank lines and comments: a source of nothing else ends here.
    void idle(size_t bytes, int line_no) {
        ++idle_lines_;
        idle_bytes_ += bytes + 1;
        if (idle_lines_ > kMaxIdleLines || idle_bytes_ > kMaxIdleBytes)
            fail(line_no, "more than " + std::to_string(kMaxIdleLines) + " lines or " + std::to_string(kMaxIdleBytes) +
                              " bytes without an action");
    }

    // "option NAME VALUE" (VALUE the rest of the line, which holds no
    // comment) or "drive-hash HASH", before the first action.
    void header(std::string_view line, const std::vector<std::string_view>& words, int line_no) {
        if (!s_.actions.empty()) fail(line_no, "'" + std::string(words[0]) + "' lines come before the first action");
        if (words[0] == "drive-hash") {
            if (words.size() != 2 || words[1].size() != 16 ||
                words[1].find_first_not_of("0123456789abcdef") != std::string_view::npos)
                fail(line_no, "drive-hash takes one hash of 16 hex digits");
            s_.drive_hash = std::string(words[1]);
            return;
        }
        if (words.size() < 2) fail(line_no, "missing option name");
        const OptionSpec* spec = find_option(words[1]);
        if (!spec || !spec->recorded || words[1] != spec->name)
            fail(line_no,
                 std::string(1, '\'').append(words[1]).append("' is not an option of the machine a script can set"));
        if (!spec->repeatable && std::any_of(s_.options.begin(), s_.options.end(),
                                             [&](const ScriptOption& o) { return o.name == spec->name; }))
            fail(line_no, std::string(spec->name) + " is set twice");
        if (s_.options.size() >= kMaxScriptOptions)
            fail(line_no, "more than " + std::to_string(kMaxScriptOptions) + " option lines");
        const size_t name_end = size_t(words[1].data() + words[1].size() - line.data());
        std::string value = trimmed(line.substr(name_end));
        if (value.empty()) fail(line_no, std::string(spec->name) + " needs a value");
        Options scratch;
        try {
            spec->apply(scratch, value);
        } catch (const OptionError& e) {
            fail(line_no, e.what());
        }
        s_.options.push_back({std::string(spec->name), std::move(value), line_no});
    }

    // FRAME ACTION ... or FRAME+OFFSET ACTION ...
    void action(std::vector<std::string_view> words, int line_no) {
        const std::string_view when = words[0];
        const size_t plus = when.find('+');
        words[0] = when.substr(0, plus);
        std::vector<std::string_view> offset_word;
        if (plus != std::string_view::npos) offset_word.push_back(when.substr(plus + 1));
        LineParser p(source_, line_no, std::move(words));
        const uint64_t frame = p.number<uint64_t>("frame", 0, UINT64_MAX - kTapFrames);
        machine::Time offset = 0;
        if (!offset_word.empty()) {
            LineParser o(source_, line_no, std::move(offset_word));
            offset = o.number<machine::Time>("offset", 0, UINT64_MAX / 2);
        }
        const bool recorded = !s_.options.empty() || !s_.drive_hash.empty();
        const size_t limit = recorded ? kMaxRecordedActions : kMaxScriptActions;
        parse_line(p, frame, offset, line_no, s_.actions);
        if (s_.actions.size() > limit)
            fail(line_no, "more than " + std::to_string(limit) + " actions" +
                              (recorded ? std::string(" in a recorded script") : std::string()));
    }

    std::string source_;
    Script s_;
    size_t idle_lines_ = 0, idle_bytes_ = 0;
};

}  // namespace

Script parse_script(std::string_view text, std::string_view source, int first_line) {
    ScriptBuilder b(source);
    int line_no = first_line - 1;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        b.take(text.substr(0, nl), ++line_no);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    return b.finish();
}

namespace {

// Reads a script a line at a time from `fd` and parses each line as it
// comes, so that a bad source ends at its first bad line and memory stays
// bounded whatever the source holds.
class ScriptReader {
public:
    ScriptReader(int fd, std::string source) : fd_(fd), source_(std::move(source)), builder_(source_) {}

    Script read() {
        std::string line;
        int line_no = 0;
        for (;;) {
            const ssize_t n = ::read(fd_, chunk_, sizeof chunk_);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int err = errno;
                throw ScriptError(source_ + ": cannot read the script: " + reason_of(err) +
                                  (fd_ == STDIN_FILENO && err == EBADF ? " (standard input is closed)" : ""));
            }
            std::string_view data(chunk_, size_t(n));
            if (n == 0) {
                if (!line.empty()) builder_.take(line, ++line_no);
                break;
            }
            while (!data.empty()) {
                const size_t nl = data.find('\n');
                const std::string_view piece = data.substr(0, nl);
                if (line.size() + piece.size() > kMaxScriptLine)
                    throw ScriptError(source_ + ":" + std::to_string(line_no + 1) + ": line longer than " +
                                      std::to_string(kMaxScriptLine) + " bytes");
                line.append(piece);
                if (nl == std::string_view::npos) break;
                data.remove_prefix(nl + 1);
                builder_.take(line, ++line_no);
                line.clear();
            }
        }
        return builder_.finish();
    }

private:
    static std::string reason_of(int err) { return std::error_code(err, std::generic_category()).message(); }

    int fd_;
    std::string source_;
    ScriptBuilder builder_;
    char chunk_[64 * 1024];
};

}  // namespace

Script load_script(const std::string& path) {
    if (path == "-") return ScriptReader(STDIN_FILENO, "<stdin>").read();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw ScriptError(path +
                          ": cannot open the script: " + std::error_code(err, std::generic_category()).message());
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return ScriptReader(fd, path).read();
}

const std::string_view kDemoScript = R"(# The built-in demo: joystick 1 is plugged in and calibrated, joystick 2
# is absent, then the test picture runs until Esc.
0    joy 1 connect
0    joy 1 axis x 0
0    joy 1 axis y 0
20   joy 1 axis x -0.5
25   joy 1 axis x -1
40   joy 1 axis x 0.5
45   joy 1 axis x 1
60   joy 1 axis x 0
60   joy 1 axis y -0.5
65   joy 1 axis y -1
80   joy 1 axis y 0.5
85   joy 1 axis y 1
100  joy 1 axis y 0
120  key tap esc     # stick 1 done: its centre is measured; stick 2 does not answer
420  key tap esc     # end of the test picture: the program exits
)";

Script demo_script() { return parse_script(kDemoScript, "<demo>"); }

std::string recorded_line(uint64_t frame, machine::Time offset, const machine::Input& in) {
    std::ostringstream line;
    line << frame;
    if (offset) line << '+' << offset;
    line << ' ';
    auto hex = [&](const std::vector<uint8_t>& bytes) {
        line << "scan";
        char b[4];
        for (uint8_t v : bytes) {
            std::snprintf(b, sizeof b, "%02x", v);
            line << ' ' << b;
        }
    };
    static const char* const kButtons[] = {"left", "right", "middle"};
    switch (in.kind) {
    case Kind::key_down:
    case Kind::key_up: {
        const bool make = in.kind == Kind::key_down;
        if (std::optional<Key> k = key_from_bytes(in.bytes, make))
            line << "key " << (make ? "make " : "break ") << key_name(*k);
        else hex(in.bytes);
        break;
    }
    case Kind::scan_bytes: hex(in.bytes); break;
    case Kind::joy_connect: line << "joy " << in.stick + 1 << " connect"; break;
    case Kind::joy_disconnect: line << "joy " << in.stick + 1 << " disconnect"; break;
    case Kind::joy_axis: {
        // The shortest form that reads back as the same number; an
        // unplugged pot as "none".
        char v[32] = "none";
        if (std::isfinite(in.value)) *std::to_chars(v, v + sizeof v - 1, in.value).ptr = '\0';
        line << "joy " << in.stick + 1 << " axis " << (in.axis ? 'y' : 'x') << ' ' << v;
        break;
    }
    case Kind::joy_button:
        line << "joy " << in.stick + 1 << " button " << in.button + 1 << (in.down ? " down" : " up");
        break;
    case Kind::mouse_move: line << "mouse move " << in.dx << ' ' << in.dy; break;
    case Kind::mouse_button:
        line << "mouse button " << kButtons[std::clamp(in.button, 0, 2)] << (in.down ? " down" : " up");
        break;
    case Kind::ctrl_break: line << (in.to_protected_mode ? "break protected" : "break"); break;
    case Kind::power_off: line << "off"; break;
    }
    line << '\n';
    return line.str();
}

std::string recorded_header(const Options& o, const std::string& drive_hash) {
    std::string h = "# vosk input script, recorded (FRAME+OFFSET: machine time after that retrace)\n";
    h += recorded_options(o);
    if (!drive_hash.empty()) h += "drive-hash " + drive_hash + "\n";
    return h;
}

}  // namespace host
