#include <cc/syslog/callback_logger.h>
#include <cc/syslog/syslog.h>

#include <memory>
#include <new>
#include <utility>

namespace cc::syslog {

CallbackLogger::CallbackLogger(std::string name, LineCallback callback)
    : m_name(std::move(name))
    , m_time(&Syslog::orderingStamp)
    , m_callback(std::move(callback))
{}

const std::shared_ptr<CallbackLogger>& CallbackLogger::instance()
{
    // Never destroyed: platform code may log from exit handlers.
    static const auto* const logger =
        new std::shared_ptr<CallbackLogger>(std::make_shared<CallbackLogger>("CallbackLogger"));
    return *logger;
}

namespace {
// Built during static initialisation, before the first task can ask for it.
[[maybe_unused]] const bool kInstanceBuilt = (CallbackLogger::instance(), true);
}  // namespace

void CallbackLogger::setCallback(LineCallback callback)
{
    m_callback = std::move(callback);
}

void CallbackLogger::setTimeProvider(TimeSource source)
{
    m_time.store(source, std::memory_order_relaxed);
}

LineLogger CallbackLogger::logAt(Level level)
{
    if (!isLineLevel(level) || level < getLevel() || !m_callback)
        return {};
    // Out of memory only loses the line: logging never throws.
    try {
        auto record = std::make_unique<LogMsg>();
        LineCallback callback = m_callback;
        return LineLogger(record.release(), std::move(callback));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace cc::syslog
