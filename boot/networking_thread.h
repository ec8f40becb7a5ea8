// The TCP/IP stack's own thread while recovery mode or the production test boot needs the
// network: it starts the stack with the device's host name, the mDNS announcement and the
// fallback reason, then feeds it received frames until it is told to stop. The stack outlives
// the thread; stopTcpIpStack ends it.
#pragma once

#include <cstdint>

#include "cc/syslog/syslog.h"
#include "fallback_reason.h"
#include "fieldbus/tl/tcpip/facade/tcpip_stack.h"

namespace pboot {

inline constexpr const char* kDeviceHostName = "ControlCardPboot";

class NetworkingThread {
public:
    static constexpr std::uint32_t kStartTimeoutTicks = 10000;
    static constexpr std::uint32_t kStopTimeoutTicks = 1000;
    static constexpr unsigned char kFramesPerPoll = 16;

    // Throws std::system_error("failed to create semaphore").
    explicit NetworkingThread(fieldbus::tl::tcpip::facade::TcpIpStack& stack);
    ~NetworkingThread();
    NetworkingThread(const NetworkingThread&) = delete;
    NetworkingThread& operator=(const NetworkingThread&) = delete;

    // Returns once the stack runs; throws std::system_error or std::runtime_error otherwise.
    void startAndWaitTillInitialized(FallbackReason reason);

    static void threadRun(void* self);

private:
    void run();
    void signal();

    void* m_thread = nullptr;
    void* m_semaphore = nullptr;
    cc::syslog::Syslog m_syslog;
    volatile bool m_initialized = false;
    volatile bool m_stop = false;
    fieldbus::tl::tcpip::facade::TcpIpStack& m_stack;
    FallbackReason m_reason = FallbackReason::None;
};

}  // namespace pboot
