// What the port's tests share: a logger that keeps each line with its level, and a kit task
// whose body is a lambda.
#pragma once

#include <fieldbus/tl/tcpip/port/tcpip_port.h>

#include <cc/syslog/log_msg.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct KeptLine {
    cc::syslog::Level level;
    std::string text;
};

class KeepingLogger final : public cc::syslog::ILogger {
public:
    cc::syslog::Level getLevel() const override { return cc::syslog::Level::level0; }
    std::uint32_t getMaxMessageSize() const override { return 1000; }
    void setTimeProvider(cc::syslog::TimeSource) override {}
    const std::string& name() const override { return m_name; }
    void setLevel(cc::syslog::Level) override {}
    cc::syslog::LineLogger logAt(cc::syslog::Level level) override
    {
        return cc::syslog::LineLogger(new cc::syslog::LogMsg, [this, level](std::string text) {
            lines.push_back({level, std::move(text)});
        });
    }

    std::vector<KeptLine> lines;

private:
    std::string m_name = "port";
};

// Installs a keeping logger as the port's for the life of the object.
class PortLog {
public:
    PortLog()
        : m_logger(std::make_shared<KeepingLogger>())
    {
        setTcpipPortLog(m_logger);
    }
    ~PortLog() { setTcpipPortLog(nullptr); }
    PortLog(const PortLog&) = delete;
    PortLog& operator=(const PortLog&) = delete;

    const std::vector<KeptLine>& lines() const { return m_logger->lines; }

private:
    std::shared_ptr<KeepingLogger> m_logger;
};

// A kit task running `body`. Kit tasks are more urgent than the test runner, so the body runs
// up to its first wait before the creating call returns.
inline void* startKitTask(const char* name, std::function<void()>& body)
{
    return tskCreate(
        name, kTcpipTaskKitParameter,
        [](void* argument) { (*static_cast<std::function<void()>*>(argument))(); }, &body, 0);
}
