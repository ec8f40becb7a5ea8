// One device-protocol request frame from a recovery client: verified as the session verifies
// it, and applied by the session to the real flash session on flash0, reply built; the reply's
// send fails on a connection that is gone, as when the client has vanished. Opens, reads, writes
// and path commands of any kind reach flash0 and the virtual files.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <bsp/timers.h>

#include "cal/i2c_bus_impl.h"
#include "cal/kernel_services.h"
#include "card.h"
#include "pboot/logging.h"
#include "tarsel_server.h"
#include "tarsel_session.h"

namespace {

constexpr std::uint32_t kBusClockHz = 400000;
constexpr int kNoConnection = -1;

struct Card {
    Card()
    {
        if (!fuzz_card::mountFlash0())
            std::abort();
        bsp::timers::globalTimerStart();
        auto bus = std::make_unique<cal::I2CBusImpl>("I2CMutex", 0);
        bus->initialize(kBusClockHz);
        cal::CalSetI2CBus(0, std::move(bus));
        if (mutexCreate(&pboot::g_printMutex, "print_mtx") != kCalOk)
            std::abort();
    }
};

// The receive buffer's alignment: the payload behind the length prefix.
alignas(8) std::uint8_t g_frame[pboot::kMaxFrameLength];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Card& card = *new Card;
    static_cast<void>(card);
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(size, sizeof g_frame));
    std::memcpy(g_frame, data, length);
    pboot::TarselSessionPboot session(kNoConnection, flash0MountStatus());
    auto parser = std::make_unique<fieldbus::tl::tarsel::TarselParser>();
    pboot::verifyRequest(*parser, g_frame, length);
    static_cast<void>(session.processRequest(std::move(parser)));
    return 0;
}
