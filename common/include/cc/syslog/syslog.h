// The logger registry: hands out pooled loggers by name from a table of 500 slots, all writing
// into one sink. Slots are claimed with atomic exchanges and expired ones are swept by one task
// at a time, so any task may ask for a logger. A logger asked for when the table is full still
// works, at level 1, but is not reachable by name.
#pragma once

#include <cc/syslog/isyslog.h>
#include <cc/syslog/sink.h>
#include <cc/syslog/syslog_settings.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace cc::syslog {

class Syslog final : public ISyslog {
public:
    static constexpr std::uint32_t kSlots = 500;

    // Without settings every name is "not set". A non-empty default name makes the default
    // logger, registered like any other.
    explicit Syslog(std::unique_ptr<ISyslogSettings> settings,
                    const std::string& defaultLoggerName = {});
    Syslog(const Syslog&) = delete;
    Syslog& operator=(const Syslog&) = delete;

    std::shared_ptr<ILogger> getLogger(const std::string& name) override;
    std::shared_ptr<ILogger> getLoggerOrNull(const std::string& name) override;
    std::shared_ptr<ILogger> getLogger() override { return m_default; }
    void forEachLogger(std::function<void(std::shared_ptr<ILogger>)> fn) override;
    void setTimeProvider(TimeSource source) override;
    ISyslogReader* getReader() override { return m_sink.get(); }
    void setLevel(Level level) override;
    bool setLevelToLogger(const std::string& name, Level level, bool persist) override;
    void setDefaultLevel(Level level) override;
    Level getSettingsLevel(const std::string& name) override;
    Level getInitialLevel() override { return m_initialLevel; }

    // Until a real source is set: a counter that grows by one on every call.
    static Microseconds orderingStamp();

private:
    struct Slot {
        std::atomic<std::uint8_t> claimed{0};
        std::atomic<std::uint8_t> valid{0};
        std::weak_ptr<ILogger> logger;
    };

    void sweepExpired();
    bool enter(const std::shared_ptr<ILogger>& logger);

    std::array<Slot, kSlots> m_slots;
    std::atomic<std::uint8_t> m_cleaning{0};
    std::shared_ptr<Sink> m_sink;
    std::shared_ptr<ILogger> m_default;
    std::atomic<TimeSource> m_time{&orderingStamp};
    const Level m_initialLevel = kInitialLevel;
    std::unique_ptr<ISyslogSettings> m_settings;
};

}  // namespace cc::syslog
