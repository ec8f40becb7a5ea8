// The two words the reset code keeps next to itself. The L2-enabled flag starts as 1 and is
// cleared at reset when the L2 controller was found off; the cache routines obey it. The core-1
// jump target is where core 1 goes when it leaves its park loop; it starts as the loop itself.
#pragma once

#include <cstdint>

extern "C" {
extern volatile std::uint32_t resetL2EnabledFlag;
extern volatile std::uint32_t resetCore1JumpTarget;
}
