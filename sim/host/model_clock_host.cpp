// In the simulator the models live on the host machine's virtual clock.
#include "hostcpu/machine.h"
#include "sim/model_clock.h"

namespace sim::clock {

Nanos now()
{
    return hostcpu::now();
}

EventId schedule(Nanos at, std::function<void()> action)
{
    return hostcpu::schedule(at, std::move(action));
}

void cancel(EventId id)
{
    hostcpu::cancel(id);
}

void setIrqLine(bool asserted)
{
    hostcpu::setIrqLine(asserted);
}

// The host machine runs device events as its virtual clock passes them.
void poll()
{}

// The simulator's models run outside the card's clock: their work costs no card time. It is the
// machine's device work, which counters of the card software's own doings leave out.
ModelWork::ModelWork()
{
    hostcpu::beginDeviceWork();
}
ModelWork::~ModelWork()
{
    hostcpu::endDeviceWork();
}

}  // namespace sim::clock
