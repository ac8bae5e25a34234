#include "midibuild.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace midibuild {

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) append(out, p);
    return out;
}

void append(bytes& to, const bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

bytes str(std::string_view text) { return bytes(text.begin(), text.end()); }

bytes be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

bytes vlq(uint64_t v) {
    bytes out{static_cast<uint8_t>(v & 0x7F)};
    while (v >>= 7) out.insert(out.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    return out;
}

bytes chunk(std::string_view id, const bytes& body) {
    return cat({str(id), be32(static_cast<uint32_t>(body.size())), body});
}

bytes form(std::string_view id, std::string_view type, const bytes& body) {
    return cat({str(id), be32(static_cast<uint32_t>(body.size() + 4)), str(type), body});
}

bytes smf(const std::vector<bytes>& tracks, uint16_t format, uint16_t division) {
    bytes out = chunk("MThd", cat({be16(format), be16(static_cast<uint16_t>(tracks.size())), be16(division)}));
    for (const bytes& t : tracks) append(out, chunk("MTrk", t));
    return out;
}

bytes xmidi(const std::vector<bytes>& event_lists) {
    bytes members;
    for (const bytes& events : event_lists)
        append(members, form("FORM", "XMID", cat({chunk("TIMB", {1, 0, 0, 0}), chunk("EVNT", events)})));
    uint16_t n = static_cast<uint16_t>(event_lists.size());
    return cat({form("FORM", "XDIR", chunk("INFO", {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)})),
                form("CAT ", "XMID", members)});
}

uint64_t rng::next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

void push(bytes& out, std::initializer_list<int> values) {
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
}

// Songs draw on a small band's instruments and drum kit.
constexpr int programs[] = {0, 1, 4, 24, 25, 32, 33, 40, 48, 56, 65, 73};
constexpr int drum_keys[] = {35, 36, 38, 40, 42, 44, 46, 49, 51};

constexpr uint32_t tick_steps[] = {0, 60, 120, 120, 240, 240, 480};
constexpr int controllers[] = {1, 7, 10, 11, 64, 91};

int program(rng& r) { return programs[r.below(std::size(programs))]; }

int key(rng& r, int channel) {
    return channel == 9 ? drum_keys[r.below(std::size(drum_keys))] : 24 + static_cast<int>(r.below(80));
}

}  // namespace

bytes smf_track_events(rng& r, int channel, size_t target) {
    bytes out;
    append(out, cat({{0x00, 0xFF, 0x03}, vlq(5), str("Track")}));
    if (channel != 9) push(out, {0x00, 0xC0 | channel, program(r)});
    push(out, {0x00, 0xB0 | channel, 0x07, 100});
    int running = -1;
    auto event = [&](uint32_t delta, int s, std::initializer_list<int> data) {
        append(out, vlq(delta));
        if (s != running) out.push_back(static_cast<uint8_t>(s));
        running = s;
        push(out, data);
    };
    while (out.size() + 4 < target) {
        uint32_t pick = r.below(100);
        if (pick < 80) {
            // A note or a chord, played and released (note-on, velocity 0).
            int keys[3];
            int n = 1 + static_cast<int>(r.below(3));
            uint32_t step = tick_steps[r.below(std::size(tick_steps))];
            for (int k = 0; k < n; ++k) {
                keys[k] = key(r, channel);
                event(k ? 0 : step, 0x90 | channel, {keys[k], 64 + static_cast<int>(r.below(63))});
            }
            uint32_t length = tick_steps[1 + r.below(std::size(tick_steps) - 1)];
            for (int k = 0; k < n; ++k) event(k ? 0 : length, 0x90 | channel, {keys[k], 0});
        } else if (pick < 90) {
            event(r.below(30), 0xB0 | channel,
                  {controllers[r.below(std::size(controllers))], static_cast<int>(r.below(128))});
        } else if (pick < 97) {
            for (int i = 0; i < 4; ++i) event(r.below(10), 0xE0 | channel, {0, 0x40 + static_cast<int>(r.below(16))});
        } else if (pick < 99 && channel != 9) {
            event(0, 0xC0 | channel, {program(r)});
        } else {
            push(out, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
            running = -1;
        }
    }
    push(out, {0x00, 0xFF, 0x2F, 0x00});
    return out;
}

bytes song_smf(rng& r, size_t target) {
    std::vector<bytes> tracks;
    tracks.push_back(cat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, {0x00, 0xFF, 0x2F, 0x00}}));
    int melodic = 2 + static_cast<int>(r.below(4));
    size_t each = target / static_cast<size_t>(melodic + 1) + 16;
    tracks.push_back(smf_track_events(r, 9, each));
    for (int i = 0; i < melodic; ++i) tracks.push_back(smf_track_events(r, i == 9 ? 10 : i, each));
    return smf(tracks, 1, 480);
}

bytes xmidi_events(rng& r, size_t target) {
    bytes out;
    for (int ch = 0; ch < 4; ++ch) push(out, {0xC0 | ch, program(r), 0xB0 | ch, 0x07, 100});
    while (out.size() + 8 < target) {
        uint32_t pick = r.below(100);
        // The interval before the event: none within a chord, else a
        // number of ticks as bytes of at most 0x7F.
        for (uint32_t wait = pick % 3 == 0 ? 0 : tick_steps[r.below(std::size(tick_steps))] / 4; wait;) {
            uint32_t piece = std::min<uint32_t>(wait, 0x7F);
            out.push_back(static_cast<uint8_t>(piece));
            wait -= piece;
        }
        int ch = pick % 5 == 0 ? 9 : static_cast<int>(pick % 4);
        if (pick < 85) {
            // A note-on followed by its duration.
            push(out, {0x90 | ch, key(r, ch), 64 + static_cast<int>(r.below(63))});
            append(out, vlq(tick_steps[1 + r.below(std::size(tick_steps) - 1)] / 2));
        } else if (pick < 95) {
            push(out, {0xB0 | ch, controllers[r.below(std::size(controllers))], static_cast<int>(r.below(128))});
        } else if (pick < 98) {
            push(out, {0xC0 | ch, program(r)});
        } else {
            push(out, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
        }
    }
    push(out, {0xFF, 0x2F, 0x00});
    return out;
}

bytes song_xmidi(rng& r, size_t target, int sequences) {
    std::vector<bytes> lists;
    for (int i = 0; i < sequences; ++i) lists.push_back(xmidi_events(r, target / static_cast<size_t>(sequences)));
    return xmidi(lists);
}

void fill_noise(rng& r, uint8_t* data, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v = r.next();
        std::memcpy(data + i, &v, 8);
    }
    for (; i < n; ++i) data[i] = static_cast<uint8_t>(r.next());
    // Break every item signature that chance produced.
    for (i = 0; i + 4 <= n; ++i)
        if (std::memcmp(data + i, "MThd", 4) == 0 || std::memcmp(data + i, "FORM", 4) == 0) data[i] ^= 0x20;
}

}  // namespace midibuild
