// The host's console streams are glibc cookie streams whose write is the card's console write.
#include "cal/host_console.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sys/types.h>

#include "bsp/uart.h"
#include "reset/console_write.h"

namespace cal::runtime {
namespace {

constexpr std::size_t kLargestWrite = std::numeric_limits<std::int32_t>::max();

// glibc hands over whole buffers, which may exceed the 32-bit length of the card's write call.
ssize_t writeConsole(void*, const char* buffer, std::size_t length)
{
    for (std::size_t done = 0; done < length;) {
        const std::size_t piece = std::min(length - done, kLargestWrite);
        cal::reset::consoleWrite(buffer + done, static_cast<std::int32_t>(piece), outbyte);
        done += piece;
    }
    return static_cast<ssize_t>(length);
}

std::FILE* openConsoleStream(int bufferMode)
{
    cookie_io_functions_t functions{};
    functions.write = writeConsole;
    std::FILE* stream = fopencookie(nullptr, "w", functions);
    if (stream != nullptr)
        std::setvbuf(stream, nullptr, bufferMode, BUFSIZ);
    return stream;
}

}  // namespace

HostConsole::HostConsole()
    : m_previousOut(stdout)
    , m_previousErr(stderr)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* out = openConsoleStream(_IOLBF);
    std::FILE* err = openConsoleStream(_IONBF);
    // Without both streams the console stays where it was rather than half on the UART.
    if (out == nullptr || err == nullptr) {
        if (out != nullptr)
            std::fclose(out);
        if (err != nullptr)
            std::fclose(err);
        return;
    }
    stdout = out;
    stderr = err;
    m_active = true;
}

HostConsole::~HostConsole()
{
    if (!m_active)
        return;
    std::fclose(stdout);
    std::fclose(stderr);
    stdout = m_previousOut;
    stderr = m_previousErr;
}

}  // namespace cal::runtime
