// A bench that runs on the simulated card: its body is the one task of the real kernel, with
// the file system's modules started as start-up starts them, so the product's code runs as it
// does on the card. Whatever the body throws, or a fault of a chip model, ends the run as broken.
#pragma once

#include <stdexcept>
#include <string>

namespace bench {

// What makes a run's figures meaningless: the bench itself could not do what it measures.
struct Broken : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Broken, naming what failed and the calling task's errno.
[[noreturn]] void brokeWithErrno(const std::string& what);

// flash0 as the benches handle it: created (formatted when the chip holds none), and unmounted
// with everything pending committed and the translation layer's state given back, so that the
// next creation rebuilds it from the flash as a power-up does.
void createFlash0();
void unmountFlash0();

// Runs `body` on the powered card and ends the program with its status, or kExitBroken. A
// complaint goes to standard error after "<program>: ".
[[noreturn]] void runAsKernelTask(const char* program, int (*body)());

}  // namespace bench
