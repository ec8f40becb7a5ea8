// One pooled log record and the owned copy a reader takes of it. A record is reused without
// reallocation, so clear() must return every field, the stream's format state included, to the
// state of a fresh record.
#pragma once

#include <cc/syslog/level.h>
#include <cc/syslog/streambuf_trunc_string.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace cc::syslog {

inline constexpr std::size_t kMaxNameChars = 61;  // a longer name fills the field unterminated
inline constexpr std::size_t kMaxMessageChars = streambuf_trunc_string::kMaxChars;

struct LogMsg {
    LogMsg();
    LogMsg(const LogMsg&) = delete;
    LogMsg& operator=(const LogMsg&) = delete;

    void clear();
    std::string nameText() const;  // up to the terminator, at most kMaxNameChars
    std::string messageText() const;

    std::int32_t level = 0;
    char name[kMaxNameChars] = {};
    std::uint64_t time = 0;
    char message[streambuf_trunc_string::kBufferSize] = {};
    streambuf_trunc_string buffer;
    std::ostream stream;
};

// Empty strings, level 0 and time 0 mean that no line was waiting.
struct LogLine {
    std::string name;
    std::int32_t level = 0;
    std::uint64_t time = 0;
    std::string message;
};

}  // namespace cc::syslog
