// Where the registry learns the level a logger of a given name should start with, and where it
// stores a level it is asked to keep.
#pragma once

#include <cc/syslog/level.h>

#include <memory>
#include <string>

namespace cc::syslog {

class ILogger;

class ISyslogSettings {
public:
    virtual ~ISyslogSettings() = default;

    // Level::notSet when the settings have no level for the name.
    virtual Level getLevel(const std::string& loggerName) const = 0;
    virtual void storeLevel(const std::string& loggerName, Level level) = 0;
    // The logger through which the settings report their own trouble.
    virtual void setLogger(std::shared_ptr<ILogger> logger) = 0;
    // Write the stored levels out to wherever the settings keep them.
    virtual void save() = 0;
};

// Answers one fixed level for every name and keeps nothing.
class DummySyslogSettings final : public ISyslogSettings {
public:
    explicit DummySyslogSettings(Level level)
        : m_level(level)
    {}

    Level getLevel(const std::string&) const override { return m_level; }
    void storeLevel(const std::string&, Level) override {}
    void setLogger(std::shared_ptr<ILogger>) override {}
    void save() override {}

private:
    const Level m_level;
};

}  // namespace cc::syslog
