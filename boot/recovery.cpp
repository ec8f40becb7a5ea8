#include "recovery.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <stdexcept>

#include "boot_counter.h"
#include "netkit/socket.h"
#include "networking.h"
#include "networking_thread.h"
#include "pboot/logging.h"
#include "tarsel_server.h"

namespace pboot {

Recovery::Recovery(std::shared_ptr<cc::syslog::ILogger> logger)
    : m_stack(kStackName, std::move(logger))
{}

void Recovery::requireValid() const
{
    if (m_invalid)
        throw std::runtime_error("Recovery class is invalid state! recreate object after cleanup!");
}

std::uint16_t Recovery::bootCount()
{
    if (!m_counterRead) {
        m_bootCount = readBootCounter();
        m_counterRead = true;
    }
    return m_bootCount;
}

void Recovery::sendBootUpIndication()
{
    requireValid();
    if (!m_linkStarted)
        return;
    logWithPrefix(kLogPrefix, "Sending boot up indication...");
    m_stack.requestMagicPacket();
}

FallbackReason Recovery::checkFallback()
{
    requireValid();
    if (bootCount() == 0)
        return FallbackReason::BootCounterExhausted;
    if (!m_linkStarted)
        return FallbackReason::None;
    return m_stack.lookForMagicPkt() ? FallbackReason::MagicPacket : FallbackReason::None;
}

void Recovery::decrementBootCounter()
{
    const std::uint16_t count = bootCount();
    if (bootCounterFrozen())
        return;
    // An exhausted counter stays exhausted rather than wrapping to the largest count.
    writeBootCounter(count == 0 ? 0 : static_cast<std::uint16_t>(count - 1));
}

bool Recovery::start(FallbackReason& reason, XFS_volume_mount_status_s& status)
{
    requireValid();
    if (!m_linkStarted) {
        print_syncro(
            "Failed to start eth link, unable to continue with starting fallback mode...\r\n");
        return false;
    }
    // Only an image that returned comes here without a reason; that is how it is announced.
    const FallbackReason announced =
        reason == FallbackReason::None ? FallbackReason::ImageReturned : reason;
    for (;;) {
        logWithPrefix(kLogPrefix, "Starting fallback mode...");
        logWithPrefix(kLogPrefix, "Setting up networking...");
        std::unique_ptr<NetworkingThread> networking;
        try {
            networking = std::make_unique<NetworkingThread>(m_stack);
            networking->startAndWaitTillInitialized(announced);
        } catch (const std::exception& e) {
            logWithPrefix(kLogPrefix, "Exception from networking thread startup! %s", e.what());
            return false;
        }
        bool served = false;
        const bool ended = serveOnce(status, served);
        networking.reset();
        if (ended)
            return served;
    }
}

namespace {

// A listening socket on every address, port 2020; -1 after printing why not.
int openTarselSocket()
{
    const int s = netkit::socket(netkit::kAfInet, netkit::kSockStream, netkit::kIpprotoIp);
    if (s < 0) {
        print_syncro("socket creation failed with error %d\r\n", errno);
        print_syncro("Creating tarsel socket failed\r\n");
        return -1;
    }
    print_syncro("Socket successfully created..\r\n");

    netkit::sockaddr_in address{};
    address.sin_family = netkit::kAfInet;
    address.sin_port = netkit::hton16(kTarselPort);
    address.sin_addr.s_addr = netkit::kInaddrAny;
    if (netkit::bind(s, reinterpret_cast<const netkit::sockaddr*>(&address), sizeof address) != 0) {
        print_syncro("socket bind failed with error %d\r\n", errno);
        netkit::close(s);
        print_syncro("Creating tarsel socket failed\r\n");
        return -1;
    }
    print_syncro("Socket successfully bound..\r\n");

    if (netkit::listen(s, 1) != 0) {
        print_syncro("Listen failed with error %d\r\n", errno);
        netkit::close(s);
        print_syncro("Creating tarsel socket failed\r\n");
        return -1;
    }
    print_syncro("Server started listening..\r\n");
    return s;
}

}  // namespace

bool Recovery::serveOnce(XFS_volume_mount_status_s& status, bool& served)
{
    const int s = openTarselSocket();
    if (s < 0)
        return false;
    TarselResult result;
    try {
        result = processTarselData(s, status);
        if (!result.ok)
            print_syncro("Client tarsel connection processing failed\r\n");
    } catch (const std::exception& e) {
        logWithPrefix(kLogPrefix, "Exception when processing tarsel connection: %s", e.what());
    }
    if (netkit::close(s) != 0)
        print_syncro("closing tarsel socket failed with error %d\r\n", errno);
    served = result.served;
    return result.ok;
}

void Recovery::cleanup()
{
    requireValid();
    if (m_linkStarted)
        stopTcpIpStack(m_stack);
    m_invalid = true;
}

}  // namespace pboot
