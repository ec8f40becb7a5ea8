// Exceptions of the reverse-block operations, whose failures cannot be reported by a result.
// Layout operations never throw these; they report false and log instead.
#pragma once

#include <stdexcept>
#include <string>

namespace cal {

// The EEPROM took fewer bytes than asked; the message names the step that failed.
class WriteFailed : public std::runtime_error {
public:
    explicit WriteFailed(const std::string& message)
        : std::runtime_error(message)
    {}
};

// The partition has no room for the new or grown reverse block.
class OutOfFreeSpace : public std::runtime_error {
public:
    explicit OutOfFreeSpace(const std::string& message)
        : std::runtime_error(message)
    {}
};

}  // namespace cal
