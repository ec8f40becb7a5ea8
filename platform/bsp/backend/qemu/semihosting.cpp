// ARM semihosting from Thumb code: operation in r0, parameter block in r1, `svc 0xAB`; QEMU
// intercepts the call, so no supervisor exception happens and lr_svc survives.
#include "semihosting.h"

#include <cstring>
#include <iterator>

namespace semihosting {
namespace {

enum Operation : std::uint32_t {
    kOpen = 0x01,
    kClose = 0x02,
    kWriteC = 0x03,
    kWrite0 = 0x04,
    kWrite = 0x05,
    kRead = 0x06,
    kSeek = 0x0A,
    kFlen = 0x0C,
    kGetCmdline = 0x15,
    kExit = 0x18,
    kExitExtended = 0x20,
};

constexpr std::uint32_t kApplicationExit = 0x20026;

// Modes of the open call, in the order of the fopen strings they stand for.
constexpr const char* kOpenModes[] = {"r",  "rb",  "r+", "r+b", "w",  "wb",
                                      "w+", "w+b", "a",  "ab",  "a+", "a+b"};

std::int32_t call(std::uint32_t operation, const void* parameter)
{
    register std::uint32_t r0 asm("r0") = operation;
    register const void* r1 asm("r1") = parameter;
    asm volatile("svc 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return static_cast<std::int32_t>(r0);
}

std::uint32_t word(const void* pointer)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace

void write0(const char* text)
{
    call(kWrite0, text);
}

void exit(int status)
{
    const std::uint32_t block[2] = {kApplicationExit, static_cast<std::uint32_t>(status)};
    call(kExitExtended, block);
    // A host without the extended call still stops, though only with success or failure.
    call(kExit, reinterpret_cast<const void*>(status == 0 ? kApplicationExit : 0));
    for (;;) {}
}

bool commandLine(char* buffer, std::size_t size)
{
    std::uint32_t block[2] = {word(buffer), static_cast<std::uint32_t>(size)};
    return size != 0 && call(kGetCmdline, block) == 0;
}

int open(const char* path, const char* mode)
{
    std::uint32_t modeNumber = 0;
    while (modeNumber < std::size(kOpenModes) && std::strcmp(kOpenModes[modeNumber], mode) != 0)
        ++modeNumber;
    if (modeNumber == std::size(kOpenModes))
        return -1;
    const std::uint32_t block[3] = {word(path), modeNumber,
                                    static_cast<std::uint32_t>(std::strlen(path))};
    return call(kOpen, block);
}

int close(int handle)
{
    const std::uint32_t block[1] = {static_cast<std::uint32_t>(handle)};
    return call(kClose, block);
}

// The transfer calls answer with the number of bytes NOT moved.
std::int32_t read(int handle, void* buffer, std::size_t length)
{
    const std::uint32_t block[3] = {static_cast<std::uint32_t>(handle), word(buffer),
                                    static_cast<std::uint32_t>(length)};
    const std::int32_t left = call(kRead, block);
    return left < 0 ? -1 : static_cast<std::int32_t>(length) - left;
}

std::int32_t write(int handle, const void* buffer, std::size_t length)
{
    const std::uint32_t block[3] = {static_cast<std::uint32_t>(handle), word(buffer),
                                    static_cast<std::uint32_t>(length)};
    const std::int32_t left = call(kWrite, block);
    return left < 0 ? -1 : static_cast<std::int32_t>(length) - left;
}

int seek(int handle, std::uint32_t position)
{
    const std::uint32_t block[2] = {static_cast<std::uint32_t>(handle), position};
    return call(kSeek, block);
}

std::int32_t length(int handle)
{
    const std::uint32_t block[1] = {static_cast<std::uint32_t>(handle)};
    return call(kFlen, block);
}

}  // namespace semihosting
