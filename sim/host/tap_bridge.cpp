/*
 * Moves Ethernet frames between a Linux TAP descriptor and a simulated port, and can drop or swap
 * them on the way. Inbound, a reader thread copies each frame into a ring of fixed slots, and
 * take() later empties the ring through one FaultyWire into the port. Outbound, the port's
 * transmit callback drains its frames through a second FaultyWire into a write on the descriptor.
 * The two threads share the ring and its counters under m_mutex, plus the m_ready flag. open()
 * does the steps that can fail, so the constructor receives working descriptors.
 */
#include "tap_bridge.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "hostcpu/machine.h"

namespace sim {
namespace {

constexpr const char* kTunDevice = "/dev/net/tun";
constexpr const char* kWireKey = "tap_wire";
// The two directions draw from separate streams of the run's seed.
constexpr std::uint64_t kToCardStream = 1;
constexpr std::uint64_t kToHostStream = 2;

// A missing key leaves `out` as it was, so the caller's default stands. The type is tested before
// GetDouble(), which RapidJSON permits on numbers alone; both 0 and 1 are accepted.
bool readFraction(const rapidjson::Value& wire, const char* key, double& out, std::string& error)
{
    auto it = wire.FindMember(key);
    if (it == wire.MemberEnd())
        return true;
    if (!it->value.IsNumber() || it->value.GetDouble() < 0 || it->value.GetDouble() > 1) {
        error = std::string("card.json: \"") + kWireKey + "\": \"" + key +
                "\" must be a fraction from 0 to 1";
        return false;
    }
    out = it->value.GetDouble();
    return true;
}

}  // namespace

// Multiplying the seed before adding the stream keeps the two directions of neighbouring seeds
// apart: seed 1 with stream 2 would otherwise equal seed 2 with stream 1.
FaultyWire::FaultyWire(const WireFaults& faults, std::uint64_t stream, Sink sink)
    : m_faults(faults)
    , m_random(faults.seed * 2654435761u + stream)
    , m_sink(std::move(sink))
{}

// Loss is drawn first, then reordering, and one frame at most is held. With A held, B goes to the
// sink first and A follows it. A lost frame does not release the held one, and without faults no
// random number is drawn.
void FaultyWire::pass(EthernetFrame frame)
{
    if (!m_faults.any()) {
        m_sink(std::move(frame));
        return;
    }
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    if (chance(m_random) < m_faults.loss)
        return;
    if (!m_held && chance(m_random) < m_faults.reorder) {
        m_held = std::move(frame);
        // The timer remembers which hold it belongs to. If frame 1 is held as generation 1 and
        // released early, the counter moves to 2 and the old timer does nothing, even when another
        // frame is held by then.
        const std::uint64_t generation = ++m_heldGeneration;
        hostcpu::schedule(hostcpu::now() + kHoldNs, [this, generation] {
            if (generation == m_heldGeneration)
                releaseHeld();
        });
        return;
    }
    m_sink(std::move(frame));
    releaseHeld();
}

void FaultyWire::releaseHeld()
{
    if (!m_held)
        return;
    // The held frame is taken out and the generation advanced before the sink runs, so a sink that
    // leads back into pass() finds the place empty.
    EthernetFrame held = std::move(*m_held);
    m_held.reset();
    ++m_heldGeneration;
    m_sink(std::move(held));
}

std::unique_ptr<TapBridge> TapBridge::open(const std::string& name, EthernetPort& port,
                                           const WireFaults& faults,
                                           std::function<bool()> flashBusy, std::string& error)
{
    ifreq request{};
    if (name.empty() || name.size() >= sizeof request.ifr_name) {
        error = "--tap needs an interface name of 1 to " +
                std::to_string(sizeof request.ifr_name - 1) + " characters";
        return nullptr;
    }
    // Joining a name that does not exist would create a TAP of that name, which nobody set up.
    if (::if_nametoindex(name.c_str()) == 0) {
        error = "there is no network interface " + name;
        return nullptr;
    }
    const int tap = ::open(kTunDevice, O_RDWR | O_CLOEXEC);
    if (tap < 0) {
        // errno is turned into text before any close(), which could overwrite it.
        error = std::string("cannot open ") + kTunDevice + ": " + std::strerror(errno);
        return nullptr;
    }
    // IFF_NO_PI keeps the kernel from putting a packet information header before each frame, so
    // reads and writes carry bare Ethernet frames.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    // The request was zeroed and the name is shorter than the field, so a terminating zero remains
    // after the copy.
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (::ioctl(tap, TUNSETIFF, &request) != 0) {
        error = "cannot join the TAP interface " + name + ": " + std::strerror(errno);
        ::close(tap);
        return nullptr;
    }
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        ::close(tap);
        return nullptr;
    }
    return std::unique_ptr<TapBridge>(new TapBridge(tap, stop, port, faults, std::move(flashBusy)));
}

TapBridge::TapBridge(int tap, int stop, EthernetPort& port, const WireFaults& faults,
                     std::function<bool()> flashBusy)
    : m_tap(tap)
    , m_stop(stop)
    , m_port(port)
    , m_flashBusy(std::move(flashBusy))
    , m_toCard(faults, kToCardStream,
               [this](EthernetFrame frame) { m_port.receive(std::move(frame)); })
    , m_toHost(faults, kToHostStream, [this](const EthernetFrame& frame) { writeToTap(frame); })
    , m_inbox(new Slot[kInboxFrames])
{
    m_port.onTransmit([this] { sendOut(); });
    // The reader starts last, when the ring, the mutex and both descriptors that it uses are
    // ready.
    m_reader = std::thread([this] { readLoop(); });
}

TapBridge::~TapBridge()
{
    const std::uint64_t one = 1;
    // Makes m_stop readable, which wakes the reader from a poll without timeout. The join must
    // come before the descriptors close, as the reader polls both.
    [[maybe_unused]] const ssize_t written = ::write(m_stop, &one, sizeof one);
    m_reader.join();
    m_port.onTransmit({});
    ::close(m_stop);
    ::close(m_tap);
}

void TapBridge::readLoop()
{
    std::uint8_t buffer[kFrameRoom];
    for (;;) {
        pollfd fds[2] = {{m_tap, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if ((fds[1].revents & POLLIN) != 0)
            return;
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const ssize_t length = ::read(m_tap, buffer, sizeof buffer);
        if (length <= 0) {
            if (length < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return;
        }
        // The lock is taken after the read, so the machine's thread does not wait on the TAP. A
        // frame that finds the ring full has still been read, and is dropped here.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_waiting < kInboxFrames) {
            // The free slot after the newest frame, wrapping at the end: with m_first 1022 and 5
            // waiting, 1027 % 1024 gives slot 3.
            Slot& slot = m_inbox[(m_first + m_waiting) % kInboxFrames];
            slot.length = static_cast<std::size_t>(length);
            std::memcpy(slot.bytes, buffer, slot.length);
            ++m_waiting;
        }
        m_ready.store(true, std::memory_order_release);
        m_arrived.notify_one();
    }
}

void TapBridge::take()
{
    std::vector<EthernetFrame> frames;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        frames.reserve(m_waiting);
        for (; m_waiting > 0; --m_waiting, m_first = (m_first + 1) % kInboxFrames)
            frames.emplace_back(m_inbox[m_first].bytes,
                                m_inbox[m_first].bytes + m_inbox[m_first].length);
        // Cleared under the mutex, so a frame queued after this point sets the flag again and is
        // not overlooked. The frames pass to the card after the lock is released, so the models do
        // not hold up the reader.
        m_ready.store(false, std::memory_order_release);
    }
    for (EthernetFrame& frame : frames)
        m_toCard.pass(std::move(frame));
}

void TapBridge::wait(std::chrono::nanoseconds wall)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers frames queued before the call and spurious wakeups. The frames stay in
    // the ring until take().
    m_arrived.wait_for(lock, wall, [this] { return m_waiting > 0; });
}

void TapBridge::sendOut()
{
    for (EthernetFrame& frame : m_port.transmitted())
        m_toHost.pass(std::move(frame));
}

void TapBridge::writeToTap(const EthernetFrame& frame)
{
    // A full queue or an interface that is down loses the frame, as a cable would.
    [[maybe_unused]] const ssize_t written = ::write(m_tap, frame.data(), frame.size());
}

bool readWireFaults(const std::string& cardJson, WireFaults& faults, std::string& error)
{
    rapidjson::Document doc;
    doc.Parse(cardJson.c_str());
    if (doc.HasParseError() || !doc.IsObject())
        return true;  // the card directory reports a malformed card.json itself
    auto it = doc.FindMember(kWireKey);
    if (it == doc.MemberEnd())
        return true;
    if (!it->value.IsObject()) {
        error = std::string("card.json: \"") + kWireKey + "\" must be an object";
        return false;
    }
    // A bad "loss" stops the check before "reorder" is read.
    return readFraction(it->value, "loss", faults.loss, error) &&
           readFraction(it->value, "reorder", faults.reorder, error);
}

}  // namespace sim
