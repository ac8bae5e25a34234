// Machine::Impl owns the devices and the services and wires them together.
// The parts that run the machine each own their state and live in files of
// their own: the scheduler (time and pacing), dispatch (vectors, the
// interrupt flag, entering code), the ports, the DOS gate, the input queue;
// boot.cpp lays out a powered-on PC, observe.cpp reads its state back. The
// devices join the list `devices` as they are built; the ports, the
// scheduler, boot and the observed state reach them through it alone.
#pragma once
#include <optional>

#include "machine/firmware/bios.h"
#include "machine/core/bus.h"
#include "machine/core/clock.h"
#include "machine/core/costs.h"
#include "machine/core/cpu.h"
#include "machine/device.h"
#include "machine/core/dispatch.h"
#include "machine/firmware/dos.h"
#include "machine/core/dos_gate.h"
#include "machine/firmware/dpmi.h"
#include "machine/devices/gameport.h"
#include "machine/firmware/heap.h"
#include "machine/core/input.h"
#include "machine/devices/keyboard.h"
#include "machine/machine.h"
#include "machine/core/memory.h"
#include "machine/firmware/mouse.h"
#include "machine/devices/pic.h"
#include "machine/devices/pit.h"
#include "machine/core/ports.h"
#include "machine/devices/rtc.h"
#include "machine/core/scheduler.h"
#include "machine/core/signals.h"
#include "machine/timing.h"
#include "machine/trace.h"
#include "machine/devices/vga.h"
#include "machine/firmware/video_bios.h"

namespace machine {

struct Machine::Impl final : Bus {
    Impl(Machine& m, const Config& c, const std::vector<Card*>& cards = {});

    // Power on: the memory map, the BIOS data area, the vector tables and
    // default handlers, the devices' reset states (boot.cpp).
    void power_on();
    State state();  // observe.cpp
    template <class... A>
    void traced(TraceKind k, const char* fmt, A... a) {
        if (trace.on(k)) trace.emit(clock.now(), scheduler.frames(), fmt, a...);
    }

    // Bus: what the machine's own firmware uses.
    uint8_t in(uint16_t port) override { return ports.in(port); }
    void out(uint16_t port, uint8_t v) override { ports.out(port, v); }
    Time now() const override { return clock.now(); }
    void pass_time(Time t) override { scheduler.pass_time(t); }
    void idle() override { scheduler.relax(); }
    void soft_int(uint8_t vec, Regs& r) override { dispatch.soft_int(vec, r); }
    void sti() override { dispatch.sti(); }
    void break_pressed() override { dos_gate.break_pressed(); }
    void mode_change() override {
        if (signals.on()) signals.look(clock.now());
        if (scheduler.listener()) scheduler.listener()->mode_change(self);
    }

    Machine& self;
    Config cfg;
    cost::Video video_cost;  // the card's bus time per access
    Memory mem;
    Clock clock;
    Cpu cpu;

    // The port decode holds the list of devices; the devices, one line
    // each: a member here joins the list. At equal times their events run
    // in this order.
    Ports ports{*this};
    Devices& devices = ports.devices();
    Attached<Pic> pic{devices};
    Attached<Pit> pit{devices};
    Attached<Rtc> rtc{devices};
    Attached<KeyboardController> kbd{devices};
    Attached<Vga> vga{devices};
    Attached<GamePort> gameport{devices};

    Dpmi dpmi;
    Bios bios;
    VideoBios video;
    std::optional<Heap> heap;
    std::optional<Dos> dos;
    std::optional<MouseDriver> mouse;

    TimingRecorder timing;
    Tracer trace;
    SignalProbe signals{*this};
    InputQueue input;
    Scheduler scheduler;
    Dispatch dispatch;
    DosGate dos_gate;

    State boot;
    bool booted = false;
};

}  // namespace machine
