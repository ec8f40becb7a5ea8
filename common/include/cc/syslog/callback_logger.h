// A logger that hands each finished line's text to a function, for code below the registry (the
// platform layer logs through the static instance "CallbackLogger"). Without a callback it keeps
// nothing. Each kept line allocates its own record.
#pragma once

#include <cc/syslog/ilogger.h>

#include <atomic>
#include <memory>
#include <string>

namespace cc::syslog {

class CallbackLogger final : public ILogger {
public:
    static constexpr std::uint32_t kMaxMessageSize = 1000;  // the record still cuts at 200

    explicit CallbackLogger(std::string name, LineCallback callback = {});

    // The static instance named "CallbackLogger": built before main, never destroyed.
    static const std::shared_ptr<CallbackLogger>& instance();

    // Set once at start-up, before other tasks log through this logger: lines copy the
    // callback without a lock.
    void setCallback(LineCallback callback);

    Level getLevel() const override { return m_level.load(std::memory_order_relaxed); }
    std::uint32_t getMaxMessageSize() const override { return kMaxMessageSize; }
    void setTimeProvider(TimeSource source) override;
    const std::string& name() const override { return m_name; }
    LineLogger logAt(Level level) override;
    void setLevel(Level level) override { m_level.store(level, std::memory_order_relaxed); }

private:
    const std::string m_name;
    std::atomic<Level> m_level{kInitialLevel};
    std::atomic<TimeSource> m_time;
    LineCallback m_callback;
};

}  // namespace cc::syslog
