// Where no reset code of ours runs (the simulator), the L2-enabled flag is this plain word: the
// simulated card comes out of its boot ROM with the L2 controller on.
#include "bsp/reset_words.h"

extern "C" {
volatile std::uint32_t resetL2EnabledFlag = 1;
volatile std::uint32_t resetCore1JumpTarget = 0;
}
