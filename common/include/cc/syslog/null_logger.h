// A logger that keeps nothing, for components that were given no logger. Its level is fixed at
// off and cannot be changed.
#pragma once

#include <cc/syslog/ilogger.h>

#include <memory>
#include <string>

namespace cc::syslog {

class NullLogger final : public ILogger {
public:
    NullLogger() = default;

    // The static instance named "NullLogger": built before main, never destroyed.
    static const std::shared_ptr<NullLogger>& instance();

    Level getLevel() const override { return Level::off; }
    std::uint32_t getMaxMessageSize() const override { return 0; }
    void setTimeProvider(TimeSource) override {}
    const std::string& name() const override { return m_name; }
    LineLogger logAt(Level) override { return {}; }
    void setLevel(Level) override {}

private:
    const std::string m_name{"NullLogger"};
};

}  // namespace cc::syslog
