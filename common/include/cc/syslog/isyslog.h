// The logger registry as components see it: loggers by name, levels and the time source applied
// to all of them, and the reader of the pool their lines go to.
#pragma once

#include <cc/syslog/ilogger.h>
#include <cc/syslog/level.h>
#include <cc/syslog/syslog_reader.h>

#include <functional>
#include <memory>
#include <string>

namespace cc::syslog {

class ISyslog {
public:
    virtual ~ISyslog() = default;

    // The registered logger of that name, or a new one (never empty).
    virtual std::shared_ptr<ILogger> getLogger(const std::string& name) = 0;
    // Only a registered logger; empty when there is none of that name.
    virtual std::shared_ptr<ILogger> getLoggerOrNull(const std::string& name) = 0;
    // The default logger; may be empty.
    virtual std::shared_ptr<ILogger> getLogger() = 0;
    virtual void forEachLogger(std::function<void(std::shared_ptr<ILogger>)> fn) = 0;
    virtual void setTimeProvider(TimeSource source) = 0;
    virtual ISyslogReader* getReader() = 0;
    virtual void setLevel(Level level) = 0;
    // True when a logger of that name was found; with persist the settings store the level.
    virtual bool setLevelToLogger(const std::string& name, Level level, bool persist) = 0;
    virtual void setDefaultLevel(Level level) = 0;
    virtual Level getSettingsLevel(const std::string& name) = 0;
    virtual Level getInitialLevel() = 0;
};

}  // namespace cc::syslog
