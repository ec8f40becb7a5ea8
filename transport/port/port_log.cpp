// The port's logger and the kit's log calls. The logger is set once by the stack's adapter
// before the kit runs, so lines read it without a lock.
#include "port_log.h"
#include "fieldbus/tl/tcpip/port/tcpip_port.h"

#include <string>
#include <utility>

namespace {

std::shared_ptr<cc::syslog::ILogger>& portLogger()
{
    static std::shared_ptr<cc::syslog::ILogger> logger;
    return logger;
}

cc::syslog::Level levelOf(LogSeverity severity)
{
    switch (severity) {
    case LogSeverityError:
        return cc::syslog::Level::level5;
    case LogSeverityWarning:
        return cc::syslog::Level::level4;
    case LogSeverityInfo:
        return cc::syslog::Level::level2;
    default:
        return cc::syslog::Level::level1;
    }
}

}  // namespace

void setTcpipPortLog(std::shared_ptr<cc::syslog::ILogger> logger)
{
    portLogger() = std::move(logger);
}

void WriteLog(LogSeverity severity, const std::string& text)
{
    const std::shared_ptr<cc::syslog::ILogger> logger = portLogger();
    if (logger)
        logger->logAt(levelOf(severity)) << text;
}

extern "C" void WriteLog(LogSeverity severity, const char* text)
{
    const std::shared_ptr<cc::syslog::ILogger> logger = portLogger();
    if (logger && text != nullptr)
        logger->logAt(levelOf(severity)) << text;
}

extern "C" void AssertError(const char* file, int line)
{
    WriteLog(LogSeverityError, "TCP/IP stack assertion failed, file '" +
                                   std::string(file != nullptr ? file : "") + "' line " +
                                   std::to_string(line));
}

namespace tcpip_port {

void logFailure(const char* message, const char* name)
{
    std::string line(message);
    if (name != nullptr && *name != '\0')
        line.append(" ").append(name);
    WriteLog(LogSeverityError, line);
}

}  // namespace tcpip_port
