// netprobe-sim: the network test program on the simulated card, with pboot-sim's command line;
// net.json lies in the card directory.
#include <fstream>
#include <iterator>

#include "card_allocations.h"
#include "host_run.h"
#include "hostcpu/machine.h"
#include "netprobe.h"

namespace netprobe {

// The models run on the machine's thread too, inside its device work.
bool cardSoftwareAllocates()
{
    return !hostcpu::inDeviceWork();
}

bool readSettingsText(std::string& text)
{
    std::ifstream in(sim::cardDirectory() / "net.json", std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace netprobe

int main(int argc, char** argv)
{
    return sim::runCardProgram("netprobe-sim", argc, argv, netprobe::main);
}
