#include "networking_thread.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

#include "about_data.h"
#include "cal/kernel_services.h"
#include "cc/syslog/syslog_settings.h"
#include "pboot/logging.h"

namespace pboot {
namespace {

constexpr const char* kSemaphoreName = "PBootNetworkingThreadSemaphore";
constexpr const char* kThreadName = "Networking Thread";
constexpr std::uint8_t kThreadPriority = 3;
constexpr std::uint32_t kThreadStackBytes = 0x4000;
constexpr std::int32_t kPollPauseTicks = 1;

std::system_error kernelError(CalResultCode code, const char* what)
{
    return std::system_error(code, std::generic_category(), what);
}

// The registry's settings: every logger at the thread's level, nothing stored.
std::unique_ptr<cc::syslog::ISyslogSettings> threadLogSettings()
{
    return std::make_unique<cc::syslog::DummySyslogSettings>(cc::syslog::Level::level5);
}

// The elements of the about data that the card announces, in order-number order.
fieldbus::tl::tcpip::facade::TcpIpStack::DeviceInformation announcedInformation()
{
    AboutMap about;
    try {
        loadMetaData(about);
    } catch (const std::exception& e) {
        logWithPrefix(kLogPrefix,
                      "Following error occured while trying to load data from EEPROM - %s",
                      e.what());
    }
    fieldbus::tl::tcpip::facade::TcpIpStack::DeviceInformation info;
    for (const auto& [orderNumber, element] : about) {
        for (const std::uint8_t group : element.groups) {
            if (group == kGroupAnnounce) {
                info.emplace_back(orderNumber, element.value);
                break;
            }
        }
    }
    return info;
}

}  // namespace

NetworkingThread::NetworkingThread(fieldbus::tl::tcpip::facade::TcpIpStack& stack)
    : m_syslog(threadLogSettings(), "glob")
    , m_stack(stack)
{
    m_syslog.setDefaultLevel(cc::syslog::Level::level5);
    const CalResultCode created = semaphoreCreate(&m_semaphore, 0, kSemaphoreName);
    if (created != kCalOk)
        throw kernelError(created, "failed to create semaphore");
}

NetworkingThread::~NetworkingThread()
{
    m_stop = true;
    if (m_thread != nullptr && semaphoreWait(m_semaphore, kStopTimeoutTicks) != kCalOk)
        logWithPrefix(kLogPrefix, "NetworkingThread semaphore not signaled");
    if (const CalResultCode deleted = semaphoreDelete(m_semaphore); deleted != kCalOk)
        logWithPrefix(kLogPrefix, "failed to delete semaphore %d", deleted);
    if (m_thread != nullptr) {
        if (const CalResultCode killed = threadDelete(m_thread, true); killed != kCalOk)
            logWithPrefix(kLogPrefix, "failed to kill thread %d", killed);
    }
    logWithPrefix(kLogPrefix, "NetworkingThread object destroyed");
}

void NetworkingThread::startAndWaitTillInitialized(FallbackReason reason)
{
    m_reason = reason;
    const CalResultCode created = threadCreateExt(&m_thread, threadRun, this, kThreadName,
                                                  kThreadPriority, kThreadStackBytes);
    if (created != kCalOk)
        throw kernelError(created, "failed to create thread");

    logWithPrefix(kLogPrefix, "Waiting for network to initialize...");
    const CalResultCode waited = semaphoreWait(m_semaphore, kStartTimeoutTicks);
    if (waited == kCalTimeout)
        throw kernelError(waited, "Timeout while waiting for network to initialize!");
    if (waited != kCalOk)
        throw kernelError(waited, "Failed to acquire semaphore!");
    if (!m_initialized)
        throw std::runtime_error("Failed to initialize network!");
    logWithPrefix(kLogPrefix, "network initialization done!");
}

void NetworkingThread::threadRun(void* self)
{
    static_cast<NetworkingThread*>(self)->run();
}

void NetworkingThread::signal()
{
    const CalResultCode signalled = semaphoreSignal(m_semaphore);
    if (signalled != kCalOk)
        throw kernelError(signalled, "Failed to signal semaphore!");
}

void NetworkingThread::run()
{
    try {
        const auto info = announcedInformation();
        const std::string fallbackText = std::to_string(static_cast<std::uint32_t>(m_reason));
        const fieldbus::tl::tcpip::facade::TcpIpStack::SNetworkInterfaceConfig acquire{};
        if (m_stack.startTcpIp(kDeviceHostName, acquire, true, info, fallbackText)) {
            logWithPrefix(kLogPrefix, "Network started");
            m_initialized = true;
        } else {
            logWithPrefix(kLogPrefix, "failed to start network!");
        }
        signal();

        while (!m_stop) {
            m_stack.poll(kFramesPerPoll);
            threadWaitWake(kPollPauseTicks);
        }
        logWithPrefix(kLogPrefix, "NetworkingThread stopped");
        m_reason = FallbackReason::None;
        signal();
    } catch (const std::exception& e) {
        // No signal: the starter runs into its timeout.
        logWithPrefix(kLogPrefix, "Thread run failed %s", e.what());
    }
}

}  // namespace pboot
