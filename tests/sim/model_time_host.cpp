// Model time on the host is the machine's virtual clock: spending it runs the devices' events.
#include "atecc_wire.h"

#include "hostcpu/machine.h"

namespace atecc_test {

void passModelTime(std::uint64_t nanoseconds)
{
    hostcpu::spend(nanoseconds);
}

}  // namespace atecc_test
