// Inside the platform layer: the heap and environment mutexes that OS_TLS_Init creates, for the
// runtime lock hooks.
#pragma once

#include "rtos/kernel.h"

namespace cal::kernel {

rtos::Mutex& heapMutex();
rtos::Mutex& environmentMutex();

}  // namespace cal::kernel
