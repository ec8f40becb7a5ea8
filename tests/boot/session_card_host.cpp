// The session card on the simulator: the console is read back from the UART model.
#include "session_card.h"

#include <unistd.h>

#include "bsp/uart.h"
#include "cal/host_console.h"
#include "cal/kernel_services.h"
#include "flash0.h"
#include "host_card.h"
#include "pboot/logging.h"

namespace session_card {
namespace {

std::string g_sent;
std::optional<cal::runtime::HostConsole> g_console;

}  // namespace

void powerUpOnce()
{
    mountFlash0Once();
}

void startConsole()
{
    g_sent.clear();
    bsp::uart::init();
    sim::hostCard().uart0.setSink(
        [](std::uint8_t byte) { g_sent.push_back(static_cast<char>(byte)); });
    g_console.emplace();
    ASSERT_EQ(mutexCreate(&pboot::g_printMutex, "print_mtx"), kCalOk);
}

void stopConsole()
{
    consoleText();
    g_console.reset();
    sim::hostCard().uart0.setSink({});
    mutexDelete(pboot::g_printMutex);
    pboot::g_printMutex = nullptr;
    if (testing::Test::HasFailure()) {
        const std::string report = "console as sent:\n" + g_sent + "\n";
        [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
    }
}

std::optional<std::string> consoleText()
{
    std::fflush(stdout);
    bsp::uart::flush();
    return g_sent;
}

}  // namespace session_card
