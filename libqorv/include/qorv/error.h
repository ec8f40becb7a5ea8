// The library's exception. Its text is "<file base name>(<line>): <message>", at most 1023
// characters; its code is -1 unless an mbedTLS or system error code was given. Every throw is
// preceded by an error-level log line with the same file, line and text: use QORV_THROW.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "qorv/log.h"

namespace qorv {

class error : public std::exception {
public:
    static constexpr std::int32_t no_code = -1;

    error(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
    error(int code, const char* file, int line, const char* fmt, ...)
        __attribute__((format(printf, 5, 6)));
    ~error() override = default;

    const char* what() const noexcept override;
    std::int32_t code() const { return m_code; }

private:
    std::string m_message;
    std::int32_t m_code = no_code;
};

namespace lib {

// Both return at once for code 0; otherwise they log the failure and throw it with its code.
void throw_mbedtls_error(int code, const char* file, int line);
// The text is that of the calling task's current error number.
void throw_system_error(int code, const char* file, int line);
// Formats the text once, logs it at error level and throws it, with the caller's file and line.
[[noreturn]] void log_and_throw(const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace lib
}  // namespace qorv

#define QORV_THROW(...)          qorv::lib::log_and_throw(__FILE__, __LINE__, __VA_ARGS__)
#define QORV_CHECK_MBEDTLS(call) qorv::lib::throw_mbedtls_error((call), __FILE__, __LINE__)
