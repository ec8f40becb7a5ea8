// The runtime library's system calls on the card: console output to the UART, the descriptor
// table for file-system streams, and the heap between the linker's heap symbols.
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "bsp/cpu.h"
#include "bsp/timers.h"
#include "bsp/uart.h"
#include "reset/console_write.h"
#include "reset/descriptor_table.h"

extern "C" {
extern char _heap_start[];
extern char _heap_end[];
}

namespace {

constexpr mode_t kCharacterDevice = S_IFCHR;  // 0x2000
constexpr std::uint64_t kMicrosPerSecond = 1000000;

char* heapBreak = _heap_start;

[[noreturn]] void stop()
{
    bsp::cpu::disableIrq();
    for (;;)
        asm volatile("wfi");
}

}  // namespace

extern "C" {

int _write(int, const char* buffer, int length)
{
    return cal::reset::consoleWrite(buffer, length, outbyte);
}

int _read(int descriptor, char* buffer, int length)
{
    int error = 0;
    const std::int32_t result = cal::reset::descriptors().read(
        descriptor, buffer, length < 0 ? 0 : static_cast<std::size_t>(length), error);
    errno = error;
    return result;
}

int _close(int descriptor)
{
    int error = 0;
    const int result = cal::reset::descriptors().close(descriptor, error);
    if (result != 0)
        errno = error;
    return result;
}

int _fstat(int, struct stat* status)
{
    status->st_mode = kCharacterDevice;
    return 0;
}

int _isatty(int)
{
    return 1;
}

int _lseek(int, int, int)
{
    errno = ESPIPE;
    return -1;
}

void* _sbrk(std::ptrdiff_t increment)
{
    if (increment > _heap_end - heapBreak || increment < _heap_start - heapBreak) {
        errno = ENOMEM;
        return reinterpret_cast<void*>(-1);
    }
    char* previous = heapBreak;
    heapBreak += increment;
    return previous;
}

[[noreturn]] void _exit(int)
{
    stop();
}

// Files are reached through the file system's own calls, never through the runtime's paths.
int _open(const char*, int, ...)
{
    errno = ENOSYS;
    return -1;
}

int _stat(const char*, struct stat*)
{
    errno = ENOSYS;
    return -1;
}

int _unlink(const char*)
{
    errno = ENOSYS;
    return -1;
}

int _kill(int, int)
{
    errno = EINVAL;
    return -1;
}

int _getpid()
{
    return 1;
}

// Time since power-up: the card has no calendar clock of its own.
int _gettimeofday(struct timeval* time, void*)
{
    if (time != nullptr) {
        const std::uint64_t micros =
            bsp::timers::globalTimerCount() / (bsp::timers::kTimerClockHz / kMicrosPerSecond);
        time->tv_sec = static_cast<time_t>(micros / kMicrosPerSecond);
        time->tv_usec = static_cast<suseconds_t>(micros % kMicrosPerSecond);
    }
    return 0;
}

// Destructors registered by static objects name the module they belong to; this image is one
// module and never unloads.
void* __dso_handle = &__dso_handle;

// The runtime's constructor walk calls these around the init and fini arrays; this image has no
// crti/crtn code to put in them.
void _init()
{}
void _fini()
{}

}  // extern "C"
