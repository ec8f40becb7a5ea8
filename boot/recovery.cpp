#include "recovery.h"

#include <stdexcept>

#include "boot_counter.h"
#include "networking.h"
#include "pboot/logging.h"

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

void Recovery::cleanup()
{
    requireValid();
    if (m_linkStarted)
        stopTcpIpStack(m_stack);
    m_invalid = true;
}

}  // namespace pboot
