// What the exit report and the front ends read of the machine.
#include "machine/core/impl.h"

namespace machine {

State Machine::Impl::state() {
    State s;
    s.pm_vectors.resize(256);
    s.rm_vectors.resize(256);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int v = 0; v < 256; ++v) {
        s.pm_vectors[v] = dispatch.pm_vector(uint8_t(v));
        s.rm_vectors[v] = dispatch.rm_vector(uint8_t(v));
    }
    // The mode comes from the BIOS data area in memory, so it is what was last stored there, not a
    // reading of the card.
    s.video_mode = mem.read8(bda::kVideoMode);
    devices.observe(s);
    return s;
}

void Machine::set_frame_listener(FrameListener* l) { impl_->scheduler.set_listener(l); }
uint64_t Machine::frames() const { return impl_->scheduler.frames(); }
void Machine::capture(Frame& f) {
    // ptr checks both ranges whole: 64 KB from A0000 and 32 KB from B8000, which ends just below
    // the video ROM at C0000.
    impl_->vga.capture(impl_->mem.ptr(map::kVgaWindow, 0x10000), impl_->mem.ptr(map::kTextBuffer, 0x8000),
                       impl_->scheduler.frames(), f);
    f.frame = impl_->scheduler.frames();
    f.time = impl_->clock.now();
}

State Machine::state() { return impl_->state(); }
const State& Machine::boot_state() const { return impl_->boot; }
uint32_t Machine::bios_ticks() { return impl_->bios.ticks(); }
const std::vector<InterruptCount>& Machine::interrupt_counts() const { return impl_->dispatch.counts(); }
TimingStats Machine::timing() const { return impl_->timing.stats(impl_->clock.now()); }
void Machine::set_trace(TraceSink* sink, unsigned kinds) { impl_->trace.attach(sink, kinds); }

}  // namespace machine
