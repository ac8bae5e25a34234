/*
 * Turns the stream of timed machine events into one of two waveform files, with start() first,
 * then the events in time order, then commit(). The VCD side gathers bit changes in a buffer that
 * spills to a temporary file, because its header has to declare wires discovered during the run;
 * commit() writes the header and copies the changes in after it. The Chrome side appends finished
 * JSON events to its buffer and passes them on to the output as it fills. Both keep the first
 * write failure in error_, drop later data and throw from commit() before the output is put in
 * place.
 */
#include "signal_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace host {

using machine::Signal;
using machine::Time;

namespace {

constexpr size_t kSpill = 1 << 20;  // bytes gathered before they go to the file

// `tail` in any case: "RUN.VCD" is a dump too.
bool ends_with(std::string_view s, std::string_view tail) {
    // Only `s` is lowered, so `tail` has to be given in lower case. A name shorter than the tail
    // cannot match, and without this test the subtraction below would wrap around.
    if (s.size() < tail.size()) return false;
    s = s.substr(s.size() - tail.size());
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != tail[i]) return false;
    return true;
}

void append_uint(std::string& s, uint64_t v) {
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room; it writes no
    // terminator, hence the append up to r.ptr.
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    s.append(b, r.ptr);
}

// Microseconds with three decimals: whole nanoseconds, exact.
void append_us(std::string& s, uint64_t ns) {
    append_uint(s, ns / 1000);
    // The remainder is padded to three digits: 1234567 ns gives 1234.567 and 5 ns gives 0.005.
    const unsigned f = unsigned(ns % 1000);
    const char d[4] = {'.', char('0' + f / 100), char('0' + f / 10 % 10), char('0' + f % 10)};
    s.append(d, 4);
}

void append_hex(std::string& s, unsigned v, int digits) {
    static const char kHex[] = "0123456789ABCDEF";
    // Exactly `digits` digits, highest first; bits of `v` above them are dropped.
    for (int i = digits - 1; i >= 0; --i) s.push_back(kHex[(v >> (4 * i)) & 15]);
}

// VCD identifiers: printable characters from '!' to '~', in base 94.
std::string vcd_id(int n) {
    std::string id;
    // The lowest digit comes first, and the loop body runs once even for 0: 0 gives "!", 93 gives
    // "~", and 94 gives "!" followed by a double quote. Different numbers give different
    // identifiers.
    do {
        id.push_back(char('!' + n % 94));
        n /= 94;
    } while (n);
    return id;
}

// An unnamed file for the dump's changes in $TMPDIR (or /tmp), gone when
// closed; null with errno set when there is none.
std::FILE* changes_file(std::string& dir) {
    const char* env = std::getenv("TMPDIR");
    dir = env && *env ? env : "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {  // a file system without O_TMPFILE: a named file, unlinked at once
        std::string name = dir + "/vosk-vcd-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        // The open descriptor keeps the data alive after the name is gone, so nothing is left
        // behind even if the process is killed later.
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "w+b");
    if (!f) {
        // close() may overwrite errno, and the caller reports the reason fdopen() failed.
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

std::string handler_name(uint8_t vector) {
    std::string s = "handler_";
    append_hex(s, vector, 2);
    return s;
}

}  // namespace

TraceFormat trace_format(std::string_view path) {
    if (ends_with(path, ".vcd")) return TraceFormat::vcd;
    if (ends_with(path, ".json")) return TraceFormat::json;
    return TraceFormat::text;
}

uint64_t nanoseconds(Time t) {
    // Machine time counts 1/65536ths of a PIT clock. The product needs 128 bits: times a billion,
    // a 64-bit value would overflow once `t` passed about 18.4 billion. The division rounds down,
    // so different times can fall in the same nanosecond.
    return uint64_t((unsigned __int128)t * 1000000000u / (uint64_t(machine::kPitHz) << 16));
}

std::unique_ptr<SignalFile> open_signal_file(const std::string& path, unsigned kinds) {
    // `kinds` matters to the JSON file only. A null result tells the caller that the path asks for
    // the text trace.
    switch (trace_format(path)) {
    case TraceFormat::vcd: return std::make_unique<VcdFile>(path);
    case TraceFormat::json: return std::make_unique<ChromeTraceFile>(path, kinds);
    case TraceFormat::text: break;
    }
    return nullptr;
}

// ---- Value Change Dump ---------------------------------------------------------------

VcdFile::VcdFile(std::string path) : out_(std::make_unique<OutputFile>(std::move(path))) {
    std::string dir;
    body_ = changes_file(dir);
    if (!body_)
        throw std::runtime_error(out_->path() + ": no temporary file for the changes in " + dir + ": " +
                                 std::strerror(errno));
    // Each bit of each signal takes the next identifier number, and handlers continue after the
    // last one. With signals of 1 and 8 bits, the wires are 0 and 1 to 8, and the first handler
    // entered gets 9.
    int n = 0;
    for (int i = 0; i < machine::kSignalCount; ++i)
        for (unsigned b = 0; b < machine::signal_info(Signal(i)).width; ++b) id_[i].push_back(vcd_id(n++));
    first_handler_id_ = n;
    std::fill(std::begin(handler_id_), std::end(handler_id_), -1);
    buf_.reserve(kSpill + 256);
}

VcdFile::~VcdFile() {
    if (body_) std::fclose(body_);
}

void VcdFile::spill() {
    if (buf_.empty()) return;
    // After a failure the buffer is still emptied, so a long run with a full disk does not pile up
    // changes in memory.
    if (error_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), body_) != buf_.size())
        error_ = out_->path() + ": the temporary file of the changes could not be written";
    buf_.clear();
}

void VcdFile::stamp(Time t) {
    const uint64_t ns = nanoseconds(t);
    // Changes within the same nanosecond share one time stamp. The stamp has to be in the buffer
    // before the values it dates, so callers run this before put_bit().
    if (stamped_ && ns == at_ns_) return;
    at_ns_ = ns;
    stamped_ = true;
    buf_.push_back('#');
    append_uint(buf_, ns);
    buf_.push_back('\n');
}

void VcdFile::put_bit(bool v, const std::string& id) {
    buf_.push_back(v ? '1' : '0');
    buf_.append(id);
    buf_.push_back('\n');
    if (buf_.size() >= kSpill) spill();
}

void VcdFile::start(Time now, const uint32_t (&values)[machine::kSignalCount]) {
    start_ = now;
    // initial_ stays as it is for the $dumpvars block that commit() writes; value_ follows the
    // run, so that change() can tell which bits differ.
    std::copy(std::begin(values), std::end(values), initial_);
    std::copy(std::begin(values), std::end(values), value_);
    at_ns_ = nanoseconds(now);
    stamped_ = true;  // the initial values carry the first time stamp
}

void VcdFile::change(Time t, Signal s, uint32_t value) {
    stamp(t);
    // Only the bits that differ are written. From 5 (101) to 6 (110) the difference is 011, so bit
    // 0 is written as 0, bit 1 as 1, and bit 2 is left out.
    const uint32_t changed = value ^ value_[s];
    value_[s] = value;
    for (size_t b = 0; b < id_[s].size(); ++b)
        if (changed >> b & 1) put_bit(value >> b & 1, id_[s][b]);
}

void VcdFile::handler(Time t, uint8_t vector, bool running) {
    int& h = handler_id_[vector];
    // A vector gets its wire at its first event. `h` refers to the table entry itself, so
    // assigning it also records the index for later events.
    if (h < 0) {
        h = int(handlers_.size());
        handlers_.push_back(vector);
        handler_ids_.push_back(vcd_id(first_handler_id_ + h));
    }
    stamp(t);
    put_bit(running, handler_ids_[size_t(h)]);
}

void VcdFile::commit(Time end) {
    // The closing stamp makes the dump last until the end of the run, even when nothing changed
    // for a while before it.
    stamp(end);
    spill();
    // What stdio still holds has to reach the temporary file now, while a failure can be reported
    // before any output is written.
    if (error_.empty() && std::fflush(body_) != 0) error_ = out_->path() + ": the changes could not be kept";
    if (!error_.empty()) throw std::runtime_error(error_);

    std::string h = "$version vosk $end\n$timescale 1 ns $end\n$scope module pc $end\n";
    for (int i = 0; i < machine::kSignalCount; ++i) {
        const machine::SignalInfo& info = machine::signal_info(Signal(i));
        for (unsigned b = 0; b < info.width; ++b) {
            h += "$var wire 1 " + id_[i][b] + " " + info.name;
            if (info.width > 1) h += " [" + std::to_string(b) + "]";
            h += " $end\n";
        }
    }
    // A sorted copy lists the handlers by vector. handlers_ keeps its order of first entry, since
    // handler_id_ holds positions in that order.
    std::vector<uint8_t> by_vector = handlers_;
    std::sort(by_vector.begin(), by_vector.end());
    for (uint8_t v : by_vector)
        h += "$var wire 1 " + handler_ids_[size_t(handler_id_[v])] + " " + handler_name(v) + " $end\n";
    h += "$upscope $end\n$enddefinitions $end\n#";
    append_uint(h, nanoseconds(start_));
    h += "\n$dumpvars\n";
    // spill() left buf_ empty, so after the swap it holds the header and put_bit() adds the
    // initial values right behind it.
    buf_.swap(h);
    for (int i = 0; i < machine::kSignalCount; ++i)
        for (size_t b = 0; b < id_[i].size(); ++b) put_bit(initial_[i] >> b & 1, id_[i][b]);
    // Handler wires are declared low at the start, so the first entry shows as a rising edge.
    for (uint8_t v : by_vector) put_bit(false, handler_ids_[size_t(handler_id_[v])]);
    buf_ += "$end\n";
    out_->write(buf_.data(), buf_.size());
    buf_.clear();

    // Stdio requires a repositioning between writing and reading the same stream, and the copy has
    // to begin at the first change.
    std::rewind(body_);
    std::vector<char> chunk(kSpill);
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), body_)) > 0) out_->write(chunk.data(), n);
    // fread() returns 0 both at the end and on an error; without this test a shortened dump would
    // be put in place as complete.
    if (std::ferror(body_))
        throw std::runtime_error(out_->path() + ": the temporary file of the changes could not be read");
    out_->commit();
}

// ---- Chrome trace events -----------------------------------------------------------

namespace {
// The tracks, as threads of one process.
enum Track { kFrames = 1, kInterruptsOff, kHandlers, kPorts, kRequests, kDos };

// A JSON string's contents: quotes, backslashes and control characters
// escaped, and bytes above 7Fh (DOS names in code page 437) as the code
// points of their values, so that any line makes valid UTF-8 JSON.
void append_escaped(std::string& s, std::string_view text) {
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            s.push_back('\\');
            s.push_back(char(c));
        } else if (c < 0x20 || c >= 0x7F) {
            s += "\\u00";
            append_hex(s, c, 2);
        } else {
            s.push_back(char(c));
        }
    }
}
}  // namespace

ChromeTraceFile::ChromeTraceFile(std::string path, unsigned kinds)
    : out_(std::make_unique<OutputFile>(std::move(path))), kinds_(kinds) {
    buf_.reserve(kSpill + 256);
    buf_ = "{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n";
    // The first event has no comma before it; each later one brings its own, so the array needs no
    // trailing comma removed at the end.
    buf_ += "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"tid\":0,\"args\":{\"name\":\"vosk machine\"}}";
    // In the order of Track, whose values start at 1, hence names[t - 1]. The event methods write
    // these numbers as literal "tid" values, so a change to Track has to be made there too.
    const char* names[] = {"frames", "interrupts off", "handlers", "ports", "irq requests", "dos"};
    for (int t = kFrames; t <= kDos; ++t) {
        buf_ += ",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":";
        append_uint(buf_, unsigned(t));
        buf_ += ",\"args\":{\"name\":\"";
        buf_ += names[t - 1];
        buf_ += "\"}}";
    }
}

void ChromeTraceFile::put(std::string_view s) {
    buf_.append(s);
    // The size is tested after a whole event has been appended, so the buffer can pass kSpill by
    // the length of one event; the reserve leaves room for that.
    if (buf_.size() < kSpill) return;
    if (error_.empty()) {
        try {
            out_->write(buf_.data(), buf_.size());
        } catch (const std::exception& e) {
            // Kept for commit(), as an exception here would pass through the machine in the middle
            // of its work.
            error_ = e.what();
        }
    }
    buf_.clear();
}

// One event: `head` is its opening fields up to the time, `tail` what
// follows the time (without the closing brace).
void ChromeTraceFile::event(const char* head, Time t, const char* tail) {
    buf_ += ",\n{";
    buf_ += head;
    buf_ += ",\"ts\":";
    append_us(buf_, nanoseconds(t));
    buf_ += tail;
    put("}");
}

void ChromeTraceFile::start(Time now, const uint32_t (&values)[machine::kSignalCount]) {
    frame_start_ = now;
    frame_ = values[machine::kSigFrame];
    for (int i = 0; i < machine::kSignalCount; ++i)
        if (i != machine::kSigFrame) counter(now, Signal(i), values[i]);
    // A run that begins with interrupts off has no change to open the slice, so it is opened here.
    if (!values[machine::kSigIf]) interrupts(now, false);
}

void ChromeTraceFile::close_frame(Time t) {
    std::string head = "\"name\":\"frame ";
    append_uint(head, frame_);
    head += "\",\"ph\":\"X\",\"pid\":1,\"tid\":1";
    std::string tail = ",\"dur\":";
    // Both ends are rounded before subtracting, so a frame ends exactly where the next begins.
    // From 10.4 to 20.3 ns the length is 20 - 10 = 10; rounding the difference of 9.9 would give 9
    // and leave a gap.
    append_us(tail, nanoseconds(t) - nanoseconds(frame_start_));
    event(head.c_str(), frame_start_, tail.c_str());
}

void ChromeTraceFile::interrupts(Time t, bool on) {
    // Returns when the state is already the recorded one, so B and E events stay paired and
    // commit() can ask for "on" whether or not a slice is open.
    if (!(kinds_ & machine::kTraceIrq) || on == !interrupts_off_) return;
    interrupts_off_ = !on;
    event(on ? "\"name\":\"interrupts off\",\"ph\":\"E\",\"pid\":1,\"tid\":2"
             : "\"name\":\"interrupts off\",\"ph\":\"B\",\"pid\":1,\"tid\":2",
          t, "");
}

// A counter track per signal, drawn as a step line from the trace's start.
void ChromeTraceFile::counter(Time t, Signal s, uint32_t value) {
    std::string head = "\"name\":\"";
    head += machine::signal_info(s).name;
    head += "\",\"ph\":\"C\",\"pid\":1";
    std::string tail = ",\"args\":{\"value\":";
    append_uint(tail, value);
    tail += "}";
    event(head.c_str(), t, tail.c_str());
}

void ChromeTraceFile::change(Time t, Signal s, uint32_t value) {
    if (s == machine::kSigFrame) {
        // The old frame is written with its own number and start time, so this has to come before
        // the two assignments.
        close_frame(t);
        frame_start_ = t;
        frame_ = value;
        return;
    }
    counter(t, s, value);
    if (s == machine::kSigIf) interrupts(t, value);
}

void ChromeTraceFile::handler(Time t, uint8_t vector, bool running) {
    // Vectors 8 to 15 are where the PC maps IRQ 0 to 7; the others follow the `int` kind.
    const bool hardware = vector >= 8 && vector < 16;
    if (!(kinds_ & (hardware ? machine::kTraceIrq : machine::kTraceInt))) return;
    if (running) {
        running_.push_back(vector);
    } else {
        // Slices close innermost first; a handler left another way (the
        // program ended inside it) closes with the ones it holds.
        const auto it = std::find(running_.rbegin(), running_.rend(), vector);
        // A return whose entry was not recorded has no slice to close, and an E event would close
        // somebody else's.
        if (it == running_.rend()) return;
        // With 08, 21 and 10 running, innermost last, a return from 08 first ends the slices of 10
        // and 21, then its own below.
        while (running_.back() != vector) {
            running_.pop_back();
            event("\"ph\":\"E\",\"pid\":1,\"tid\":3", t, "");
        }
        running_.pop_back();
    }
    std::string head = "\"name\":\"" + handler_name(vector) + "\",\"ph\":\"";
    head += running ? "B" : "E";
    head += "\",\"pid\":1,\"tid\":3";
    event(head.c_str(), t, "");
}

void ChromeTraceFile::port(Time t, uint16_t port, uint8_t value, bool write) {
    if (!(kinds_ & machine::kTracePorts)) return;
    // The commonest event by far: written straight into the buffer.
    buf_ += write ? ",\n{\"name\":\"out " : ",\n{\"name\":\"in ";
    append_hex(buf_, port, 4);
    buf_ += "\",\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":4,\"ts\":";
    append_us(buf_, nanoseconds(t));
    buf_ += ",\"args\":{\"value\":\"";
    append_hex(buf_, value, 2);
    put("\"}}");
}

void ChromeTraceFile::request(Time t, int irq) {
    if (!(kinds_ & machine::kTraceIrq)) return;
    std::string head = "\"name\":\"irq ";
    append_uint(head, unsigned(irq));
    head += "\",\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":5";
    event(head.c_str(), t, "");
}

machine::TraceSink* ChromeTraceFile::text_lines(unsigned& kinds) {
    // Only the DOS lines are asked for as text, since ports, requests and handlers arrive through
    // their own methods.
    kinds = kinds_ & machine::kTraceDos;
    return kinds ? this : nullptr;
}

void ChromeTraceFile::line(std::string_view text) {
    // The time is microseconds with three decimals already, as "ts" wants it.
    const size_t a = text.find(' '), b = a == std::string_view::npos ? a : text.find(' ', a + 1);
    // A line without two spaces is skipped, as is one whose first word has other characters than
    // digits and points: that word goes into the JSON unquoted as the time. From "1234.567 12 NAME
    // x" the time is 1234.567 and the event's name "NAME x"; the frame number is dropped.
    if (b == std::string_view::npos || text.substr(0, a).find_first_not_of("0123456789.") != std::string_view::npos)
        return;
    buf_ += ",\n{\"name\":\"";
    append_escaped(buf_, text.substr(b + 1));
    buf_ += "\",\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":6,\"ts\":";
    buf_.append(text.substr(0, a));
    put("}");
}

// running_ holds only vectors whose kind is chosen, so each handler() call below removes one and
// the loop ends. Slices still open are closed at `end`, before the array is.
void ChromeTraceFile::commit(Time end) {
    while (!running_.empty()) handler(end, running_.back(), false);
    interrupts(end, true);
    close_frame(end);  // the frame the run ends in
    put("\n]}\n");
    // put() may just have emptied the buffer. A failure of this last write is thrown straight to
    // the caller.
    if (error_.empty() && !buf_.empty()) {
        out_->write(buf_.data(), buf_.size());
        buf_.clear();
    }
    if (!error_.empty()) throw std::runtime_error(error_);
    out_->commit();
}

}  // namespace host
