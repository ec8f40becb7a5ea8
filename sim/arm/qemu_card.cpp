// The models of the QEMU image: only what QEMU's zynq machine lacks.
#include "models/design_id.h"
#include "models/l2_cache.h"
#include "sim/bus_map.h"

namespace sim {

void assembleCard()
{
    static L2Cache l2;
    static DesignId designId;
    attach(l2);
    attach(designId);
}

}  // namespace sim
