// The search for items stored inside other files.
#include "fixture.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

using namespace quirvel;
using midibuild::be32;

namespace {

using result = std::pair<uint64_t, uint64_t>;  // offset (or a marker), length

// A scan driven the way the per-file driver drives it: from the byte behind
// each item until no item, a broken chain or an item past the end.
template <typename Finder>
std::vector<result> drive(uint64_t file_size, Finder find) {
    std::vector<result> found;
    for (uint64_t offset = 0;;) {
        uint64_t len = 0;
        uint64_t at = find(offset, &len);
        found.emplace_back(at, at < BROKEN_MFILE ? len : 0);
        if (at >= BROKEN_MFILE || len > file_size - at) return found;
        offset = at + len;
    }
}

std::vector<result> scan_file(const bytes& content, uint64_t claimed_size = 0) {
    temp_dir dir;
    write_file(dir / "c.dat", content);
    int fd = my_open(dir / "c.dat", O_RDONLY);
    uint64_t size = claimed_size ? claimed_size : content.size();
    auto found = drive(size, [&](uint64_t offset, uint64_t* len) { return find_mfile(fd, size, offset, len); });
    end_scan();
    close(fd);
    return found;
}

// The scan as a 32 KiB buffer that moves by 16 KiB, step by step.
uint64_t window_model(const bytes& file, uint64_t scan_offset, uint64_t* mfile_len) {
    const uint64_t file_size = file.size();
    if (scan_offset >= file_size || file_size - scan_offset <= 60) return NO_MFILE;
    uint64_t bytes_to_read = file_size - scan_offset;
    uint64_t bytes_to_scan = bytes_to_read - 60;
    uint64_t next_read = scan_offset;
    std::vector<uint8_t> buffer(32768);
    uint64_t n = std::min<uint64_t>(bytes_to_read, 32768);
    std::memcpy(buffer.data(), file.data() + next_read, n);
    next_read += n;
    bytes_to_read -= n;
    uint64_t valid = n;
    for (;;) {
        for (uint64_t count = std::min<uint64_t>(bytes_to_scan, 16384), offset = 0; count; --count, ++offset) {
            const uint8_t* q = buffer.data() + offset;
            const uint64_t item = file_size - (bytes_to_scan + 60);
            int kind = check_midi_header(q, valid - offset);
            if (q[0] == 'M' && q[1] == 'T' && kind == 1) {
                uint64_t len = get_ulong(q + 4) + uint64_t{8};
                uint64_t temp_offset = item + len;
                for (unsigned t = 0, tracks = unsigned{q[10]} << 8 | q[11]; t < tracks; ++t) {
                    if (temp_offset + 8 > file_size || file[temp_offset] != 'M' || file[temp_offset + 1] != 'T')
                        return BROKEN_MFILE;
                    uint64_t chunk = get_ulong(file.data() + temp_offset + 4) + uint64_t{8};
                    temp_offset += chunk;
                    len += chunk;
                }
                *mfile_len = len;
                return item;
            }
            if (q[0] == 'F' && q[1] == 'O' && kind == 2) {
                uint64_t dir = get_ulong(q + 4) + uint64_t{8};
                if (dir + 8 <= valid - offset) {
                    *mfile_len = dir + get_ulong(q + dir + 4) + 8;
                    return item;
                }
            }
            --bytes_to_scan;
        }
        if (bytes_to_scan == 0) return NO_MFILE;
        uint64_t keep = std::min<uint64_t>(bytes_to_scan + 60, 16384);
        std::memmove(buffer.data(), buffer.data() + 16384, keep);
        valid = keep;
        if (bytes_to_read) {
            n = std::min<uint64_t>(bytes_to_read, 16384);
            std::memcpy(buffer.data() + 16384, file.data() + next_read, n);
            next_read += n;
            bytes_to_read -= n;
            valid = 16384 + n;
        }
    }
}

// Writes content into dir, opens it for writing too (so that it can be cut
// short) and searches it for the item expected at offset 0, through the
// mapping of the whole file.
int open_and_search(const temp_dir& dir, const bytes& content, uint64_t& len) {
    write_file(dir / "c.dat", content);
    int fd = my_open(dir / "c.dat", O_RDWR);
    EXPECT_EQ(find_mfile(fd, content.size(), 0, &len), 0u);
    return fd;
}

// "MThd" with no track: an item of 14 bytes.
const bytes empty_smf = midibuild::smf({});

// An XMIDI item whose directory form is dir_len long.
bytes xmidi_item(midibuild::rng& r, uint32_t dir_len, const bytes& collection_body) {
    return cat({str("FORM"), be32(dir_len), str("XDIR"), noise(r, dir_len - 4),
                midibuild::form("CAT ", "XMID", collection_body)});
}

}  // namespace

TEST(FindMfile, PositionsNeedSixtyBytesBehind) {
    midibuild::rng r{1};
    bytes item = cat({empty_smf, bytes(47, 0)});  // 61 bytes
    EXPECT_EQ(scan_file(item), (std::vector<result>{{0, 14}, {NO_MFILE, 0}}));
    item.pop_back();
    EXPECT_EQ(scan_file(item), (std::vector<result>{{NO_MFILE, 0}}));
    // An item that starts 60 bytes before the end is not found; 61 is.
    EXPECT_EQ(scan_file(cat({noise(r, 100), empty_smf, bytes(46, 0)})), (std::vector<result>{{NO_MFILE, 0}}));
    EXPECT_EQ(scan_file(cat({noise(r, 100), empty_smf, bytes(47, 0)})),
              (std::vector<result>{{100, 14}, {NO_MFILE, 0}}));
}

TEST(FindMfile, FindsItemsOneAfterAnother) {
    midibuild::rng r{2};
    bytes song = midibuild::song_smf(r, 3000);
    bytes xmi = midibuild::song_xmidi(r, 2000, 2);
    bytes container = cat({song, song, noise(r, 40000), xmi, noise(r, 100)});
    EXPECT_EQ(scan_file(container),
              (std::vector<result>{
                  {0, song.size()}, {song.size(), song.size()}, {2 * song.size() + 40000, xmi.size()}, {NO_MFILE, 0}}));
}

TEST(FindMfile, BrokenChainAndItemPastTheEnd) {
    midibuild::rng r{3};
    // A stray header whose two tracks are not where its length points.
    bytes stray = cat({str("MThd"), be32(6), {0, 1, 0, 2, 0, 96}, noise(r, 200)});
    bytes song = midibuild::song_smf(r, 500);
    EXPECT_EQ(scan_file(cat({noise(r, 70), stray, song})), (std::vector<result>{{BROKEN_MFILE, 0}}));
    // A song cut short: its length runs past the container's end.
    bytes cut(song.begin(), song.end() - 10);
    EXPECT_EQ(scan_file(cat({song, cut})), (std::vector<result>{{0, song.size()}, {song.size(), song.size()}}));
}

TEST(FindMfile, XmidiItemIsDirectoryAndCollection) {
    midibuild::rng r{4};
    bytes xmi = midibuild::song_xmidi(r, 1000, 3);
    bytes container = cat({noise(r, 40000), xmi, noise(r, 500)});
    EXPECT_EQ(scan_file(container), (std::vector<result>{{40000, xmi.size()}, {NO_MFILE, 0}}));
}

TEST(FindMfile, ProbesStayInsideTheWindow) {
    midibuild::rng r{5};
    // The collection's length lies 16392 bytes behind the candidate. At the
    // last position of the first window (16383) that is past the window's
    // 32768 bytes; one byte later the next window holds it.
    bytes item = xmidi_item(r, 16380, midibuild::chunk("EVNT", {0x90}));
    for (auto [at, found] : {std::pair{16383u, false}, {16384u, true}, {16000u, true}}) {
        bytes container = cat({noise(r, at), item, noise(r, 100)});
        auto results = scan_file(container);
        if (found) EXPECT_EQ(results.front(), (result{at, item.size()})) << at;
        else EXPECT_EQ(results, (std::vector<result>{{NO_MFILE, 0}})) << at;
    }
}

TEST(FindMfile, ShortReadScansWhatWasRead) {
    midibuild::rng r{6};
    bytes with_room = cat({noise(r, 1000), empty_smf, bytes(47, 0)});
    bytes without = cat({noise(r, 1000), empty_smf, bytes(40, 0)});
    EXPECT_EQ(scan_file(with_room, 5000), (std::vector<result>{{1000, 14}, {NO_MFILE, 0}}));
    EXPECT_EQ(scan_file(without, 5000), (std::vector<result>{{NO_MFILE, 0}}));
}

TEST(FindMfile, MatchesTheWindowScanOnRandomContainers) {
    midibuild::rng r{7};
    for (int round = 0; round < 24; ++round) {
        bytes container = noise(r, r.below(3000));
        size_t target = 300000 + r.below(1200000);
        while (container.size() < target) {
            switch (r.below(6)) {
            case 0: midibuild::append(container, midibuild::song_smf(r, 200 + r.below(3000))); break;
            case 1: midibuild::append(container, empty_smf); break;
            case 2:  // a directory form from short to longer than a window
                midibuild::append(container,
                                  xmidi_item(r, 14 + r.below(40000), midibuild::chunk("EVNT", {0x90, 1, 2})));
                break;
            case 3:
                if (r.below(30) == 0) {  // now and then a broken chain
                    midibuild::append(container, cat({str("MThd"), be32(6), {0, 1, 0, 1, 0, 96}, str("MX")}));
                    break;
                }
                [[fallthrough]];
            default: midibuild::append(container, noise(r, r.below(r.below(2) ? 400 : 70000))); break;
            }
        }
        auto expected = drive(container.size(),
                              [&](uint64_t offset, uint64_t* len) { return window_model(container, offset, len); });
        for (bool mapped : {true, false}) {
            map_containers = mapped;
            EXPECT_EQ(scan_file(container), expected) << "round " << round << (mapped ? " mapped" : " blocks");
        }
        map_containers = true;
    }
}

TEST(FindMfile, FileShrinkingUnderTheScan) {
    // The first item is found through the mapping of the whole file; then
    // the file loses all but its first 100 KB, and the next search, which
    // would touch the lost pages, goes on with block reads instead.
    midibuild::rng r{8};
    bytes song = midibuild::song_smf(r, 2000);
    bytes container = cat({song, noise(r, 2000000), song, noise(r, 1000)});
    temp_dir dir;
    uint64_t len = 0;
    int fd = open_and_search(dir, container, len);
    ASSERT_EQ(len, song.size());
    ASSERT_EQ(ftruncate(fd, 100000), 0);
    EXPECT_EQ(find_mfile(fd, container.size(), len, &len), NO_MFILE);
    end_scan();
    close(fd);
}

TEST(FindMfile, ItemsAreWalkedWhereTheContainerIsMapped) {
    // Each item walked in the mapping counts and reports what a walk of a
    // copy of its bytes does; an item cut short by the container's end is
    // walked as far as the container goes.
    midibuild::rng r{9};
    const bytes whole_song = midibuild::song_smf(r, 3000);
    const bytes cut_song(whole_song.begin(), whole_song.end() - 700);
    const bytes container =
        cat({noise(r, 5000), midibuild::song_smf(r, 4000), noise(r, 3000), midibuild::song_xmidi(r, 3000, 2), empty_smf,
             cat({empty_smf, bytes(60, 0)}), noise(r, 20000), cut_song});
    temp_dir dir;
    write_file(dir / "c.dat", container);
    int fd = my_open(dir / "c.dat", O_RDONLY);
    uint64_t claimed = container.size() + 700;  // the item's full length fits the claimed size
    int items = 0;
    for (uint64_t offset = 0;;) {
        uint64_t len = 0;
        const uint64_t at = find_mfile(fd, claimed, offset, &len);
        if (at >= BROKEN_MFILE) break;
        init_vars();
        std::string copied_messages;
        uint32_t copied_found;
        {
            captured_output out;
            exact_bytes copy(
                bytes(container.begin() + static_cast<long>(at),
                      container.begin() + static_cast<long>(std::min<uint64_t>(at + len, container.size()))));
            copied_found = log_midi_action(copy.get(), copy.size, "ITEM");
            copied_messages = out.text();
        }
        std::vector<uint64_t> copied(std::begin(patch_count), std::end(patch_count));
        init_vars();
        captured_output out;
        uint32_t found = 2;
        ASSERT_TRUE(log_mapped_item(at, len, "ITEM", found)) << at;
        EXPECT_EQ(found, copied_found) << at;
        EXPECT_EQ(out.text(), copied_messages) << at;
        EXPECT_TRUE(std::equal(copied.begin(), copied.end(), patch_count)) << at;
        ++items;
        offset = at + len;
    }
    EXPECT_EQ(items, 5);
    end_scan();
    // Not mapped: the caller must read the item.
    map_containers = false;
    uint64_t len = 0;
    uint32_t found = 0;
    EXPECT_EQ(find_mfile(fd, claimed, 0, &len), 5000u);
    EXPECT_FALSE(log_mapped_item(5000, len, "ITEM", found));
    map_containers = true;
    end_scan();
    close(fd);
}

TEST(FindMfile, FileShrinkingUnderTheWalk) {
    // The file loses all but the start of an item between the search and
    // the walk: the walk in the mapping is taken back whole, counts and
    // all, and nothing is printed.
    midibuild::rng r{10};
    const bytes song = midibuild::song_smf(r, 40000);
    const bytes container = cat({song, noise(r, 100)});
    temp_dir dir;
    uint64_t len = 0;
    int fd = open_and_search(dir, container, len);
    ASSERT_EQ(len, song.size());
    init_vars();
    patch_count[5] = 3;  // counts of earlier items stay as they were
    ASSERT_EQ(ftruncate(fd, 100), 0);
    captured_output out;
    uint32_t found = 2;
    EXPECT_FALSE(log_mapped_item(0, len, "ITEM", found));
    EXPECT_EQ(out.text(), "");
    std::vector<uint64_t> expected(NUM_PATCHES, 0);
    expected[5] = 3;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), patch_count));
    // The mapping is given up: the rest of the search reads the file.
    EXPECT_EQ(find_mfile(fd, container.size(), len, &len), NO_MFILE);
    end_scan();
    close(fd);
}

namespace {

// A few threads that run the pieces of a split scan, as the pool does.
struct test_pool {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<split_scan::job> queue;
    bool stopping = false;
    std::vector<std::thread> threads;
    explicit test_pool(int n) {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] {
                for (;;) {
                    std::unique_lock guard(lock);
                    ready.wait(guard, [this] { return stopping || !queue.empty(); });
                    if (queue.empty()) return;
                    split_scan::job j = std::move(queue.front());
                    queue.pop_front();
                    guard.unlock();
                    j();
                }
            });
    }
    ~test_pool() {
        {
            std::lock_guard guard(lock);
            stopping = true;
        }
        ready.notify_all();
        for (std::thread& t : threads) t.join();
    }
    void run(split_scan::job j) {
        {
            std::lock_guard guard(lock);
            queue.push_back(std::move(j));
        }
        ready.notify_one();
    }
};

void wait_spinning(const std::atomic<bool>& done) {
    while (!done.load()) std::this_thread::yield();
}

// The results of the split scan of content, its pieces piece_size long,
// run in this thread (pool null) or on the pool.
std::vector<result> split_file(const bytes& content, uint64_t piece_size, unsigned ahead, test_pool* pool,
                               uint64_t claimed_size = 0) {
    temp_dir dir;
    write_file(dir / "c.dat", content);
    int fd = my_open(dir / "c.dat", O_RDONLY);
    const uint64_t size = claimed_size ? claimed_size : content.size();
    std::vector<result> found;
    {
        split_scan scan(
            fd, size, [pool](split_scan::job j) { pool ? pool->run(std::move(j)) : j(); }, wait_spinning, ahead,
            piece_size);
        found = drive(size, [&](uint64_t offset, uint64_t* len) { return scan.next(offset, len); });
    }
    close(fd);
    return found;
}

// Containers of songs of both formats, directory forms of every length
// about the window's halves, empty songs back to back, broken chains, items
// cut short, and noise.
bytes random_container(midibuild::rng& r, size_t target) {
    bytes container = noise(r, r.below(3000));
    while (container.size() < target) {
        switch (r.below(8)) {
        case 0: midibuild::append(container, midibuild::song_smf(r, 200 + r.below(3000))); break;
        case 1:
            for (int i = 0, n = 1 + static_cast<int>(r.below(40)); i < n; ++i) midibuild::append(container, empty_smf);
            break;
        case 2:
            midibuild::append(container, xmidi_item(r, 14 + r.below(40000), midibuild::chunk("EVNT", {0x90, 1, 2})));
            break;
        case 3:  // a directory whose collection's length lies about 16 or 32 KiB on
            midibuild::append(container,
                              xmidi_item(r, static_cast<uint32_t>((r.below(2) ? 16368 : 32752) + r.below(32)),
                                         midibuild::chunk("EVNT", {0x90})));
            break;
        case 4:
            if (r.below(40) == 0) {
                midibuild::append(container, cat({str("MThd"), be32(6), {0, 1, 0, 1, 0, 96}, str("MX")}));
                break;
            }
            [[fallthrough]];
        default: midibuild::append(container, noise(r, r.below(r.below(2) ? 400 : 70000))); break;
        }
    }
    return container;
}

}  // namespace

TEST(SplitScan, FindsWhatTheSequentialScanFinds) {
    // Piece boundaries inside items, signatures and windows, pieces taken
    // in this thread and on threads, mapped and read in blocks: every result
    // is the sequential scan's.
    midibuild::rng r{12};
    test_pool pool(4);
    for (int round = 0; round < 10; ++round) {
        const bytes container = random_container(r, 200000 + r.below(700000));
        const auto expected = scan_file(container);
        const uint64_t sizes[] = {13, 61, 4093, 16384, 16385, 32768, 100000 + r.below(100000), 1 << 20};
        for (uint64_t piece_size : sizes)
            for (bool mapped : {true, false}) {
                if (!mapped && piece_size < 4093) continue;  // each piece reads a window's worth
                map_containers = mapped;
                const bool threaded = piece_size >= 4093;
                EXPECT_EQ(split_file(container, piece_size, 1 + r.below(12), threaded ? &pool : nullptr), expected)
                    << "round " << round << " pieces " << piece_size << (mapped ? " mapped" : " blocks");
            }
        map_containers = true;
    }
}

TEST(SplitScan, DenseContainersAndLongChains) {
    // A piece full of candidates is finished by the taker; chains too long
    // for a piece's budget are followed by the taker; a claimed size beyond
    // the file's end and an item cut by it are as in the sequential scan.
    midibuild::rng r{13};
    test_pool pool(3);
    bytes dense;
    while (dense.size() < 1500000) midibuild::append(dense, empty_smf);
    midibuild::append(dense, bytes(100, 0));
    std::vector<bytes> tracks(1000, bytes{});
    const bytes many_tracks = midibuild::smf(tracks);
    bytes chains;
    while (chains.size() < 3000000) midibuild::append(chains, cat({many_tracks, noise(r, r.below(50))}));
    const bytes song = midibuild::song_smf(r, 5000);
    const bytes cut = cat({noise(r, 30000), song, bytes(song.begin(), song.end() - 900)});
    for (const bytes* content : std::initializer_list<const bytes*>{&dense, &chains, &cut}) {
        for (uint64_t claimed : {uint64_t{0}, content->size() + 900}) {
            const auto expected = scan_file(*content, claimed);
            for (uint64_t piece_size : {uint64_t{1} << 20, uint64_t{70001}})
                EXPECT_EQ(split_file(*content, piece_size, 4, &pool, claimed), expected)
                    << content->size() << " pieces " << piece_size;
        }
    }
}

TEST(SplitScan, WindowEdgesBehindAnItem) {
    // A directory form whose collection's length ends a few bytes either
    // side of the window's end, the window counted from the end of the item
    // before it; the pieces' boundaries fall on the candidate and around it.
    midibuild::rng r{14};
    const bytes first = midibuild::song_smf(r, 700);
    for (uint32_t dir_len : {16360u, 16368u, 16372u, 16376u, 16380u, 16384u}) {
        const bytes item = xmidi_item(r, dir_len, midibuild::chunk("EVNT", {0x90}));
        for (uint64_t gap : {uint64_t{16000}, uint64_t{16376}, uint64_t{16380}, uint64_t{16383}, uint64_t{16384}}) {
            const bytes container = cat({noise(r, 3), first, noise(r, gap), item, noise(r, 200)});
            const auto expected = scan_file(container);
            const uint64_t at = 3 + first.size() + gap;
            for (uint64_t piece_size : {at, at + 1, uint64_t{4096}, uint64_t{20000}})
                EXPECT_EQ(split_file(container, piece_size, 3, nullptr), expected)
                    << "directory " << dir_len << " gap " << gap << " pieces " << piece_size;
        }
    }
}

TEST(SplitScan, SignatureAcrossAnItemsEnd) {
    // An item whose last bytes start a signature that runs on behind it: the
    // search goes on from the item's end, so that header is never taken.
    midibuild::rng r{15};
    const bytes tail_song = midibuild::song_smf(r, 900);
    for (size_t cut : {1u, 2u, 3u}) {
        const bytes header = cat({str("MThd"), be32(6), {0, 1, 0, 0, 0, 96}});
        bytes track = cat({{0x00, 0xFF, 0x2F, 0x00}, bytes(header.begin(), header.begin() + static_cast<long>(cut))});
        const bytes item = midibuild::smf({track});
        const bytes container = cat({noise(r, 500), item, bytes(header.begin() + static_cast<long>(cut), header.end()),
                                     noise(r, 300), tail_song, noise(r, 100)});
        const auto expected = scan_file(container);
        ASSERT_EQ(expected.size(), 3u) << cut;  // the item, the song, no further item
        for (uint64_t piece_size : {uint64_t{501}, uint64_t{500} + item.size() - cut, uint64_t{4096}})
            EXPECT_EQ(split_file(container, piece_size, 2, nullptr), expected) << cut << " pieces " << piece_size;
    }
}
