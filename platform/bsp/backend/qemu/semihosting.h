// Calls from the QEMU image to its host through ARM semihosting: console text, files (the models
// keep their state in the card directory) and the exit status of the run. Only the QEMU image
// links this; on the card the same instruction would be an ordinary supervisor call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace semihosting {

void write0(const char* text);

// Ends the run; QEMU exits with `status`.
[[noreturn]] void exit(int status);

// The command line given to QEMU's semihosting (the card directory); false when there is none.
bool commandLine(char* buffer, std::size_t size);

// Files on the host. `open` takes an fopen-style mode ("rb", "r+b", "wb", ...) and returns a
// handle or -1; the transfers return the number of bytes actually moved, or -1.
int open(const char* path, const char* mode);
int close(int handle);
std::int32_t read(int handle, void* buffer, std::size_t length);
std::int32_t write(int handle, const void* buffer, std::size_t length);
int seek(int handle, std::uint32_t position);
std::int32_t length(int handle);

}  // namespace semihosting
