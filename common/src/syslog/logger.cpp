#include <cc/syslog/logger.h>
#include <cc/syslog/sink.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace cc::syslog {

Logger::Logger(std::string name, std::shared_ptr<Sink> sink, TimeSource time, Level level)
    : m_name(std::move(name))
    , m_sink(std::move(sink))
    , m_level(level)
    , m_time(time)
{}

std::uint32_t Logger::getMaxMessageSize() const
{
    return m_sink ? static_cast<std::uint32_t>(kMaxMessageChars) : 0;
}

void Logger::setTimeProvider(TimeSource source)
{
    m_time.store(source, std::memory_order_relaxed);
}

LineLogger Logger::logAt(Level level)
{
    if (!isLineLevel(level) || level < getLevel() || !m_sink)
        return {};
    std::uint16_t index = 0;
    LogMsg* record = m_sink->acquire(index);
    if (record == nullptr)
        return {};
    // Records come back cleared, so the rest of the name and the message are zero already.
    std::memcpy(record->name, m_name.data(), std::min(m_name.size(), kMaxNameChars));
    const TimeSource time = m_time.load(std::memory_order_relaxed);
    record->time = time != nullptr ? static_cast<std::uint64_t>(time().count()) : 0;
    record->level = static_cast<std::int32_t>(level);
    return LineLogger(record, index, m_sink.get());
}

}  // namespace cc::syslog
