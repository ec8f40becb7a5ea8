// From reset to the first task: the program entry stores the first task's body, the kernel's
// start-up creates "Main Task" whose body runs it.
#pragma once

namespace cal {

using FirstThreadEntry = void (*)();

void setFirstThreadEntry(FirstThreadEntry entry);

// Initialises the kernel, creates "Main Task" (kernel priority 5, 128 KiB stack) and starts the
// scheduler. Returns only if the kernel could not start, with its error code.
int startRtos();

}  // namespace cal

// The body of "Main Task" once its own start-up is done: jumps to the stored entry.
extern "C" void runFirstThreadEntry();
