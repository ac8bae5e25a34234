// DOS: file services over host files (drive C: is a host directory), the
// handle table, free space, and the fault plan that turns chosen transfers
// into critical errors.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace machine {

// What DOS needs from the rest of the machine while it works.
class DosHooks {
public:
    virtual ~DosHooks() = default;
    // Let machine time pass in steps while a transfer runs (real mode).
    virtual void pass_time(Time t) = 0;
    // Raise int 24h with DOS code `code` in the low byte of DI; returns the
    // handler's answer in AL (0 ignore, 1 retry, 2 terminate, 3 fail).
    virtual uint8_t critical_error(uint8_t code, bool to_protected_mode) = 0;
    // Raise int 23h if a break is pending (called at the start of every DOS call).
    virtual void check_break() = 0;
};

class Dos {
public:
    using Result = Machine::DosResult;
    Dos(const Config& config, DosHooks& hooks);
    Result open(const char* name, uint8_t access);  // access 0 read, 1 write, 2 both
    Result create(const char* name);
    Result close(int handle);
    Result read(int handle, void* buf, uint32_t len);
    Result write(int handle, const void* buf, uint32_t len);
    Result seek(int handle, int32_t offset, uint8_t whence);  // 0 set, 1 cur, 2 end
    Regs free_space(uint8_t drive);                       // 36h answer
    std::vector<std::string> open_files() const;          // DOS names, by handle
    void add_fault(const Fault& f);
};

}  // namespace machine
