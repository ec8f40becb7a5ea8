// The runtime library's heap statistics, asked where the start-up sequence asks for them; the
// figures themselves are not used.
#pragma once

namespace pboot {

void readHeapInfo();

}  // namespace pboot
