// One log line under construction, handed out by a logger and committed when it is destroyed,
// usually at the end of the statement that built it. An inactive line (level filtered out, pool
// exhausted, null logger) accepts every insertion and does nothing. A pooled line must not
// outlive the logger it came from: the logger keeps the pool alive.
#pragma once

#include <cc/syslog/log_msg.h>

#include <cstdint>
#include <functional>
#include <string>

namespace cc::syslog {

class Sink;

using LineCallback = std::function<void(std::string)>;

class LineLogger {
public:
    LineLogger() = default;
    LineLogger(LogMsg* record, std::uint16_t index, Sink* sink);
    // A callback line owns its record, which it deletes after handing the text to the callback.
    LineLogger(LogMsg* ownedRecord, LineCallback callback);

    LineLogger(LineLogger&& other) noexcept;
    LineLogger(const LineLogger&) = delete;
    LineLogger& operator=(const LineLogger&) = delete;
    LineLogger& operator=(LineLogger&&) = delete;
    ~LineLogger();

    bool active() const { return m_record != nullptr; }

    // A null pointer puts the line's stream into the bad state, as a standard stream does.
    LineLogger& operator<<(const char* text);
    LineLogger& operator<<(char* text) { return *this << static_cast<const char*>(text); }
    LineLogger& operator<<(const std::string& text);

    // Everything else the record's stream formats: numbers, characters (width and fill are
    // honoured), manipulators.
    template <typename T>
    LineLogger& operator<<(const T& value)
    {
        if (m_record != nullptr)
            m_record->stream << value;
        return *this;
    }
    LineLogger& operator<<(std::ostream& (*manipulator)(std::ostream&));
    LineLogger& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

private:
    LogMsg* m_record = nullptr;
    std::uint16_t m_index = 0;
    Sink* m_sink = nullptr;
    LineCallback m_callback;
};

}  // namespace cc::syslog
