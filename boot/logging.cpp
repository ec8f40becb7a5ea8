#include "pboot/logging.h"

#include <boost/core/demangle.hpp>
#include <cstdarg>
#include <cstdio>
#include <typeinfo>

#include "bsp/cpu.h"
#include "cal/cal_file.h"
#include "cal/kernel_services.h"
#include "qorv/text.h"

namespace pboot {
namespace {

constexpr std::size_t kLineBufferSize = 1024;
constexpr unsigned kBootCore = 0;

std::string typeName(const std::type_info& type)
{
    const char* name = type.name();
    if (*name == '*')
        ++name;
    return boost::core::demangle(name);
}

// The file line's prefix for each library level that reaches the file; null for the others.
const char* persistentPrefix(qorv::log_msg_type type)
{
    switch (type) {
    case qorv::log_error:
        return "QORV ERROR ";
    case qorv::log_warning:
        return "QORV WARNING ";
    case qorv::log_info:
        return "QORV INFO ";
    default:
        return nullptr;
    }
}

// Each message opens, appends and closes, so nothing is held open between messages. A failure is
// not reported: the console already carries the line.
void appendToPersistentLog(const char* prefix, const char* text)
{
    std::string line = qorv::fmt("%s%s", prefix, text);
    if (!line.empty())
        line += '\n';
    FCB* file = CalFopen(kPersistentLogPath, "a");
    if (file == nullptr)
        return;
    CalFwrite(line.data(), 1, line.size(), file);
    CalFclose(file);
}

}  // namespace

void* g_printMutex = nullptr;
std::uint8_t g_persistentLogging = 0;

int print_syncro(const char* format, ...)
{
    if (g_printMutex == nullptr || bsp::cpu::coreId() != kBootCore)
        return 0;
    // A nested lock by the owner is allowed: the kernel services report it as success.
    if (mutexLockRaw(g_printMutex) != kCalOk)
        return 0;
    va_list args;
    va_start(args, format);
    int printed = std::vprintf(format, args);
    va_end(args);
    mutexUnlockRaw(g_printMutex);
    return printed;
}

void logWithPrefix(const char* prefix, const char* format, ...)
{
    char buffer[kLineBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    print_syncro("%s%s\r\n", prefix, buffer);
}

void logException(const std::exception& e)
{
    std::string line = "call stack: " + typeName(typeid(e)) + ", what: '" + e.what() + "'";
    logWithPrefix(kLogPrefix, "%s", line.c_str());
    const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
    if (nested == nullptr || nested->nested_ptr() == nullptr)
        return;
    try {
        nested->rethrow_nested();
    } catch (const std::exception& inner) {
        logException(inner);
    } catch (...) {
        std::string other = "call stack: " + typeName(typeid(e)) + ", what: 'non std::exception'";
        logWithPrefix(kLogPrefix, "%s", other.c_str());
    }
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the library's sink type
void qorv_log(std::shared_ptr<void>, qorv::log_msg_type type, const char* text)
{
    if (type == qorv::log_raw) {
        if (g_persistentLogging == 0) {
            g_persistentLogging = 1;
            print_syncro("%strigger persistent logging%s", text, "\r\n");
        }
        return;
    }
    print_syncro("%s%s", text, "\r\n");
    const char* prefix = persistentPrefix(type);
    if (prefix != nullptr && g_persistentLogging != 0)
        appendToPersistentLog(prefix, text);
}

void callbackLoggerLine(const std::string& line)
{
    print_syncro("%s", line.c_str());
    print_syncro("\r\n");
}

}  // namespace pboot
