// What a machine is built with: memory sizes, the mouse, drive C:, the
// CPU's clock, the video card's bus, pacing, and the plan of disk faults.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

enum class MouseKind { present, absent_zero, absent_iret };

enum class FaultOp { read, write };

// The VGA card and the bus it sits on (machine/costs.h has what each costs).
enum class VideoBus { isa, vlb, vlb_fast };
struct VideoBusName {
    VideoBus bus;
    std::string_view name;  // as --video-bus takes it
};
inline constexpr VideoBusName kVideoBusNames[] = {
    {VideoBus::isa, "isa"}, {VideoBus::vlb, "vlb"}, {VideoBus::vlb_fast, "vlb-fast"}};

// One entry of the fault plan: the first `count` attempts (or every one) of
// `op` on files whose DOS name matches `name` ("*" for any, else compared
// without regard to case on the last component or the whole name) raise a
// critical error with DOS code `code` (0..15).
struct Fault {
    FaultOp op = FaultOp::read;
    std::string name = "*";
    uint8_t code = 2;
    int count = 1;                   // < 0: always
    bool to_protected_mode = false;  // deliver int 24h to the pm vector
};

// A date and time of the real-time clock (local time, 1980-2099).
struct DateTime {
    int year = 1994, month = 1, day = 3, hour = 0, minute = 0, second = 0;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

struct Config {
    uint32_t heap_size = 16u << 20;        // bytes for the program's heap
    uint32_t conventional_free = 0x70000;  // bytes free for DPMI 0100h
    MouseKind mouse = MouseKind::present;
    uint16_t mouse_buttons = 3;
    std::string drive_c = ".";  // host directory behind C:
    int files_limit = 40;       // FILES=
    double cpu_mhz = 66.0;      // CPU cost model: a 486 at this clock
    VideoBus video_bus = VideoBus::vlb;
    bool paced = false;         // sleep to keep the machine at wall-clock speed
    // Nothing skipped: every pause of a busy-wait costs its cycles and no
    // more, string operations run one iteration at a time, waits step at the
    // cost of a pause. Slower; what the fast paths are measured against.
    bool exact_time = false;
    std::vector<Fault> faults;
    DateTime boot_time;  // what the RTC reads at power-on
};

}  // namespace machine
