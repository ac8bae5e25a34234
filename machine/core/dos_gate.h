// The extender's gate to DOS: a DOS call issued in protected mode is carried
// to DOS in real mode and back, a DOS or DPMI call the extender answers
// itself costs its time; and the hooks DOS calls back while it works
// (critical errors through int 24h, a pending Ctrl-Break through int 23h).
#pragma once
#include <cstdint>

#include "machine/firmware/dos.h"
#include "machine/machine.h"

namespace machine {

class DosGate final : public DosHooks {
public:
    explicit DosGate(Machine::Impl& m) : m_(m) {}
    void reset() { break_pending_ = break_to_pm_ = false; }

    // DosHooks
    void pass_time(Time t) override;
    uint8_t critical_error(uint8_t code, bool to_protected_mode) override;
    void check_break() override;
    void console_output(const uint8_t* bytes, uint32_t len) override;

    // The keyboard BIOS or the host saw Ctrl-Break: DOS raises int 23h at
    // its next call.
    // The host may have DOS raise it in protected mode, as a DPMI host
    // reflects int 23h to a protected-mode handler.
    void break_pressed(bool to_protected_mode = false) {
        break_pending_ = true;
        break_to_pm_ = to_protected_mode;
    }
    // A DOS or DPMI call the extender answers itself, in protected mode;
    // traced as such unless the caller traces it more precisely.
    void extender_call(uint8_t vec, bool traced = true);

private:
    Machine::Impl& m_;
    bool break_pending_ = false;
    bool break_to_pm_ = false;
};

}  // namespace machine
