#include <cc/syslog/logger.h>
#include <cc/syslog/syslog.h>

#include <utility>

namespace cc::syslog {

namespace {
constexpr Level kUnregisteredLevel = Level::level1;
}

Microseconds Syslog::orderingStamp()
{
    static std::atomic<std::int64_t> counter{0};
    return Microseconds(counter.fetch_add(1, std::memory_order_relaxed));
}

Syslog::Syslog(std::unique_ptr<ISyslogSettings> settings, const std::string& defaultLoggerName)
    : m_sink(std::make_shared<Sink>())
    , m_settings(settings ? std::move(settings)
                          : std::make_unique<DummySyslogSettings>(Level::notSet))
{
    if (!defaultLoggerName.empty())
        m_default = getLogger(defaultLoggerName);
}

std::shared_ptr<ILogger> Syslog::getLogger(const std::string& name)
{
    const Level configured = m_settings->getLevel(name);
    if (auto existing = getLoggerOrNull(name))
        return existing;

    auto logger = std::make_shared<Logger>(name, m_sink, m_time.load(), m_initialLevel);
    if (configured != Level::notSet)
        logger->setLevel(configured);

    if (m_cleaning.exchange(1, std::memory_order_acquire) == 0) {
        sweepExpired();
        m_cleaning.store(0, std::memory_order_release);
    }

    if (!enter(logger)) {
        if (m_default)
            m_default->logLevel5() << "MAX LIMIT for no of loggers REACHED!!! '" << name
                                   << "' (out of mem). Will not be accessible!";
        logger->setLevel(kUnregisteredLevel);
    }
    return logger;
}

void Syslog::sweepExpired()
{
    for (Slot& slot : m_slots) {
        // A slot claimed but not yet valid is being filled by another task: leave it alone.
        if (slot.valid.load(std::memory_order_acquire) == 1 && slot.logger.expired()) {
            slot.valid.store(0, std::memory_order_release);
            slot.claimed.store(0, std::memory_order_release);
        }
    }
}

bool Syslog::enter(const std::shared_ptr<ILogger>& logger)
{
    for (Slot& slot : m_slots) {
        if (slot.claimed.exchange(1, std::memory_order_acq_rel) == 0) {
            slot.logger = logger;
            slot.valid.store(1, std::memory_order_release);
            return true;
        }
    }
    return false;
}

std::shared_ptr<ILogger> Syslog::getLoggerOrNull(const std::string& name)
{
    for (Slot& slot : m_slots) {
        if (slot.valid.load(std::memory_order_acquire) == 0)
            continue;
        if (auto logger = slot.logger.lock(); logger && logger->name() == name)
            return logger;
    }
    return {};
}

void Syslog::forEachLogger(std::function<void(std::shared_ptr<ILogger>)> fn)
{
    for (Slot& slot : m_slots) {
        if (slot.valid.load(std::memory_order_acquire) == 0)
            continue;
        if (auto logger = slot.logger.lock())
            fn(std::move(logger));
    }
}

void Syslog::setTimeProvider(TimeSource source)
{
    m_time.store(source);
    forEachLogger(
        [source](const std::shared_ptr<ILogger>& logger) { logger->setTimeProvider(source); });
}

void Syslog::setLevel(Level level)
{
    forEachLogger([level](const std::shared_ptr<ILogger>& logger) { logger->setLevel(level); });
}

bool Syslog::setLevelToLogger(const std::string& name, Level level, bool persist)
{
    bool found = false;
    forEachLogger([&](const std::shared_ptr<ILogger>& logger) {
        if (logger->name() == name) {
            logger->setLevel(level);
            found = true;
        }
    });
    if (persist)
        m_settings->storeLevel(name, level);
    return found;
}

void Syslog::setDefaultLevel(Level level)
{
    if (m_default)
        m_default->setLevel(level);
}

Level Syslog::getSettingsLevel(const std::string& name)
{
    return m_settings->getLevel(name);
}

}  // namespace cc::syslog
