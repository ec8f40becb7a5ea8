#include <cc/syslog/null_logger.h>

namespace cc::syslog {

const std::shared_ptr<NullLogger>& NullLogger::instance()
{
    // Never destroyed: components may log from exit handlers.
    static const auto* const logger =
        new std::shared_ptr<NullLogger>(std::make_shared<NullLogger>());
    return *logger;
}

namespace {
// Built during static initialisation, before the first task can ask for it.
[[maybe_unused]] const bool kInstanceBuilt = (NullLogger::instance(), true);
}  // namespace

}  // namespace cc::syslog
