// The card's Ethernet port on a TAP interface of the host (--tap): every frame the MAC puts on
// the wire is written to the interface, and every frame the host sends there reaches the MAC, at
// the virtual time the machine takes it, also while the card idles. Frames cross as the port
// speaks them, without FCS. A reader thread only queues frames; the models see them on the
// machine's own thread, through hostcpu::Outside.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "hostcpu/machine.h"
#include "models/gem.h"

namespace sim {

// A wire that loses and reorders frames, for runs on networks that the host cannot make lossy
// itself. Rates are fractions of the frames; a reordered frame goes out after the next one,
// or kHoldNs later when no other follows.
struct WireFaults {
    double loss = 0;
    double reorder = 0;
    std::uint64_t seed = 0;

    bool any() const { return loss > 0 || reorder > 0; }
};

class FaultyWire {
public:
    static constexpr clock::Nanos kHoldNs = 1000000;
    using Sink = std::function<void(EthernetFrame)>;

    FaultyWire(const WireFaults& faults, std::uint64_t stream, Sink sink);
    void pass(EthernetFrame frame);

private:
    void releaseHeld();

    WireFaults m_faults;
    std::mt19937_64 m_random;
    Sink m_sink;
    std::optional<EthernetFrame> m_held;
    std::uint64_t m_heldGeneration = 0;
};

class TapBridge final : public hostcpu::Outside {
public:
    // Frames the host sent that the card has not taken yet, at most; more are lost, as on a
    // switch port whose buffer is full.
    static constexpr std::size_t kInboxFrames = 1024;
    // Room for the largest frame the MAC accepts (1536 bytes) and a VLAN tag, with margin: a
    // longer frame from the host is cut here and arrives as the oversized frame it is.
    static constexpr std::size_t kFrameRoom = 2048;

    // Attaches to the existing TAP interface `name`; null with `error` set when it cannot.
    // `flashBusy` tells whether a flash chip works, whose waits cost no wall time.
    static std::unique_ptr<TapBridge> open(const std::string& name, EthernetPort& port,
                                           const WireFaults& faults,
                                           std::function<bool()> flashBusy, std::string& error);
    ~TapBridge() override;
    TapBridge(const TapBridge&) = delete;
    TapBridge& operator=(const TapBridge&) = delete;

    bool ready() override { return m_ready.load(std::memory_order_acquire); }
    void take() override;
    void wait(std::chrono::nanoseconds wall) override;
    bool idleFollowsWallClock() override { return !m_flashBusy(); }

private:
    TapBridge(int tap, int stop, EthernetPort& port, const WireFaults& faults,
              std::function<bool()> flashBusy);
    void readLoop();
    void sendOut();
    void writeToTap(const EthernetFrame& frame);

    const int m_tap;
    const int m_stop;  // an eventfd that ends the reader
    EthernetPort& m_port;
    std::function<bool()> m_flashBusy;
    FaultyWire m_toCard;
    FaultyWire m_toHost;

    // The reader thread must not allocate: the card's heap, which the program's allocator is,
    // belongs to the card's own tasks. It fills slots made beforehand.
    struct Slot {
        std::size_t length;
        std::uint8_t bytes[kFrameRoom];
    };
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::unique_ptr<Slot[]> m_inbox;
    std::size_t m_first = 0;  // the oldest waiting frame
    std::size_t m_waiting = 0;
    std::atomic<bool> m_ready{false};
    std::thread m_reader;
};

// The wire faults of card.json's optional "tap_wire": {"loss": 0.05, "reorder": 0.25}; none
// when the key is missing. False with `error` set for a malformed entry.
bool readWireFaults(const std::string& cardJson, WireFaults& faults, std::string& error);

}  // namespace sim
