// Waits in a thread of its own for one boot-server beacon on UDP port 9951: the sender's
// address and the TLS port after the '!' in its text (30002 without one). The thread looks at
// its stop flag at least every kStopLatencyMs, so that the destructor always finds it ended and
// never has to kill it inside a socket call.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "qorv/comm.h"

namespace pboot {

// The boot server's TLS port in a beacon's text: the decimal number after the first '!', read
// like atoi (0 when no digits follow); kDefaultServerPort without a '!'.
int beaconServerPort(std::string_view beacon);

class BootServerBeaconListener {
public:
    static constexpr int kBeaconPort = 9951;
    static constexpr int kDefaultServerPort = 30002;
    static constexpr std::int32_t kStopLatencyMs = 500;

    // Opens the channel (waits for the network stack) and starts the thread. Throws
    // std::system_error("failed to create semaphore") or ("failed to create thread").
    BootServerBeaconListener();
    ~BootServerBeaconListener();
    BootServerBeaconListener(const BootServerBeaconListener&) = delete;
    BootServerBeaconListener& operator=(const BootServerBeaconListener&) = delete;

    static void threadRun(void* self);

    // sender() and port() hold the beacon's values once received() is true.
    bool received() const { return m_received.load(std::memory_order_acquire); }
    const std::string& sender() const { return m_sender; }
    int port() const { return m_port; }

private:
    void run();
    bool datagramWaiting();
    void signal();

    void* m_semaphore = nullptr;
    void* m_thread = nullptr;
    std::string m_sender;
    int m_port = kDefaultServerPort;
    std::atomic<bool> m_received{false};
    std::atomic<bool> m_stop{false};
    qorv::udp_comm m_channel;
};

}  // namespace pboot
