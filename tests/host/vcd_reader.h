// A small Value Change Dump reader for the tests: the changes of each
// one-bit (or vector) variable by its name, times in nanoseconds. Names
// lose their blanks, so "frame [3]" and "frame[3]" are one name.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace host_test {

// Turns the text of a dump into one list of changes per signal name and answers questions about
// those lists. read_vcd works token by token: declarations first tie each identifier code to a
// name, then time stamps move a running clock and value tokens append to the list of the name
// behind their code. Each list is in time order because the parser rejects a clock that goes back,
// and bits_at depends on that order.
struct Vcd {
    struct Change {
        uint64_t ns;
        uint64_t value;
    };
    std::map<std::string, std::vector<Change>> signals;
    uint64_t end_ns = 0;  // the last time stamp

    const std::vector<Change>& of(const std::string& name) const {
        const auto it = signals.find(name);
        if (it == signals.end()) throw std::runtime_error("no signal " + name);
        return it->second;
    }
    // The times at which `name` became `value` (a change to it from something else).
    std::vector<uint64_t> edges(const std::string& name, uint64_t value) const {
        std::vector<uint64_t> r;
        const std::vector<Change>& c = of(name);
        // The first entry is a starting value, so it never counts as an edge. Changes 0 at 0, 1 at
        // 10, 1 at 20 and 0 at 30 give only 10 for value 1.
        for (size_t i = 0; i < c.size(); ++i)
            if (i > 0 && c[i].value == value && c[i - 1].value != value) r.push_back(c[i].ns);
        return r;
    }
    // The value of a signal written bit by bit as NAME[0], NAME[1], ... at `ns`.
    uint64_t bits_at(const std::string& name, unsigned width, uint64_t ns) const {
        uint64_t v = 0;
        for (unsigned b = 0; b < width; ++b) {
            uint64_t bit = 0;
            // The last change at or before ns wins, also among several at the same time; a bit
            // with no change yet reads as 0. The shift below needs width to be at most 64.
            for (const Change& c : of(name + "[" + std::to_string(b) + "]")) {
                if (c.ns > ns) break;
                bit = c.value;
            }
            v |= bit << b;
        }
        return v;
    }
};

inline Vcd read_vcd(const std::string& text) {
    Vcd vcd;
    std::map<std::string, std::string> by_id;
    std::istringstream in(text);
    std::string tok;
    uint64_t scale_ns = 1, now = 0;
    bool defs = true;
    auto section = [&](std::vector<std::string>& words) {
        words.clear();
        std::string w;
        while (in >> w && w != "$end") words.push_back(w);
    };
    std::vector<std::string> words;
    while (in >> tok) {
        if (defs) {
            if (tok == "$timescale") {
                section(words);
                std::string all;
                for (const auto& w : words) all += w;
                // Number and unit may come as one word or two, hence the joining: "10 us" becomes
                // "10us", split at 2, and gives a scale of 10000.
                const size_t unit = all.find_first_not_of("0123456789");
                const uint64_t n = std::stoull(all.substr(0, unit));
                const std::string u = all.substr(unit);
                scale_ns = u == "ns"   ? n
                           : u == "us" ? n * 1000
                           : u == "ms" ? n * 1000000
                           : u == "s"  ? n * 1000000000
                                       : 0;
                // Units finer than a nanosecond end here, since times are whole nanoseconds.
                if (!scale_ns) throw std::runtime_error("timescale " + all);
            } else if (tok == "$var") {
                section(words);
                if (words.size() < 4) throw std::runtime_error("short $var");
                std::string name;
                for (size_t i = 3; i < words.size(); ++i) name += words[i];
                by_id[words[2]] = name;
                // Makes an empty list, so that of() finds a declared signal that never changes.
                vcd.signals[name];
            } else if (tok == "$enddefinitions") {
                section(words);
                defs = false;
            } else if (tok[0] == '$') {
                section(words);
            }
            continue;
        }
        // Only the keywords are skipped, so the initial values between them are read as ordinary
        // changes.
        if (tok == "$dumpvars" || tok == "$end") continue;
        if (tok[0] == '$') {
            section(words);
            continue;
        }
        if (tok[0] == '#') {
            const uint64_t t = std::stoull(tok.substr(1)) * scale_ns;
            if (t < now) throw std::runtime_error("time goes back at " + tok);
            now = vcd.end_ns = t;
            continue;
        }
        std::string id;
        uint64_t v = 0;
        // A vector has its identifier in the next token, a single bit in the same one: "b101 #"
        // against "1!".
        if (tok[0] == 'b' || tok[0] == 'B') {
            v = std::stoull(tok.substr(1), nullptr, 2);
            if (!(in >> id)) throw std::runtime_error("vector without identifier");
        } else if (tok[0] == '0' || tok[0] == '1') {
            v = uint64_t(tok[0] - '0');
            id = tok.substr(1);
        } else {
            throw std::runtime_error("cannot read " + tok);
        }
        const auto it = by_id.find(id);
        if (it == by_id.end()) throw std::runtime_error("unknown identifier " + id);
        vcd.signals[it->second].push_back({now, v});
    }
    return vcd;
}

}  // namespace host_test
