#include "machine/devices/rtc.h"

#include <algorithm>
#include <chrono>

#include "machine/device.h"

namespace machine {

namespace {

namespace ch = std::chrono;

constexpr uint8_t kRegA = 0x0A, kRegB = 0x0B, kRegC = 0x0C, kRegD = 0x0D, kCentury = 0x32;
// Register B bits.
constexpr uint8_t kSet = 0x80, kPie = 0x40, kAie = 0x20, kUie = 0x10, kBinary = 0x04, kHour24 = 0x02;
// Register C bits.
constexpr uint8_t kIrqf = 0x80, kPf = 0x40, kAf = 0x20, kUf = 0x10;

// The UIP window: 244 us before the update cycle and the cycle's 1984 us.
constexpr Time kUipWindow = Time((uint64_t(2228) * kPitHz << 16) / 1000000);

constexpr int64_t kDay = 86400;
// Days from 1970-01-01 to 1900-01-01.
const int64_t kEpochDays = ch::sys_days{ch::year{1900} / 1 / 1}.time_since_epoch().count();

int64_t days_from_civil(int y, int m, int d) {
    return ch::sys_days{ch::year{y} / m / d}.time_since_epoch().count() - kEpochDays;
}

ch::year_month_day civil(int64_t secs) {
    const int64_t days = secs / kDay;
    return ch::year_month_day{ch::sys_days{ch::days{days + kEpochDays}}};
}

int days_in_month(int y, int m) {
    return int(unsigned(ch::year_month_day_last{ch::year{y} / ch::month{unsigned(m)} / ch::last}.day()));
}

}  // namespace

void Rtc::reset(const DateTime& boot, uint32_t extended_kb, Time now) {
    ram_.fill(0);
    ram_[kRegA] = 0x26;     // 32.768 kHz time base, 1024 Hz periodic rate
    ram_[kRegB] = kHour24;  // BCD, 24-hour, no interrupts
    ram_[0x10] = 0x40;      // drive A: 1.44 MB, no drive B:
    ram_[0x12] = 0xF0;      // hard disk 0: the extended type at 19h
    ram_[0x14] = 0x03;      // one floppy drive, coprocessor, VGA
    ram_[0x15] = uint8_t(640 & 0xFF);
    ram_[0x16] = uint8_t(640 >> 8);
    const uint16_t ext = uint16_t(std::min<uint32_t>(extended_kb, 0xFFFF));
    ram_[0x17] = ram_[0x30] = uint8_t(ext);
    ram_[0x18] = ram_[0x31] = uint8_t(ext >> 8);
    ram_[0x19] = 47;  // user-defined hard disk type
    uint16_t sum = 0;
    for (int i = 0x10; i <= 0x2D; ++i) sum = uint16_t(sum + ram_[i]);
    ram_[0x2E] = uint8_t(sum >> 8);
    ram_[0x2F] = uint8_t(sum);
    ram_[kCentury] = uint8_t((boot.year / 1000) << 4 | boot.year / 100 % 10);  // BCD, kept by the firmware
    index_ = kRegD;
    epoch_ = now;
    secs_ = days_from_civil(boot.year, boot.month, boot.day) * kDay + boot.hour * 3600 + boot.minute * 60 + boot.second;
    held_ = false;
    dow_offset_ = 0;
    flags_ = 0;
    flags_at_ = now;
    written_mask_ = 0;
    written_until_ = 0;
}

// ---- The calendar -------------------------------------------------------------------

bool Rtc::running() const { return !(ram_[kRegB] & kSet) && ((ram_[kRegA] >> 4) & 7) == 2; }

Rtc::Fields Rtc::fields(int64_t secs) {
    const ch::year_month_day d = civil(secs);
    const int64_t t = secs % kDay;
    return {int(d.year()), int(unsigned(d.month())), int(unsigned(d.day())),
            int(t / 3600), int(t / 60 % 60),         int(t % 60)};
}

int64_t Rtc::compose(Fields f) {
    f.year = std::clamp(f.year, 1900, 2999);
    f.month = std::clamp(f.month, 1, 12);
    f.day = std::clamp(f.day, 1, days_in_month(f.year, f.month));
    f.hour = std::clamp(f.hour, 0, 23);
    f.minute = std::clamp(f.minute, 0, 59);
    f.second = std::clamp(f.second, 0, 59);
    return days_from_civil(f.year, f.month, f.day) * kDay + f.hour * 3600 + f.minute * 60 + f.second;
}

int64_t Rtc::seconds(Time now) const {
    if (held_) return compose(held_fields_);
    if (now < epoch_) return secs_;
    return secs_ + int64_t((now - epoch_) / kSecond);
}

// The calendar reads `s` from now on; the update phase stays where it is.
void Rtc::set_seconds(int64_t s, Time now) { secs_ = s - (now >= epoch_ ? int64_t((now - epoch_) / kSecond) : 0); }

void Rtc::hold(Time now) {
    held_fields_ = fields(seconds(now));
    held_ = true;
}

// The divider chain kept its phase while SET held the updates back, so the
// next update comes at the next whole second of the old phase.
void Rtc::release(Time now) {
    held_ = false;
    set_seconds(compose(held_fields_), now);
}

// 0 = Sunday; 1900-01-01 was a Monday.
int Rtc::day_of_week(int64_t secs) const { return int(((secs / kDay + 1 + dow_offset_) % 7 + 7) % 7); }

Time Rtc::next_update(Time now) const {
    if (held_) return kNever;
    if (now < epoch_) return epoch_;
    return epoch_ + ((now - epoch_) / kSecond + 1) * kSecond;
}

DateTime Rtc::time(Time now) {
    const Fields f = fields(seconds(now));
    return {f.year, f.month, f.day, f.hour, f.minute, f.second};
}

bool Rtc::update_in_progress(Time now) {
    if (held_ || now < epoch_) return false;
    return (now - epoch_) % kSecond >= kSecond - kUipWindow;
}

Time Rtc::update_ends(Time now) {
    if (!update_in_progress(now)) return now;
    return now + (kSecond - (now - epoch_) % kSecond);
}

// ---- Registers ------------------------------------------------------------------------

uint8_t Rtc::encode(int v) const {
    if (ram_[kRegB] & kBinary) return uint8_t(v);
    return uint8_t((v / 10) << 4 | v % 10);
}

int Rtc::decode(uint8_t v) const {
    if (ram_[kRegB] & kBinary) return v;
    return (v >> 4) * 10 + (v & 15);
}

uint8_t Rtc::encode_hour(int h) const {
    if (ram_[kRegB] & kHour24) return encode(h);
    const int h12 = h % 12 == 0 ? 12 : h % 12;
    return uint8_t(encode(h12) | (h >= 12 ? 0x80 : 0));
}

bool Rtc::alarm_matches(int64_t s) const {
    const int64_t t = s % kDay;
    auto match = [this](uint8_t alarm, uint8_t now) { return alarm >= 0xC0 || alarm == now; };
    return match(ram_[0x01], encode(int(t % 60))) && match(ram_[0x03], encode(int(t / 60 % 60))) &&
           match(ram_[0x05], encode_hour(int(t / 3600)));
}

Time Rtc::periodic_period() const {
    const int rate = ram_[kRegA] & 15;
    if (!rate || ((ram_[kRegA] >> 4) & 7) != 2) return kNever;
    // Rates 1 and 2 give 256 and 128 Hz with a 32.768 kHz time base
    // (the divider's 7th and 8th stages); 3-15 give 8192 Hz down to 2 Hz.
    const int shift = rate <= 2 ? rate + 6 : rate - 1;
    return Time((uint64_t(1) << shift) * (uint64_t(kPitHz) << 16) / 32768);
}

Time Rtc::next_change(uint8_t index, Time now) const {
    index &= 0x7F;
    const bool ticking = !held_;
    // The time and date change at an update; the alarms, like the century
    // byte, are RAM.
    if (index <= 0x09) {
        if (index == 0x01 || index == 0x03 || index == 0x05 || !ticking) return kNever;
        return next_update(now);
    }
    switch (index) {
    case kRegA: {
        if (!ticking) return kNever;
        if (now < epoch_) return epoch_;
        const Time into = (now - epoch_) % kSecond;
        const Time rise = kSecond - kUipWindow;
        return into < rise ? now + (rise - into) : next_update(now);
    }
    case kRegC: {
        // Flags that fell due since they were last folded read at once.
        Time t = kNever;
        if (ticking) t = next_update(now);
        const Time period = periodic_period();
        if (period != kNever) t = std::min(t, (flags_at_ / period + 1) * period);
        return std::max(t, now);
    }
    default: return kNever;  // register D and the CMOS RAM hold still
    }
}

void Rtc::collect_flags(Time now) {
    if (now <= flags_at_) return;
    if (!held_ && now >= epoch_) {
        const Time from = std::max(flags_at_, epoch_);
        const uint64_t k0 = (from - epoch_) / kSecond, k1 = (now - epoch_) / kSecond;
        if (k1 > k0) {
            flags_ |= kUf;
            // An alarm is looked for at every update, a day's worth at most.
            for (uint64_t k = k0 + 1; k <= k1 && k <= k0 + kDay; ++k)
                if (alarm_matches(secs_ + int64_t(k))) {
                    flags_ |= kAf;
                    break;
                }
        }
    }
    const Time period = periodic_period();
    if (period != kNever && now / period > flags_at_ / period) flags_ |= kPf;
    const uint8_t b = ram_[kRegB];
    if (((flags_ & kPf) && (b & kPie)) || ((flags_ & kAf) && (b & kAie)) || ((flags_ & kUf) && (b & kUie)))
        flags_ |= kIrqf;
    flags_at_ = now;
}

uint8_t Rtc::reg(uint8_t index, Time now) {
    index &= 0x7F;
    if (index <= 0x09 && (written_mask_ >> index & 1)) {
        if (now < written_until_) return written_[index];
        written_mask_ = 0;  // the update has rewritten every time register
    }
    const int64_t s = seconds(now);
    const Fields f = held_ ? held_fields_ : fields(s);
    switch (index) {
    case 0x00: return encode(f.second);
    case 0x02: return encode(f.minute);
    case 0x04: return encode_hour(f.hour);
    case 0x06: return uint8_t(day_of_week(s) + 1);
    case 0x07: return encode(f.day);
    case 0x08: return encode(f.month);
    case 0x09: return encode(f.year % 100);
    case kRegA: return uint8_t((ram_[kRegA] & 0x7F) | (update_in_progress(now) ? 0x80 : 0));
    case kRegC: {
        collect_flags(now);
        const uint8_t c = flags_;
        flags_ = 0;  // reading clears the flags
        return c;
    }
    case kRegD: return 0x80;  // valid RAM and time: the battery is good
    default: return ram_[index];
    }
}

void Rtc::set_reg(uint8_t index, uint8_t v, Time now) {
    index &= 0x7F;
    if (index == 0x01 || index == 0x03 || index == 0x05) {  // alarms
        ram_[index] = v;
        return;
    }
    if (index <= 0x09) {
        collect_flags(now);
        // The register holds the byte as written, valid or not, until the
        // next update rewrites it from the count (the count itself goes on
        // from the nearest valid time: the chip leaves the update of an
        // invalid value undefined).
        if (now >= written_until_) written_mask_ = 0;
        const uint8_t written = v;
        const Time until = next_update(now);
        if (index == 0x06) {
            const int now_dow = day_of_week(seconds(now));
            dow_offset_ = (dow_offset_ + (decode(v) - 1) - now_dow) % 7;
            remember_written(index, written, until);
            return;
        }
        // A running clock takes the field at once; a held one keeps the
        // fields as written until it runs again.
        Fields f = held_ ? held_fields_ : fields(seconds(now));
        switch (index) {
        case 0x00: f.second = decode(v & 0x7F); break;
        case 0x02: f.minute = decode(v); break;
        case 0x04: f.hour = (ram_[kRegB] & kHour24) ? decode(v) : decode(v & 0x7F) % 12 + ((v & 0x80) ? 12 : 0); break;
        case 0x07: f.day = decode(v); break;
        case 0x08: f.month = decode(v); break;
        default: {  // the year: the chip knows no century and takes every fourth year as a leap year
            const int yy = decode(v) % 100;
            f.year = (yy >= 80 ? 1900 : 2000) + yy;
            break;
        }
        }
        if (held_) held_fields_ = f;
        else set_seconds(compose(f), now);
        remember_written(index, written, until);
        return;
    }
    switch (index) {
    case kRegA:
    case kRegB: {
        collect_flags(now);
        const bool divider_was = ((ram_[kRegA] >> 4) & 7) == 2;
        if (index == kRegA) {
            ram_[kRegA] = v & 0x7F;
        } else {
            // SET going high clears UIE: no update interrupt while the clock is set.
            if ((v & kSet) && !(ram_[kRegB] & kSet)) v &= uint8_t(~kUie);
            ram_[kRegB] = v;
        }
        const bool divider = ((ram_[kRegA] >> 4) & 7) == 2;
        if (!held_ && !running()) {
            hold(now);
            if (written_mask_ && now < written_until_) written_until_ = kNever;
        } else if (held_ && running()) {
            // A divider chain started again gives its first update half a second later.
            if (!divider_was && divider) epoch_ = now >= kSecond / 2 ? now - kSecond / 2 : now;
            release(now);
            if (written_until_ == kNever) written_until_ = next_update(now);
        }
        return;
    }
    case kRegC:
    case kRegD: return;  // read-only
    default: ram_[index] = v; return;
    }
}

void Rtc::remember_written(uint8_t index, uint8_t v, Time until) {
    written_[index] = v;
    written_mask_ = uint16_t(written_mask_ | 1u << index);
    written_until_ = until;
}

uint8_t Rtc::read(uint16_t port, Time now) {
    if (port == 0x71) return reg(index_, now);
    return 0xFF;  // the index port is write-only
}

void Rtc::write(uint16_t port, uint8_t v, Time now) {
    if (port == 0x70) index_ = v & 0x7F;  // bit 7 masks NMI, which nothing here raises
    else if (port == 0x71) set_reg(index_, v, now);
}

// ---- In the machine ------------------------------------------------------------

void Rtc::attach(Devices& d) {
    d.ports(0x70, 0x71,
            {"real-time clock", this,
             [](void* p, uint16_t port, Time now) { return static_cast<Rtc*>(p)->read(port, now); },
             [](void* p, uint16_t port, uint8_t v, Time now) { static_cast<Rtc*>(p)->write(port, v, now); },
             // A loop may read several registers a pass, choosing each at 70h
             // between: 71h can read otherwise at the first change of any of
             // the registers that move (the time, UIP, the flags).
             [](void* p, uint16_t port, Time now, uint8_t) {
                 const Rtc& r = *static_cast<const Rtc*>(p);
                 if (port != 0x71) return kNever;
                 return std::min({r.next_change(0x00, now), r.next_change(kRegA, now), r.next_change(kRegC, now)});
             }});
    d.hooks({"real-time clock", this,
             [](void* p, const Config& c) { static_cast<Rtc*>(p)->reset(c.boot_time, c.heap_size / 1024, 0); }});
}

}  // namespace machine
