// DOS: file services over host files (drive C: is a host directory), the
// handle table, free space, and the fault plan that turns chosen transfers
// into critical errors.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "machine/config.h"
#include "machine/regs.h"
#include "machine/time.h"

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
    // Console output (handles 1 and 2) to the screen, as the console
    // driver writes it through the BIOS teletype.
    virtual void console_output(const uint8_t*, uint32_t) {}
};

class Dos {
public:
    using Result = DosResult;
    Dos(const Config& config, DosHooks& hooks);
    ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;
    Result open(const char* name, uint8_t access);  // access 0 read, 1 write, 2 both
    Result create(const char* name);
    Result close(int handle);
    Result read(int handle, void* buf, uint32_t len);
    Result write(int handle, const void* buf, uint32_t len);
    Result seek(int handle, int32_t offset, uint8_t whence);  // 0 set, 1 cur, 2 end
    Regs free_space(uint8_t drive);                           // 36h answer
    std::vector<std::string> open_files() const;              // DOS names, by handle
    void add_fault(const Fault& f);

    // DOS error codes (AX with carry set).
    enum Error : uint16_t {
        kBadFunction = 1,
        kFileNotFound = 2,
        kPathNotFound = 3,
        kTooManyFiles = 4,
        kAccessDenied = 5,
        kBadHandle = 6,
        kBadAccess = 12,
        kSeekError = 25,
        kFailOnInt24 = 83,
    };
    // The critical-error answer that ends the program: ProgramExit with
    // this status (DOS's termination type for a critical-error abort).
    static constexpr int kAbortStatus = 2;

    // Disk model: every call costs kCallMicros; a transfer adds one
    // microsecond a byte (1,000,000 bytes/s). Time passes in steps of at most
    // kStepMicros so that interrupts arrive in real mode in between.
    static constexpr uint32_t kCallMicros = 100;
    static constexpr uint32_t kBytesPerSecond = 1000000;
    static constexpr uint32_t kStepMicros = 1000;
    static Time transfer_time(uint64_t bytes);

    // Free-space figures: fixed 512-byte sectors, 64 to a cluster.
    static constexpr uint16_t kBytesPerSector = 512;
    static constexpr uint16_t kSectorsPerCluster = 64;

private:
    struct File {
        int fd = -1;
        std::string name;    // as the program gave it
        uint8_t access = 0;  // 0 read, 1 write, 2 both
        uint32_t pos = 0;
    };
    struct PlannedFault {
        Fault fault;
        int left;
    };
    struct Lookup;
    enum class Outcome { go_on, fail, ignore };

    Lookup resolve(const char* name) const;
    File* file(int handle);
    int free_handle() const;
    Result add_file(int fd, std::string name, uint8_t access, int handle);
    Result device_io(int handle, const uint8_t* out, uint32_t len);
    Result transfer(FaultOp op, int handle, uint8_t* into, const uint8_t* from, uint32_t len);
    void begin_call();
    Outcome critical(uint8_t code, bool to_protected_mode);
    Outcome planned_faults(FaultOp op, const File& f);
    void pass(Time t);
    void mirror(int handle, const uint8_t* out, uint32_t len);

    std::filesystem::path root_;
    DosHooks& hooks_;
    std::vector<std::optional<File>> files_;  // by handle; 0-4 stay empty (devices)
    std::vector<PlannedFault> plan_;
    bool held_cr_[3] = {};  // a carriage return waiting for its line feed, by handle
};

}  // namespace machine
