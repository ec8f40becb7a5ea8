// Clearing of secrets. The store goes through a function pointer held in a volatile variable, so
// the compiler cannot prove it dead and drop it.
#pragma once

namespace qorv {

void wipe(void* p, unsigned n);

}  // namespace qorv
