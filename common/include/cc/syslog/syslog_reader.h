// The consumer's side of the log pool: take committed lines, learn how many were dropped, and be
// woken through the notifier when lines arrive.
#pragma once

#include <cc/syslog/log_msg.h>
#include <cc/temporal_notifier.h>

#include <cstdint>
#include <functional>

namespace cc::syslog {

class ISyslogReader {
public:
    virtual ~ISyslogReader() = default;

    virtual std::uint32_t getPendingCount() const = 0;  // 1 when lines are waiting, else 0
    virtual LogLine getLine() = 0;
    // Hands the oldest committed record to fn and recycles it; false when none was waiting.
    virtual bool getLineRaw(std::function<void(const LogMsg&)> fn) = 0;
    // The lines dropped since the last call; reading resets the count.
    virtual std::uint16_t takeDroppedCount() = 0;
    virtual ITemporalNotifier& getNotifier() = 0;
};

}  // namespace cc::syslog
