// libFuzzer target: any bytes as a loaded item (recognition and walks) and
// as a container scanned for items (the scan, then the walk of each item).
#include "quirvel.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* quiet = std::fopen("/dev/null", "w");
    quirvel::msg_out = quiet;
    quirvel::init_vars();
    quirvel::log_midi_action(data, size, "fuzz");

    int fd = memfd_create("container", 0);
    if (fd == -1)
        return 0;
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        uint64_t offset = 0;
        for (;;) {
            uint64_t len = 0;
            uint64_t at = quirvel::find_mfile(fd, size, offset, &len);
            if (at >= quirvel::BROKEN_MFILE || len > size - at)
                break;
            auto* item = static_cast<uint8_t*>(std::malloc(len ? len : 1));
            uint64_t got = quirvel::read_at(fd, item, len, at);
            quirvel::log_midi_action(item, got, "fuzz item");
            std::free(item);
            offset = at + len;
        }
    }
    quirvel::end_scan();
    close(fd);
    return 0;
}
