// Model time inside the QEMU image is QEMU's timer: it passes by waiting.
#include "atecc_wire.h"

namespace atecc_test {

void passModelTime(std::uint64_t nanoseconds)
{
    const sim::clock::Nanos until = sim::clock::now() + nanoseconds;
    while (sim::clock::now() < until) {}
}

}  // namespace atecc_test
