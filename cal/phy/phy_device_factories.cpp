#include <cal/eth/phy_link.h>

namespace cal {

std::vector<PhyDeviceFactory>& phyDeviceFactories()
{
    static std::vector<PhyDeviceFactory> factories{TIPhyDeviceFactory::create,
                                                   MicPhyDeviceFactory::create};
    return factories;
}

namespace {

// Filled during static initialisation, before the first task: the first call from a task
// then runs no initialisation guard.
[[maybe_unused]] const bool g_factoriesFilled = !phyDeviceFactories().empty();

}  // namespace

}  // namespace cal
