#include <cc/syslog/syslog_notifier.h>
#include <cc/syslog/syslog_reader.h>

#include <utility>

namespace cc::syslog {

void SyslogNotifier::DoWakeupCall()
{
    if (m_busy.exchange(1, std::memory_order_acq_rel) == 1)
        return;
    if (m_listenerSet.load(std::memory_order_acquire) == 1 &&
        m_disabled.load(std::memory_order_acquire) == 0) {
        // The flag stays set until the consumer has drained the reader and re-armed.
        m_listener();
        return;
    }
    m_busy.store(0, std::memory_order_release);
}

void SyslogNotifier::setListener(std::function<void()> listener)
{
    m_listener = std::move(listener);
    m_listenerSet.store(m_listener ? 1 : 0, std::memory_order_release);
}

void SyslogNotifier::rearm()
{
    m_busy.store(0, std::memory_order_release);
    // A line committed while the flag was still set found the notifier busy and made no call.
    if (m_reader.getPendingCount() != 0)
        DoWakeupCall();
}

void SyslogNotifier::disable()
{
    m_disabled.store(1, std::memory_order_release);
}

}  // namespace cc::syslog
