#include "beacon_listener.h"

#include <climits>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "cal/kernel_services.h"
#include "netkit/socket.h"
#include "pboot/logging.h"

namespace pboot {
namespace {

constexpr const char* kSemaphoreName = "PBootBootServerBeaconListenerSemaphore";
constexpr const char* kThreadName = "BootServerBeaconListener Thread";
constexpr std::uint8_t kThreadPriority = 7;
constexpr std::uint32_t kThreadStackBytes = 0x4000;
constexpr std::uint32_t kStopTimeoutTicks = 1000;
constexpr std::int32_t kReceiveRetryMs = 500;
constexpr std::int32_t kMicrosPerMilli = 1000;
constexpr char kPortSeparator = '!';

std::system_error kernelError(CalResultCode code, const char* what)
{
    return std::system_error(code, std::generic_category(), what);
}

}  // namespace

int beaconServerPort(std::string_view beacon)
{
    const std::size_t separator = beacon.find(kPortSeparator);
    if (separator == std::string_view::npos)
        return BootServerBeaconListener::kDefaultServerPort;
    // strtol needs a terminated text; a beacon is at most one datagram long.
    const std::string digits(beacon.substr(separator + 1));
    // 64 bits even where long has 32: strtoll saturates far beyond int's range.
    const long long value = std::strtoll(digits.c_str(), nullptr, 10);
    // Out of int's range atoi has no defined result; such a port is refused by the connection.
    if (value > INT_MAX || value < INT_MIN)
        return 0;
    return static_cast<int>(value);
}

BootServerBeaconListener::BootServerBeaconListener()
{
    const CalResultCode created = semaphoreCreate(&m_semaphore, 0, kSemaphoreName);
    if (created != kCalOk)
        throw kernelError(created, "failed to create semaphore");
    const CalResultCode started = threadCreateExt(&m_thread, threadRun, this, kThreadName,
                                                  kThreadPriority, kThreadStackBytes);
    if (started != kCalOk) {
        semaphoreDelete(m_semaphore);
        throw kernelError(started, "failed to create thread");
    }
}

BootServerBeaconListener::~BootServerBeaconListener()
{
    m_stop.store(true, std::memory_order_release);
    m_channel.disconnect();
    if (semaphoreWait(m_semaphore, kStopTimeoutTicks) != kCalOk)
        logWithPrefix(kLogPrefix, "BootServerBeaconListener semaphore not signaled");
    if (const CalResultCode deleted = semaphoreDelete(m_semaphore); deleted != kCalOk)
        logWithPrefix(kLogPrefix, "failed to delete semaphore %d", deleted);
    if (const CalResultCode killed = threadDelete(m_thread, true); killed != kCalOk)
        logWithPrefix(kLogPrefix, "failed to kill thread %d", killed);
    logWithPrefix(kLogPrefix, "BootServerBeaconListener object destroyed");
}

void BootServerBeaconListener::threadRun(void* self)
{
    static_cast<BootServerBeaconListener*>(self)->run();
}

void BootServerBeaconListener::signal()
{
    const CalResultCode signalled = semaphoreSignal(m_semaphore);
    if (signalled != kCalOk)
        throw kernelError(signalled, "Failed to signal semaphore!");
}

// A receive would block without end when no beacon comes; waiting for the socket with a
// timeout lets the thread see its stop flag instead.
bool BootServerBeaconListener::datagramWaiting()
{
    netkit::fd_set readable;
    netkit::fd_zero(readable);
    netkit::fd_add(m_channel.socket(), readable);
    const netkit::timeval timeout{0, kStopLatencyMs * kMicrosPerMilli};
    return netkit::select(m_channel.socket() + 1, &readable, nullptr, nullptr, &timeout) > 0;
}

void BootServerBeaconListener::run()
{
    try {
        m_channel.listen(kBeaconPort);
        while (!m_stop.load(std::memory_order_acquire) && !received()) {
            try {
                if (!datagramWaiting())
                    continue;
                const std::string beacon = m_channel.receive_str();
                m_sender = m_channel.peer();
                logWithPrefix(kLogPrefix, "PBOOT - Boot server notification '%s' from '%s'",
                              beacon.c_str(), m_sender.c_str());
                m_port = beaconServerPort(beacon);
                m_received.store(true, std::memory_order_release);
            } catch (const std::exception& e) {
                logWithPrefix(kLogPrefix, "Exception while receiving notification: %s", e.what());
                if (!m_stop.load(std::memory_order_acquire))
                    threadWaitWake(kReceiveRetryMs);
            }
        }
        logWithPrefix(kLogPrefix, " BootServerBeaconListener stopped");
        signal();
    } catch (const std::exception& e) {
        logWithPrefix(kLogPrefix, "Thread run failed %s", e.what());
    }
}

}  // namespace pboot
