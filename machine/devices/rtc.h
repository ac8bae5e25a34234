// The real-time clock and CMOS RAM (MC146818, ports 70h/71h): the time and
// date registers in BCD or binary, 24- or 12-hour, the update cycle with its
// UIP window, registers A-D with the update, alarm and periodic flags, and
// the CMOS RAM as the BIOS set-up leaves it (floppy, memory sizes, century,
// checksum). The clock runs from a boot date and time on the machine's clock
// and only there, so a run is as deterministic as the machine.
//
// Registers: 00h-09h seconds, alarm seconds, minutes, alarm minutes, hours,
// alarm hours, day of week (1 = Sunday), day, month, year; 0Ah-0Dh registers
// A-D; 32h the century, plain CMOS RAM that the firmware keeps (the chip
// counts years 00-99 alone). Bit 7 of the index at 70h is the NMI mask.
#pragma once
#include <array>
#include <cstdint>

#include "machine/config.h"
#include "machine/time.h"

namespace machine {

class Devices;

class Rtc {
public:
    // Ports 70h/71h and the reset from the boot time and the memory size.
    void attach(Devices& d);
    static constexpr Time kSecond = clocks(kPitHz);

    void reset(const DateTime& boot, uint32_t extended_kb, Time now);
    uint8_t read(uint16_t port, Time now);
    void write(uint16_t port, uint8_t v, Time now);

    // A register by index, as 71h shows it after 70h selects it.
    uint8_t reg(uint8_t index, Time now);
    uint8_t index() const { return index_; }  // what 70h selects
    void set_reg(uint8_t index, uint8_t v, Time now);

    DateTime time(Time now);
    // Bit 7 of register A: set from 2228 us before each update until it is done.
    bool update_in_progress(Time now);
    // When the running update cycle ends (now if none).
    Time update_ends(Time now);
    // The earliest time after `now` at which register `index` can read
    // otherwise than at `now` with nothing written (kNever if it cannot):
    // the rise and fall of UIP, the whole seconds of the time and date, the
    // flags of register C. What a busy-wait on 71h may jump to.
    Time next_change(uint8_t index, Time now) const;

private:
    // The calendar broken down: what the time registers hold while the
    // clock is held (SET, or the divider stopped), written field by field.
    struct Fields {
        int year, month, day, hour, minute, second;
    };
    static Fields fields(int64_t secs);
    static int64_t compose(Fields f);  // out-of-range fields at the nearest valid value

    bool running() const;
    void hold(Time now);
    void release(Time now);
    Time next_update(Time now) const;  // kNever while held
    int day_of_week(int64_t secs) const;
    void remember_written(uint8_t index, uint8_t v, Time until);
    int64_t seconds(Time now) const;  // the calendar, seconds since 1900-01-01
    void set_seconds(int64_t s, Time now);
    void collect_flags(Time now);  // folds the flags of register C up to now
    bool alarm_matches(int64_t s) const;
    Time periodic_period() const;  // kNever when no periodic flag is set
    uint8_t encode(int v) const;  // BCD or binary, as register B says
    int decode(uint8_t v) const;
    uint8_t encode_hour(int h) const;

    std::array<uint8_t, 128> ram_{};  // alarms, registers A and B, CMOS RAM
    uint8_t index_ = 0x0D;
    int64_t secs_ = 0;  // the calendar at epoch_
    bool held_ = false;
    Fields held_fields_{};
    Time epoch_ = 0;      // the last update (whole seconds count from here)
    int dow_offset_ = 0;  // day of week as written, against the calendar's
    uint8_t flags_ = 0;   // register C
    Time flags_at_ = 0;
    // Time registers as last written: they read back so until the update
    // at written_until_ rewrites them.
    std::array<uint8_t, 10> written_{};
    uint16_t written_mask_ = 0;
    Time written_until_ = 0;
};

}  // namespace machine
