// The recovery controller: whether the device may boot from flash (boot counter, recovery magic
// packet), the boot-up indication while images load, and the TCP/IP stack of recovery mode.
// After cleanup() the controller is spent: every operation but decrementBootCounter throws.
#pragma once

#include <cstdint>
#include <memory>

#include "cal/qspi/volume_table.h"
#include "cc/syslog/ilogger.h"
#include "fallback_reason.h"
#include "fieldbus/tl/tcpip/facade/tcpip_stack.h"

namespace pboot {

class IRecovery {
public:
    virtual ~IRecovery() = default;
    virtual bool start(FallbackReason& reason, XFS_volume_mount_status_s& status) = 0;
    virtual void sendBootUpIndication() = 0;
    virtual FallbackReason checkFallback() = 0;
    virtual void decrementBootCounter() = 0;
    virtual void cleanup() = 0;
};

class Recovery final : public IRecovery {
public:
    static constexpr const char* kStackName = "X0";

    explicit Recovery(std::shared_ptr<cc::syslog::ILogger> logger);

    fieldbus::tl::tcpip::facade::TcpIpStack& stack() { return m_stack; }
    // Whether the Ethernet link was opened; without it no magic packet is looked for and no
    // indication is sent.
    void setLinkStarted(bool started) { m_linkStarted = started; }
    bool linkStarted() const { return m_linkStarted; }

    // Recovery mode: the networking thread, then the device-protocol server on TCP port 2020,
    // attempt after attempt until a session ends in order. True when it served a client.
    bool start(FallbackReason& reason, XFS_volume_mount_status_s& status) override;
    // The boot-up indication frame, when the link is started.
    void sendBootUpIndication() override;
    // BootCounterExhausted, MagicPacket or None. The counter is read from flash on first use.
    FallbackReason checkFallback() override;
    // Writes the cached count less one, unless the switch file freezes it. Works after cleanup.
    // The cache keeps the count read at start: the file is read once per boot.
    void decrementBootCounter() override;
    // Stops the TCP/IP stack before the hand-off and invalidates the controller.
    void cleanup() override;

private:
    void requireValid() const;
    // One listening socket's life; false when the attempt has to be repeated.
    bool serveOnce(XFS_volume_mount_status_s& status, bool& served);
    std::uint16_t bootCount();

    fieldbus::tl::tcpip::facade::TcpIpStack m_stack;
    bool m_linkStarted = false;
    bool m_invalid = false;
    bool m_counterRead = false;
    std::uint16_t m_bootCount = 0xFFFF;
};

}  // namespace pboot
