// The host machine under a kernel test program: the run is a power-up of the host machine, and
// the test result ends it.
#include <cstdio>

#include "hostcpu/machine.h"
#include "support/test_platform.h"

int testPowerUp(void (*boot)())
{
    return hostcpu::run(boot);
}

void testExit(int status)
{
    std::fflush(stdout);
    hostcpu::stop(status);
}
