#include <cc/syslog/log_msg.h>

#include <algorithm>
#include <cstring>

namespace cc::syslog {

namespace {
constexpr std::streamsize kDefaultPrecision = 6;

// The text of a field that may fill its whole size without a terminator.
std::string fieldText(const char* field, std::size_t size)
{
    return std::string(field, std::find(field, field + size, '\0'));
}
}  // namespace

LogMsg::LogMsg()
    : buffer(message)
    , stream(&buffer)
{
    clear();
}

void LogMsg::clear()
{
    level = static_cast<std::int32_t>(Level::off);
    std::memset(name, 0, sizeof name);
    time = 0;
    std::memset(message, 0, sizeof message);
    stream.clear();
    stream.flags(std::ios_base::dec | std::ios_base::skipws);
    stream.precision(kDefaultPrecision);
    stream.width(0);
    stream.fill(' ');
}

std::string LogMsg::nameText() const
{
    return fieldText(name, kMaxNameChars);
}

std::string LogMsg::messageText() const
{
    return fieldText(message, kMaxMessageChars);
}

}  // namespace cc::syslog
