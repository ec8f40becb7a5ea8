// The QEMU image's record of the run's heap and stack use (usage.json of the card directory),
// sampled at every kernel tick. Below the seams: product code never calls it.
#pragma once

namespace sim::usage {

// Opens the record's file; called once while the card is assembled, before the kernel runs.
void open();
// Called from the tick's acknowledgment, with the models' clock held.
void sample();

}  // namespace sim::usage
