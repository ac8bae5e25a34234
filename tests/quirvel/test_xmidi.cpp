// Recognition of both formats and the XMIDI chunk search.
#include "fixture.h"

using namespace quirvel;
using midibuild::be32;
using midibuild::chunk;
using midibuild::form;

namespace {

// "FORM", length, "XDIR", filler to make the length, then what follows.
bytes directory_form(uint32_t length, const bytes& behind) {
    return cat({str("FORM"), be32(length), str("XDIR"), bytes(length - 4, 0), behind});
}

bytes sequence(const bytes& events) { return form("FORM", "XMID", chunk("EVNT", events)); }

}  // namespace

TEST(GetUlong, ReadsBigEndian) {
    const uint8_t a[] = {0x12, 0x34, 0x56, 0x78};
    const uint8_t b[] = {0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(get_ulong(a), 0x12345678u);
    EXPECT_EQ(get_ulong(b), 0xFFFFFFFEu);
}

TEST(CheckMidiHeader, ClassifiesTheBytesAvailable) {
    struct header_case {
        const char* what;
        bytes data;
        int expected;
    };
    const header_case cases[] = {
        {"MThd whatever follows", cat({str("MThd"), bytes(40, 0xEE)}), 1},
        {"MThd alone", str("MThd"), 1},
        {"shorter than 4 bytes", str("MTh"), 0},
        {"empty", {}, 0},
        {"XMIDI, CAT and any fourth byte", directory_form(14, str("CATX")), 2},
        {"XMIDI, CAT and nothing behind", directory_form(14, str("CAT")), 2},
        {"XMIDI, probe one byte short", directory_form(14, str("CA")), 0},
        {"XMIDI, other chunk behind the directory", directory_form(14, str("DOG ")), 0},
        {"odd directory length, no pad byte", directory_form(15, str("CAT ")), 2},
        {"odd directory length, CAT behind a pad byte", directory_form(15, str(std::string_view("\0CAT ", 5))), 0},
        {"lone sequence", sequence({0x90, 0x3C, 0x40}), 0},
        {"FORM without XDIR", cat({str("FORM"), be32(14), str("XDIX"), bytes(10, 0), str("CAT ")}), 0},
        {"directory length far beyond the data", cat({str("FORM"), be32(0xFFFFFFFFu), str("XDIRCAT ")}), 0},
    };
    for (const header_case& c : cases) {
        exact_bytes data(c.data);
        EXPECT_EQ(check_midi_header(data.get(), data.size), c.expected) << c.what;
    }
}

TEST(SingleMidiFile, LooksAtTheFirstFiftyBytesOnly) {
    temp_dir dir;
    // A collection identifier at offset 50 lies beyond the header read.
    write_file(dir / "near.xmi", directory_form(39, str("CAT ")));
    write_file(dir / "far.xmi", directory_form(40, str("CAT ")));
    write_file(dir / "short.mid", str("MTh"));
    for (auto [name, expected] : {std::pair{"near.xmi", 2}, {"far.xmi", 0}, {"short.mid", 0}}) {
        int fd = my_open(dir / name, O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(single_midi_file(fd), expected) << name;
        close(fd);
    }
}

TEST(FindSeq, CountsTheCollectionsSequences) {
    bytes s0 = sequence({0x01}), s1 = sequence({0x02, 0x02}), s2 = sequence({0x03});
    bytes other = form("FORM", "XOTH", chunk("EVNT", {0x04}));
    bytes file =
        midibuild::cat({form("FORM", "XDIR", chunk("INFO", {3, 0})), form("CAT ", "XMID", cat({s0, other, s1, s2}))});
    exact_bytes data(file);
    const uint64_t first = 22 + 12;
    EXPECT_EQ(FIND_SEQ(data.get(), data.size, 0), data.get() + first);
    EXPECT_EQ(FIND_SEQ(data.get(), data.size, 1), data.get() + first + s0.size() + other.size());
    EXPECT_EQ(FIND_SEQ(data.get(), data.size, 2), data.get() + first + s0.size() + other.size() + s1.size());
    EXPECT_EQ(FIND_SEQ(data.get(), data.size, 3), nullptr);
}

TEST(FindSeq, CollectionMustBeNamedExactly) {
    bytes file = directory_form(14, cat({str("CATX"), be32(4 + 17), str("XMID"), sequence({0x01})}));
    exact_bytes data(file);
    EXPECT_EQ(check_midi_header(data.get(), data.size), 2);
    EXPECT_EQ(FIND_SEQ(data.get(), data.size, 0), nullptr);
}

TEST(FindSeq, LoneSequenceIsSequenceZeroOnly) {
    exact_bytes data(sequence({0x90, 0x3C, 0x40}));
    EXPECT_EQ(FIND_SEQ(data.get(), data.size, 0), data.get());
    EXPECT_EQ(FIND_SEQ(data.get(), data.size, 1), nullptr);
}

TEST(FindSeq, StopsAtTheEndOfTheData) {
    bytes file = midibuild::xmidi({{0x01}, {0x02}, {0x03}});
    // Cut the data inside the last sequence and behind it: every search that
    // would need bytes beyond the cut gives null, and none reads beyond.
    for (size_t cut = 22; cut <= file.size(); ++cut) {
        exact_bytes data(bytes(file.begin(), file.begin() + static_cast<long>(cut)));
        for (int n = 0; n < 4; ++n) {
            const uint8_t* seq = FIND_SEQ(data.get(), data.size, n);
            if (seq) {
                EXPECT_LE(static_cast<uint64_t>(seq - data.get()) + 12, data.size);
            }
            find_event_list(data.get(), data.size, n);
        }
    }
}

TEST(FindEventList, FindsEvntBehindOtherSubChunks) {
    bytes with_others =
        form("FORM", "XMID", cat({chunk("TIMB", {1, 0, 0, 0}), chunk("RBRN", {0, 0}), chunk("EVNT", {0x7F})}));
    bytes without = form("FORM", "XMID", chunk("TIMB", {1, 0, 0, 0}));
    bytes file = cat({form("FORM", "XDIR", chunk("INFO", {2, 0})), form("CAT ", "XMID", cat({with_others, without}))});
    exact_bytes data(file);
    const uint8_t* events = find_event_list(data.get(), data.size, 0);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(events), 4), "EVNT");
    EXPECT_EQ(events[8], 0x7F);
    EXPECT_EQ(find_event_list(data.get(), data.size, 1), nullptr);
}

TEST(FindEventList, StaysInsideTheSequence) {
    // The sequence's length ends before its "EVNT"; the chunk that follows
    // in the data is not taken.
    bytes seq = cat({str("FORM"), be32(4 + 12), str("XMID"), chunk("TIMB", {1, 0, 0, 0}), chunk("EVNT", {0x7F})});
    exact_bytes data(seq);
    EXPECT_EQ(find_event_list(data.get(), data.size, 0), nullptr);
}
