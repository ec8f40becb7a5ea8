// The network test program: the card's network front door driven the way the boot application
// drives it, with settings from net.json in the card directory, so that Linux peers can test it
// over a real interface. The same main task runs in the simulator and as ARM code under QEMU;
// only the entry and the way to net.json differ.
#pragma once

#include <string>

namespace netprobe {

// The C entry: hands the main task to the kernel's start-up; returns only if that fails.
int main();

// The text of the card directory's net.json; false when there is none.
bool readSettingsText(std::string& text);

}  // namespace netprobe
