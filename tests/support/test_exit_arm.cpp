// A kernel test program on the card's core under QEMU: the reset code has already run, so the
// power-up is the boot function itself, and the result leaves through a semihosting exit.
#include <cstdio>

#include "bsp/uart.h"
#include "semihosting.h"
#include "support/test_platform.h"

int testPowerUp(void (*boot)())
{
    bsp::uart::init();
    boot();
    return 0;
}

void testExit(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    bsp::uart::flush();
    semihosting::exit(status);
}
