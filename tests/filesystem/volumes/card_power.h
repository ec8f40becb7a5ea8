// One power-up of the simulated card for the whole test program: the QSPI controller is set up
// once per run, as on the card, so a second power-on would leave it with its clock stopped. The
// file system's modules are started once too, as start-up does.
#pragma once

#include "fs/fs_core.h"
#include "host_card.h"
#include "sim/fault.h"

#include <stdexcept>
#include <string>

struct ModelFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline void powerUpCardOnce()
{
    static bool powered = false;
    sim::setFaultHandler([](const std::string& message) { throw ModelFault(message); });
    if (!powered) {
        sim::powerOn();
        powered = true;
    }
}

inline void startFileSystemOnce()
{
    static bool started = false;
    if (!started) {
        FsCallModules(kFsModInit);
        FsCallModules(kFsModStart);
        started = true;
    }
}
