// A logger that keeps each line with its level, for the network transport's tests.
#pragma once

#include <cc/syslog/ilogger.h>
#include <cc/syslog/log_msg.h>

#include <string>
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

    // The lines containing `text`.
    std::vector<KeptLine> find(const std::string& text) const
    {
        std::vector<KeptLine> found;
        for (const KeptLine& line : lines)
            if (line.text.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }

    std::vector<KeptLine> lines;

private:
    std::string m_name = "transport-test";
};
