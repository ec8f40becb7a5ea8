// The port's tick count, read from the SoC's 64-bit global timer.
#include "fieldbus/tl/tcpip/port/tcpip_port.h"

#include <cal/kernel_services.h>

extern "C" std::uint64_t getOsTickCount()
{
    static const std::uint64_t countsPerTick = getTickFrequency() / kTcpipTicksPerSecond;
    return getTickCount64() / countsPerTick;
}
