// A kit interface on a frame loop: whatever the kit sends is kept for the test to read, ARP
// requests for the peer's address get the peer's answer, and IPv4 frames to the peer come back
// with source and destination swapped, so that the kit talks to itself through the peer's
// address (the checksums stay valid under the swap). Received frames reach the kit as the
// transport hands them over: in packets of a pool of their own, without copying.
#pragma once

#include <netkit/netkit.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace frameloop {

inline constexpr std::uint8_t kKitMac[6] = {0x02, 0x00, 0x1b, 0x00, 0x00, 0x01};
inline constexpr std::uint8_t kPeerMac[6] = {0x02, 0x00, 0x1b, 0x00, 0x00, 0x02};
// Network order, as the kit keeps addresses.
std::uint32_t ip(int a, int b, int c, int d);
inline const std::uint32_t kKitIp = ip(10, 0, 0, 1);
inline const std::uint32_t kPeerIp = ip(10, 0, 0, 2);
inline const std::uint32_t kMask = ip(255, 255, 255, 0);

inline constexpr std::size_t kFrameMax = 1518;

struct Frame {
    std::uint8_t bytes[kFrameMax];
    std::size_t length;
};

// The loop's interface and what it has seen. Nothing here allocates once built.
class Loop {
public:
    // Starts the kit and adds the interface with flags (static 10.0.0.1/24 by default).
    void open(std::uint32_t flags = netkit::kNetifStatic, bool start_address = true);
    // Stops the kit.
    void close();

    // A frame as a received one; false when the loop's pool or the kit has no room.
    bool inject(const std::uint8_t* frame, std::size_t length);

    // Frames the kit sent since the last take, oldest first.
    std::vector<Frame> take();
    // Waits (kit time) until pred holds for a sent frame, which it returns, or empty.
    template <typename Pred>
    bool wait_frame(Pred pred, Frame& found, int ms = 3000);

    std::vector<int> reports();
    int group_joins() const { return m_joins; }
    int dropped() const { return m_dropped; }
    netkit::netif& interface() { return m_interface; }
    void set_reflect(bool on) { m_reflect = on; }

    // The loop's receive pool: packets free.
    int rx_free() const;

    // Callbacks of the interface.
    static int transmit(netkit::netif* interface, netkit::nbuf* frame,
                        const std::uint8_t* destination, const std::uint8_t* source);
    static void report(netkit::netif* interface, int report);
    static int ioctl(netkit::netif* interface, int command, const void* argument);

private:
    void sent(const std::uint8_t* frame, std::size_t length);

    netkit::netif m_interface;
    bool m_reflect = true;
    int m_joins = 0;
    int m_dropped = 0;
    static constexpr int kKept = 256;
    Frame m_frames[kKept];
    int m_first = 0;
    int m_count = 0;
    int m_reports[64] = {};
    int m_report_count = 0;
};

Loop& loop();

// Kit time passes.
void sleep_ms(int ms);

// Frame building: an IPv4/UDP frame from the peer with correct IP checksum (UDP checksum 0).
std::size_t udp_frame(std::uint8_t* out, const std::uint8_t* dst_mac, std::uint32_t src_ip,
                      std::uint32_t dst_ip, std::uint16_t src_port, std::uint16_t dst_port,
                      const std::uint8_t* payload, std::size_t length);
std::uint16_t internet_checksum(const std::uint8_t* data, std::size_t length);

// Field readers of a sent frame.
std::uint16_t be16(const std::uint8_t* p);
std::uint32_t be32(const std::uint8_t* p);
bool is_udp(const Frame& frame, std::uint16_t dst_port);
const std::uint8_t* udp_payload(const Frame& frame, std::size_t& length);

template <typename Pred>
bool Loop::wait_frame(Pred pred, Frame& found, int ms)
{
    for (int waited = 0; waited <= ms; waited += 10) {
        for (const Frame& frame : take()) {
            if (pred(frame)) {
                found = frame;
                return true;
            }
        }
        sleep_ms(10);
    }
    return false;
}

}  // namespace frameloop
