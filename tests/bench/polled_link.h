// The card's receive path between the frame loop and the stack kit, as the Ethernet MAC and the
// networking thread make it: what the update client sends to the card's server port crosses a
// 100 Mbit/s wire into a receive ring of the MAC's size, and reaches the stack only when a task
// at the networking thread's priority polls it, at most as many frames a pass as that thread
// takes, with a 1-tick wait after each pass. What the card sends goes back through the frame
// loop at once: on that side the client is a PC, whose receive path is not the card's.
#pragma once

#include <cstdint>

namespace polledlink {

struct Counts {
    std::uint64_t frames = 0;       // frames the polls handed to the stack
    std::uint64_t busyPolls = 0;    // passes that found at least one frame waiting
    std::uint64_t fullPolls = 0;    // passes that left frames behind for the next one
    std::uint64_t dropped = 0;      // frames refused by a full ring or by the stack
    std::uint32_t mostWaiting = 0;  // the most frames the ring held at once
};

// Takes over what the opened frame loop's interface sends to serverPort and starts the polling
// task. Throws std::runtime_error when the task cannot be made.
void start(std::uint16_t serverPort);
// Ends the polling task and gives the interface back to the frame loop.
void stop();

Counts counts();

}  // namespace polledlink
