// The machine's device list: a port answers for one device only, and a
// device from outside the machine's own set (a card) is reached by the port
// decode, the scheduler, the busy-wait, boot and the observed state without
// any other part of the machine knowing of it.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "machine/device.h"
#include "machine_test.h"

namespace machine::test {
namespace {

// ---- Claims -----------------------------------------------------------------

PortHandler named(const char* name) { return {name}; }

TEST(DeviceList, APortAnswersForOneDeviceOnly) {
    struct Case {
        uint16_t first, last;
        bool taken;
    };
    // Against a device holding 40h-43h.
    const Case cases[] = {
        {0x40, 0x43, true}, {0x43, 0x43, true},  {0x3E, 0x40, true},  {0x42, 0x45, true},  {0x41, 0x42, true},
        {0x30, 0x50, true}, {0x3F, 0x3F, false}, {0x44, 0x44, false}, {0x00, 0x3F, false}, {0x44, 0xFFFF, false},
    };
    for (const Case& c : cases) {
        auto d = std::make_unique<Devices>();
        d->ports(0x40, 0x43, named("timer"));
        if (!c.taken) {
            EXPECT_NO_THROW(d->ports(c.first, c.last, named("card"))) << std::hex << c.first << "-" << c.last;
            continue;
        }
        try {
            d->ports(c.first, c.last, named("card"));
            ADD_FAILURE() << "claimed twice: " << std::hex << c.first << "-" << c.last;
        } catch (const std::logic_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("timer"), std::string::npos) << what;
            EXPECT_NE(what.find("card"), std::string::npos) << what;
        }
        // The refused claim left nothing behind: the ports it did not share are still free.
        if (c.first < 0x40) {
            EXPECT_EQ(d->decode(c.first).handler, 0) << std::hex << c.first;
        }
        if (c.last > 0x43) {
            EXPECT_EQ(d->decode(c.last).handler, 0) << std::hex << c.last;
        }
    }
}

TEST(DeviceList, AnUnclaimedPortIsTheOpenBus) {
    auto d = std::make_unique<Devices>();
    const PortEntry& e = d->decode(0x300);
    EXPECT_EQ(e.handler, 0);
    EXPECT_EQ(e.read(e.device, 0x300, 0), 0xFF);
    e.write(e.device, 0x300, 0x12, 0);  // lost, and harmless
    EXPECT_EQ(e.effects, 0);
    EXPECT_EQ(e.watch, 0);
}

// ---- A card ---------------------------------------------------------------------

// 300h: a latch, FFh after reset. 301h: writing n raises IRQ 5 n clocks
// later; reading it gives 1 once `ready_at` has passed, which is what a
// busy-wait on it waits for.
struct FakeCard final : Card {
    uint8_t latch = 0;
    Time event_at = kNever;
    Time ready_at = kNever;
    uint8_t watched_bits = 0;
    int resets = 0, fired = 0;
    mutable int observed = 0;

    void attach(Devices& d) override {
        d.ports(0x300, 0x301,
                {"fake card", this,
                 [](void* p, uint16_t port, Time now) -> uint8_t {
                     auto& c = *static_cast<FakeCard*>(p);
                     return port == 0x300 ? c.latch : uint8_t(now >= c.ready_at);
                 },
                 [](void* p, uint16_t port, uint8_t v, Time now) {
                     auto& c = *static_cast<FakeCard*>(p);
                     if (port == 0x300) c.latch = v;
                     else c.event_at = now + clocks(v);
                 },
                 [](void* p, uint16_t port, Time now, uint8_t bits) {
                     auto& c = *static_cast<FakeCard*>(p);
                     if (port != 0x301) return kNever;
                     c.watched_bits = bits;
                     return c.ready_at > now ? c.ready_at : kNever;
                 },
                 kMovesEventOnWrite});
        d.events({"fake card", this, &event_at,
                  [](void* p, Time) {
                      auto& c = *static_cast<FakeCard*>(p);
                      c.event_at = kNever;
                      ++c.fired;
                      return Fired::irq;
                  },
                  5});
        d.hooks({"fake card", this,
                 [](void* p, const Config&) {
                     auto& c = *static_cast<FakeCard*>(p);
                     c.latch = 0xFF;
                     c.event_at = c.ready_at = kNever;
                     ++c.resets;
                 },
                 [](const void* p, State&) { ++static_cast<const FakeCard*>(p)->observed; }});
    }
};

class PluggedCard : public ::testing::Test {
protected:
    FakeCard card;
    std::unique_ptr<Machine> mp = std::make_unique<Machine>(Config{}, std::vector<Card*>{&card});
    Machine& m() { return *mp; }
    void SetUp() override {
        m().boot();
        probe = Probe{};
        probe.m = mp.get();
    }
};

TEST_F(PluggedCard, ItsPortsAnswerAndTheOthersStayTheMachines) {
    EXPECT_EQ(m().in(0x300), 0xFF);  // its reset value
    m().out(0x300, 0x42);
    EXPECT_EQ(m().in(0x300), 0x42);
    EXPECT_EQ(m().in(0x302), 0xFF);  // not claimed
    EXPECT_EQ(m().in(0x21), 0xB8);   // the interrupt controller's mask, as the BIOS leaves it
}

TEST_F(PluggedCard, ItsEventRaisesItsIrqAtItsTime) {
    m().set_pm_vector(0x0D, m().pm_routine(recording_handler));
    m().out(0x21, m().in(0x21) & ~0x20);  // unmask IRQ 5
    m().out(0x301, 100);
    const Time due = card.event_at;
    ASSERT_NE(due, kNever);
    // Plain boundaries: the write moved the deadline, so the boundary that
    // reaches the event takes it.
    while (probe.calls.empty() && m().now() < due + clocks(1000)) m().boundary(10);
    ASSERT_EQ(probe.count(0x0D), 1u);
    EXPECT_EQ(card.fired, 1);
    // Taken at the boundary that reached it, not at some later device event.
    const LatencyStats& irq5 = m().timing().irq[5];
    EXPECT_EQ(irq5.count, 1u);
    EXPECT_LT(irq5.total, clocks(2));
    EXPECT_GT(probe.calls[0].time, due);
}

TEST_F(PluggedCard, ABusyWaitOnItsPortWakesWhenItCanChange) {
    card.ready_at = m().now() + clocks(3);
    EXPECT_EQ(m().in(0x301), 0);
    m().relax();
    EXPECT_EQ(m().now(), card.ready_at);
    EXPECT_EQ(card.watched_bits, 0xFF);  // one read a pass: every bit may be the one waited for
    EXPECT_EQ(m().in(0x301), 1);
}

TEST_F(PluggedCard, BootResetsItAndTheObservedStateAsksIt) {
    EXPECT_EQ(card.resets, 2);  // built, then booted
    const int observed = card.observed;
    EXPECT_EQ(observed, 2);  // each power-on takes the boot state
    m().out(0x300, 0x42);
    m().out(0x301, 10);
    m().boot();
    EXPECT_EQ(card.resets, 3);
    EXPECT_EQ(card.event_at, kNever);
    EXPECT_EQ(m().in(0x300), 0xFF);
    EXPECT_EQ(card.observed, observed + 1);
    m().state();
    EXPECT_EQ(card.observed, observed + 2);
}

TEST(PluggedCardClaims, ACardOnAPortOfTheMachineIsRefused) {
    struct KeyboardPort final : Card {
        void attach(Devices& d) override { d.port(0x64, {"second controller"}); }
    } card;
    try {
        Machine m(Config{}, {&card});
        FAIL() << "the machine took a second device on port 64h";
    } catch (const std::logic_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("0064h"), std::string::npos) << what;
        EXPECT_NE(what.find("keyboard controller"), std::string::npos) << what;
        EXPECT_NE(what.find("second controller"), std::string::npos) << what;
    }
}

}  // namespace
}  // namespace machine::test
