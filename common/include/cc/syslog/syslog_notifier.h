// Wakes the log consumer once per burst of committed lines. It starts busy, so the first call
// comes only after the consumer's first rearm; a writer never waits on it.
#pragma once

#include <cc/temporal_notifier.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace cc::syslog {

class ISyslogReader;

class SyslogNotifier final : public ITemporalNotifier {
public:
    explicit SyslogNotifier(const ISyslogReader& reader)
        : m_reader(reader)
    {}

    // Called by a writer after each commit.
    void DoWakeupCall();

    void setListener(std::function<void()> listener) override;
    void rearm() override;
    void disable() override;

private:
    const ISyslogReader& m_reader;
    std::atomic<std::uint8_t> m_busy{1};
    std::atomic<std::uint8_t> m_listenerSet{0};
    std::atomic<std::uint8_t> m_disabled{0};
    std::function<void()> m_listener;
};

}  // namespace cc::syslog
