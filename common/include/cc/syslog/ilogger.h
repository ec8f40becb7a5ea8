// A named logger: lines at or above its level are kept, others cost one comparison. Components
// hold loggers as std::shared_ptr<ILogger>; no logging call throws or blocks.
#pragma once

#include <cc/syslog/level.h>
#include <cc/syslog/line_logger.h>

#include <cstdint>
#include <string>

namespace cc::syslog {

class ILogger {
public:
    virtual ~ILogger() = default;

    virtual Level getLevel() const = 0;
    virtual std::uint32_t getMaxMessageSize() const = 0;
    virtual void setTimeProvider(TimeSource source) = 0;
    virtual const std::string& name() const = 0;

    virtual LineLogger logLevel0() { return logAt(Level::level0); }
    virtual LineLogger logLevel1() { return logAt(Level::level1); }
    virtual LineLogger logLevel2() { return logAt(Level::level2); }
    virtual LineLogger logLevel3() { return logAt(Level::level3); }
    virtual LineLogger logLevel4() { return logAt(Level::level4); }
    virtual LineLogger logLevel5() { return logAt(Level::level5); }
    virtual LineLogger logLevel6() { return logAt(Level::level6); }
    virtual LineLogger logLevel7() { return logAt(Level::level7); }
    virtual LineLogger logLevel8() { return logAt(Level::level8); }
    // Only line levels (0 to 8) can produce a line.
    virtual LineLogger logAt(Level level) = 0;

    virtual void setLevel(Level level) = 0;
};

}  // namespace cc::syslog
