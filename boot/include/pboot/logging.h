// The boot application's console output. Everything goes through print_syncro, serialised by
// the "print_mtx" mutex and only on core 0; before that mutex exists, output is dropped.
#pragma once

#include <exception>
#include <string>

namespace pboot {

// The "print_mtx" handle (kernel services); null until start-up creates it.
extern void* g_printMutex;

inline constexpr const char* kLogPrefix = "PBOOT - ";

// printf to the console under "print_mtx". Returns the count printed, 0 when nothing was.
int print_syncro(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line: prefix, the formatted text (cut to 1023 characters), "\r\n".
void logWithPrefix(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "call stack: <type>, what: '<text>'", then the same for each nested exception.
void logException(const std::exception& e);

// The line callback of the static "CallbackLogger".
void callbackLoggerLine(std::string line);

}  // namespace pboot
