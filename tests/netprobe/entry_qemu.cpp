// netprobe-qemu.elf: the network test program as ARM code under QEMU; net.json lies in the card
// directory that semihosting names.
#include "arm/card_file.h"
#include "card_allocations.h"
#include "netprobe.h"

namespace netprobe {

// QEMU's own MAC moves the frames; no model of ours runs while the card sends and receives.
bool cardSoftwareAllocates()
{
    return true;
}

bool readSettingsText(std::string& text)
{
    return sim::readCardText("net.json", text);
}

}  // namespace netprobe

// The reset code calls the C entry.
extern "C" int main()
{
    return netprobe::main();
}
