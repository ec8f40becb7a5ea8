// The boot application's console output. Everything goes through print_syncro, serialised by
// the "print_mtx" mutex and only on core 0; before that mutex exists, output is dropped.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "qorv/log.h"

namespace pboot {

// The "print_mtx" handle (kernel services); null until start-up creates it.
extern void* g_printMutex;

inline constexpr const char* kLogPrefix = "PBOOT - ";

// printf to the console under "print_mtx". Returns the count printed, 0 when nothing was.
int print_syncro(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line: prefix, the formatted text (cut to 1023 characters), "\r\n".
void logWithPrefix(const char* prefix, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// "call stack: <type>, what: '<text>'", then the same for each nested exception.
void logException(const std::exception& e);

// Set by the first raw-text message of the library and never cleared: from then on its errors,
// warnings and infos are also appended to kPersistentLogPath.
extern std::uint8_t g_persistentLogging;
inline constexpr const char* kPersistentLogPath = "/flash0/logs/pboot.log";

// The library's sink: every message on the console, detail ones there only.
void qorv_log(std::shared_ptr<void> context, qorv::log_msg_type type, const char* text);

// The line callback of the static "CallbackLogger".
void callbackLoggerLine(const std::string& line);

}  // namespace pboot
