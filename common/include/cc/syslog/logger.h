// The pooled logger made by the registry: its lines go into the shared sink's records, so
// logging allocates nothing. Level and time source may be changed by any task while others log.
#pragma once

#include <cc/syslog/ilogger.h>

#include <atomic>
#include <memory>
#include <string>

namespace cc::syslog {

class Sink;

class Logger final : public ILogger {
public:
    Logger(std::string name, std::shared_ptr<Sink> sink, TimeSource time,
           Level level = kInitialLevel);

    Level getLevel() const override { return m_level.load(std::memory_order_relaxed); }
    std::uint32_t getMaxMessageSize() const override;  // 200 with a sink, 0 without
    void setTimeProvider(TimeSource source) override;
    const std::string& name() const override { return m_name; }
    LineLogger logAt(Level level) override;
    void setLevel(Level level) override { m_level.store(level, std::memory_order_relaxed); }

private:
    const std::string m_name;
    const std::shared_ptr<Sink> m_sink;
    std::atomic<Level> m_level;
    std::atomic<TimeSource> m_time;
};

}  // namespace cc::syslog
