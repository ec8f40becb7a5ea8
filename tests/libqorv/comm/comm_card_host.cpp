// The channel tests' card on the simulator.
#include "comm_card.h"

#include <bsp/timers.h>

#include "flash0.h"
#include "qorv/ocm.h"

namespace comm_card {

void powerUpOnce()
{
    static bool up = false;
    mountFlash0Once();
    if (up)
        return;
    ocm_init(ocm_log_sink);
    // lwIP's clock, as on the card; the simulator's power-up leaves it stopped.
    bsp::timers::globalTimerStart();
    up = true;
}

}  // namespace comm_card
