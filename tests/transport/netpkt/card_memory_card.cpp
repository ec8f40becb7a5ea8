/*
 * Does nothing, because the heap here already is card memory.
 */
#include "card_memory.h"

void prepareCardMemoryForCacheMaintenance()
{}
