#include "qorv/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base_name.h"
#include "qorv/debug.h"

namespace qorv {
namespace {

constexpr std::size_t kMessageBytes = 1024;

struct logger_state {
    log_sink sink = nullptr;
    std::shared_ptr<void> context;
    log_msg_type threshold = log_info;
};

logger_state& logger()
{
    static logger_state state;
    return state;
}

}  // namespace

void set_logger(std::shared_ptr<void> context, log_sink sink, log_msg_type level)
{
    logger_state& state = logger();
    if (state.sink != nullptr && sink != nullptr)
        sink(context, log_info, "Logger already set, override");
    state.sink = sink;
    state.context = std::move(context);
    state.threshold = level;
    if (debug("debug"))
        state.threshold = log_detail;
}

}  // namespace qorv

extern "C" void qorv_log_message(int level, const char* file, int line, const char* fmt, ...)
{
    char buffer[qorv::kMessageBytes];
    int prefix = std::snprintf(buffer, sizeof buffer, "%s(%d): ", qorv::lib::base_name(file), line);
    if (prefix < 0)
        prefix = 0;
    const auto used = static_cast<std::size_t>(prefix) < sizeof buffer
                          ? static_cast<std::size_t>(prefix)
                          : sizeof buffer - 1;
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer + used, sizeof buffer - used, fmt, args);
    va_end(args);

    if (qorv::debug("debug"))
        level = qorv::log_warning;
    qorv::logger_state& state = qorv::logger();
    if (state.sink == nullptr)
        return;
    if (level != qorv::log_raw && level > state.threshold)
        return;
    std::shared_ptr<void> context = state.context;
    state.sink(context, static_cast<qorv::log_msg_type>(level), buffer);
}
