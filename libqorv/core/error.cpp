#include "qorv/error.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <mbedtls/error.h>

#include "base_name.h"

namespace qorv {
namespace {

constexpr std::size_t kMessageBytes = 1024;

__attribute__((format(printf, 3, 0))) std::string compose(const char* file, int line,
                                                          const char* fmt, va_list args)
{
    char buffer[kMessageBytes];
    int prefix = std::snprintf(buffer, sizeof buffer, "%s(%d): ", lib::base_name(file), line);
    const std::size_t used =
        prefix < 0 ? 0 : std::min(static_cast<std::size_t>(prefix), sizeof buffer - 1);
    std::vsnprintf(buffer + used, sizeof buffer - used, fmt, args);
    return buffer;
}

}  // namespace

error::error(const char* file, int line, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    m_message = compose(file, line, fmt, args);
    va_end(args);
}

error::error(int code, const char* file, int line, const char* fmt, ...)
    : m_code(code)
{
    va_list args;
    va_start(args, fmt);
    m_message = compose(file, line, fmt, args);
    va_end(args);
}

const char* error::what() const noexcept
{
    return m_message.c_str();
}

namespace lib {

void throw_mbedtls_error(int code, const char* file, int line)
{
    if (code == 0)
        return;
    char text[kMessageBytes] = {};
    mbedtls_strerror(code, text, sizeof text - 1);
    if (text[0] == '\0')
        std::snprintf(text, sizeof text, "error %d", code);
    if (code < 0)
        qorv_log_message(log_error, file, line, "mbedtls: %s (-%x)", text,
                         0u - static_cast<unsigned>(code));
    else
        qorv_log_message(log_error, file, line, "mbedtls: %s (%x)", text,
                         static_cast<unsigned>(code));
    throw error(code, file, line, "mbedtls error: %s\n", text);
}

void throw_system_error(int code, const char* file, int line)
{
    if (code == 0)
        return;
    const char* text = std::strerror(errno);
    qorv_log_message(log_error, file, line, "system: %s", text);
    throw error(code, file, line, "system error: %s", text);
}

void log_and_throw(const char* file, int line, const char* fmt, ...)
{
    char text[kMessageBytes];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    qorv_log_message(log_error, file, line, "%s", text);
    throw error(file, line, "%s", text);
}

}  // namespace lib
}  // namespace qorv
