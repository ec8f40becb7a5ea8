// pboot-sim: one power-up of the simulated card running the boot loader, from reset to the run's
// end (hand-off, restart, watchdog, power cut or time limit), with the console on standard output.
#include "host_run.h"
#include "pboot/startup.h"

int main(int argc, char** argv)
{
    return sim::runCardProgram("pboot-sim", argc, argv, pboot::main);
}
