// The event walks and the patch counters.
#include "fixture.h"

using namespace quirvel;

namespace {

class walk : public quirvel_test {
protected:
    uint32_t log(const bytes& item, const std::string& name = "ITEM") {
        exact_bytes data(item);
        return log_midi_action(data.get(), data.size, name);
    }
    // Every non-zero counter.
    std::map<int, uint64_t> counts() const {
        std::map<int, uint64_t> m;
        for (int i = 0; i < NUM_PATCHES; ++i)
            if (patch_count[i]) m[i] = patch_count[i];
        return m;
    }
};

using counts_t = std::map<int, uint64_t>;

}  // namespace

TEST_F(walk, StandardMidiTracks) {
    struct track_case {
        const char* what;
        std::vector<bytes> tracks;
        counts_t expected;
    };
    const track_case cases[] = {
        {"running status and a velocity-0 note-on",
         {{0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x00, 0x90, 0x40, 0x00}},
         {{5, 2}}},
        {"note before any program change", {{0x00, 0x90, 0x3C, 0x40, 0x00, 0xC0, 0x05}}, {}},
        {"percussion keys, also after a program change there",
         {{0x00, 0x99, 35, 0x40, 0x00, 0xC9, 0x10, 0x00, 0x99, 38, 0x40}},
         {{163, 1}, {166, 1}}},
        {"program of an earlier track carries over", {{0x00, 0xC2, 10}, {0x00, 0x92, 0x3C, 0x40}}, {{10, 1}}},
        {"a track starting without status is note-on on channel 1", {{0x00, 0xC0, 7}, {0x00, 0x3C, 0x40}}, {{7, 1}}},
        {"meta, sysex and end of track are skipped; the length ends the track",
         {cat({{0x00, 0xFF, 0x2F, 0x00, 0x00, 0xF0, 0x03, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x05},
               str("hello"),
               {0x00, 0xF7, 0x81, 0x00},
               bytes(128, 0x40),
               {0x00, 0xC0, 0x01, 0x00, 0x90, 0x3C, 0x40}})},
         {{1, 1}}},
        {"other system status ends the track, not the file",
         {{0x00, 0xC0, 0x01, 0x00, 0xF1, 0x00, 0x90, 0x3C, 0x40}, {0x00, 0x90, 0x3C, 0x40}},
         {{1, 1}}},
        {"controllers, pressure and pitch bend count nothing",
         {{0x00, 0xC0, 0x01, 0x00, 0xB0, 0x00, 0x05, 0x00, 0xA0, 0x3C, 0x40,
           0x00, 0xD0, 0x40, 0x00, 0xE0, 0x00, 0x40, 0x00, 0x80, 0x3C, 0x40}},
         {}},
        {"multi-byte delta times", {{0x81, 0x80, 0x00, 0xC3, 0x02, 0x8F, 0x7F, 0x93, 0x3C, 0x01}}, {{2, 1}}},
        {"an event cut off by the track's end is not acted on", {{0x00, 0xC0, 0x01}, {0x00, 0x90, 0x3C}}, {}},
    };
    for (const track_case& c : cases) {
        init_vars();
        EXPECT_EQ(log(midibuild::smf(c.tracks)), 1u) << c.what;
        EXPECT_EQ(counts(), c.expected) << c.what;
    }
    EXPECT_EQ(out.text(), "");
}

TEST_F(walk, ProgramsAreResetForEveryItem) {
    log(midibuild::smf({{0x00, 0xC2, 10, 0x00, 0x92, 0x3C, 0x40}}));
    log(midibuild::smf({{0x00, 0x92, 0x3C, 0x40}}));
    EXPECT_EQ(counts(), (counts_t{{10, 1}}));
}

TEST_F(walk, StandardMidiStructureWarnings) {
    bytes note = {0x00, 0xC0, 0x01, 0x00, 0x90, 0x3C, 0x40};
    // More tracks declared than present: the walked ones still count.
    bytes missing = midibuild::smf({note});
    missing[11] = 2;
    EXPECT_EQ(log(missing, "A.MID"), 1u);
    // Another chunk where the second track should be.
    bytes unexpected = cat({midibuild::smf({note}), midibuild::chunk("XFIH", {0})});
    unexpected[11] = 2;
    EXPECT_EQ(log(unexpected, "B.MID"), 1u);
    // A header cut short.
    EXPECT_EQ(log({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0}, "C.MID"), 1u);
    EXPECT_EQ(out.text(),
              "WARNING: Problem processing A.MID. Skipping rest of file\n"
              "WARNING: Unexpected chunk in B.MID\n"
              "WARNING: Problem processing C.MID. Skipping rest of file\n");
    EXPECT_EQ(counts(), (counts_t{{1, 2}}));
}

TEST_F(walk, LengthsNeverWrapOrReadBeyondTheItem) {
    // A track length of 0xFFFFFFF8 brings the next track back to the same
    // chunk in 32-bit arithmetic; here the track is walked once, as far as
    // its bytes go, and the second track is missing.
    bytes item = midibuild::smf({{0x00, 0xC0, 0x01, 0x00, 0x90, 0x3C, 0x40}});
    item[11] = 2;
    item[18] = item[19] = item[20] = 0xFF;
    item[21] = 0xF8;
    EXPECT_EQ(log(item, "W.MID"), 1u);
    EXPECT_EQ(counts(), (counts_t{{1, 1}}));
    EXPECT_EQ(out.text(), "WARNING: Problem processing W.MID. Skipping rest of file\n");

    // Every cut of a busy item walks without reading beyond it.
    midibuild::rng r{7};
    bytes song = midibuild::song_smf(r, 2000);
    bytes xmi = midibuild::song_xmidi(r, 2000, 2);
    for (size_t cut = 0; cut <= song.size(); cut += 3) log(bytes(song.begin(), song.begin() + static_cast<long>(cut)));
    for (size_t cut = 0; cut <= xmi.size(); cut += 3) log(bytes(xmi.begin(), xmi.begin() + static_cast<long>(cut)));
}

TEST_F(walk, XmidiStateMachine) {
    struct xmidi_case {
        const char* what;
        bytes events;
        counts_t expected;
    };
    const xmidi_case cases[] = {
        {"a one-byte duration is passed over", {0xC0, 0x05, 0x90, 0x3C, 0x40, 0x10}, {{5, 1}}},
        // The duration 91 00 is read as a note-on on channel 2 whose
        // velocity is the interval 20 behind it.
        {"a duration of 0x80 and more becomes a status",
         {0xC0, 0x05, 0xC1, 0x07, 0x90, 0x3C, 0x40, 0x91, 0x00, 0x20, 0x90, 0x3E, 0x40, 0x10},
         {{5, 2}, {7, 1}}},
        {"meta length is one byte: FF 51 03 and three bytes",
         {0xC0, 0x05, 0xFF, 0x51, 0x03, 0x90, 0x3C, 0x40, 0x90, 0x3E, 0x40},
         {{5, 1}}},
        {"a real-time byte leaves INTIME, and a data byte then opens a message",
         {0xC0, 0x05, 0x90, 0x3C, 0x40, 0xF8, 0x3E, 0x40, 0x50},
         {{5, 2}}},
        {"system exclusive runs to the next status",
         {0xF0, 0x01, 0x90, 0x02, 0xF7, 0xC0, 0x05, 0x90, 0x3C, 0x40},
         {{5, 1}}},
        {"song position and song select take their data",
         {0xC0, 0x05, 0xF2, 0x3C, 0x40, 0xF3, 0x3C, 0x90, 0x3C, 0x40},
         {{5, 1}}},
        {"percussion and a velocity of zero", {0x99, 36, 0x40, 0x00, 0x99, 38, 0x00, 0x00}, {{164, 1}}},
        {"program change on the percussion channel is unused", {0xC9, 0x05, 0x99, 36, 0x40, 0x00}, {{164, 1}}},
        {"meta cut off at the end", {0xC0, 0x05, 0xFF, 0x2F}, {}},
    };
    for (const xmidi_case& c : cases) {
        init_vars();
        EXPECT_EQ(log(midibuild::xmidi({c.events})), 1u) << c.what;
        EXPECT_EQ(counts(), c.expected) << c.what;
    }
}

TEST_F(walk, OnlyTheFirstEightSequences) {
    std::vector<bytes> lists(10, bytes{0xC0, 0x05, 0x90, 0x3C, 0x40, 0x00});
    EXPECT_EQ(log(midibuild::xmidi(lists)), 1u);
    EXPECT_EQ(counts(), (counts_t{{5, 8}}));
}

TEST_F(walk, XmidiWithoutSequences) {
    bytes file =
        cat({midibuild::form("FORM", "XDIR", midibuild::chunk("INFO", {0, 0})),
             midibuild::form("CAT ", "XMID", midibuild::form("FORM", "XMID", midibuild::chunk("TIMB", {0, 0})))});
    EXPECT_EQ(log(file, "E.XMI"), 1u);
    EXPECT_EQ(out.text(), "WARNING: No sequences found in E.XMI\n");
}

TEST_F(walk, UnrecognisedItem) {
    EXPECT_EQ(log(str("RIFF....")), 0u);
    EXPECT_EQ(log({}), 0u);
    EXPECT_EQ(out.text(), "");
}
