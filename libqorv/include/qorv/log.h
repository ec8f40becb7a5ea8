// The library's one log entry and the sink the embedding application installs for it.
// Every message carries its source file and line; the sink sees levels up to its threshold and
// raw text always. Nothing is delivered before a sink is installed.
#pragma once

#include <cstdint>
#include <memory>

namespace qorv {

enum log_msg_type : std::uint8_t {
    log_error = 0,
    log_warning = 1,
    log_info = 2,
    log_detail = 3,
    // Bypasses the threshold; a bare line break before a long-running step.
    log_raw = 4,
};

using log_sink = void (*)(std::shared_ptr<void> context, log_msg_type type, const char* text);

// Installs the sink with its threshold; the boot application passes log_info.
void set_logger(std::shared_ptr<void> context, log_sink sink, log_msg_type level);

}  // namespace qorv

extern "C" void qorv_log_message(int level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Logs with the caller's own source file and line.
#define QORV_LOG(level, ...) qorv_log_message((level), __FILE__, __LINE__, __VA_ARGS__)
