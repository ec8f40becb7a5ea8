/*
 * Reports the L2 as off, leaving only L1 maintenance to run.
 */
#include "card_memory.h"

#include <bsp/reset_words.h>

void prepareCardMemoryForCacheMaintenance()
{
    resetL2EnabledFlag = 0;
}
