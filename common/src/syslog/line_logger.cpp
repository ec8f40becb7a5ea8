#include <cc/syslog/line_logger.h>
#include <cc/syslog/sink.h>

#include <utility>

namespace cc::syslog {

LineLogger::LineLogger(LogMsg* record, std::uint16_t index, Sink* sink)
    : m_record(record)
    , m_index(index)
    , m_sink(sink)
{}

LineLogger::LineLogger(LogMsg* ownedRecord, LineCallback callback)
    : m_record(ownedRecord)
    , m_callback(std::move(callback))
{}

LineLogger::LineLogger(LineLogger&& other) noexcept
    : m_record(std::exchange(other.m_record, nullptr))
    , m_index(other.m_index)
    , m_sink(std::exchange(other.m_sink, nullptr))
    , m_callback(std::move(other.m_callback))
{
    other.m_callback = nullptr;
}

LineLogger::~LineLogger()
{
    if (m_record == nullptr)
        return;
    if (m_callback) {
        // Logging never throws: a failing callback loses its line, nothing more.
        try {
            m_callback(m_record->messageText());
        } catch (...) {}
        delete m_record;
        return;
    }
    m_sink->commit(m_index);
}

LineLogger& LineLogger::operator<<(const char* text)
{
    if (m_record == nullptr)
        return *this;
    if (text == nullptr)
        m_record->stream.setstate(std::ios_base::badbit);
    else
        m_record->stream << text;
    return *this;
}

LineLogger& LineLogger::operator<<(const std::string& text)
{
    if (m_record != nullptr)
        m_record->stream << text;
    return *this;
}

LineLogger& LineLogger::operator<<(std::ostream& (*manipulator)(std::ostream&))
{
    if (m_record != nullptr)
        m_record->stream << manipulator;
    return *this;
}

LineLogger& LineLogger::operator<<(std::ios_base& (*manipulator)(std::ios_base&))
{
    if (m_record != nullptr)
        m_record->stream << manipulator;
    return *this;
}

}  // namespace cc::syslog
