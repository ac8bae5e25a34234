// libFuzzer target: any bytes as a loaded item (recognition and walks) and
// as a container scanned for items (the scan, then the walk of each item,
// in the mapped container and from a copy; the scan split into pieces must
// find the same items).
#include "quirvel.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quiet = std::fopen("/dev/null", "w");
    quirvel::msg_out = quiet;
    quirvel::init_vars();
    quirvel::log_midi_action(data, size, "fuzz");

    int fd = memfd_create("container", 0);
    if (fd == -1) return 0;
    std::vector<std::pair<uint64_t, uint64_t>> found_items;  // what the one-thread scan finds
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        uint64_t offset = 0;
        for (;;) {
            uint64_t len = 0;
            uint64_t at = quirvel::find_mfile(fd, size, offset, &len);
            found_items.emplace_back(at, at < quirvel::BROKEN_MFILE ? len : 0);
            if (at >= quirvel::BROKEN_MFILE || len > size - at) break;
            // The item walked where the container is mapped, then from a
            // copy of its bytes: both must count alike.
            uint64_t before[quirvel::NUM_PATCHES], mapped_counts[quirvel::NUM_PATCHES];
            std::memcpy(before, quirvel::patch_count, sizeof before);
            uint32_t mapped_found = 0;
            const bool mapped = quirvel::log_mapped_item(at, len, "fuzz item", mapped_found);
            std::memcpy(mapped_counts, quirvel::patch_count, sizeof mapped_counts);
            std::memcpy(quirvel::patch_count, before, sizeof before);
            auto* item = static_cast<uint8_t*>(std::malloc(len ? len : 1));
            uint64_t got = quirvel::read_at(fd, item, len, at);
            const uint32_t found = quirvel::log_midi_action(item, got, "fuzz item");
            std::free(item);
            if (mapped &&
                (found != mapped_found || std::memcmp(mapped_counts, quirvel::patch_count, sizeof before) != 0))
                std::abort();
            offset = at + len;
        }
        // The split scan, its pieces from 1 to 4096 bytes long as the first
        // bytes say, taken in this thread.
        const uint64_t piece = size ? 1 + (data[0] | (size > 1 ? data[1] & 0x0F : 0) << 8) : 1;
        quirvel::split_scan split(
            fd, size, [](quirvel::split_scan::job j) { j(); }, [](const std::atomic<bool>&) {}, 3, piece);
        offset = 0;
        for (const auto& [at_seq, len_seq] : found_items) {
            uint64_t len = 0;
            const uint64_t at = split.next(offset, &len);
            if (at != at_seq || (at < quirvel::BROKEN_MFILE && len != len_seq)) std::abort();
            if (at >= quirvel::BROKEN_MFILE || len > size - at) break;
            offset = at + len;
        }
    }
    quirvel::end_scan();
    close(fd);
    return 0;
}
