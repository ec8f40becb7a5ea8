// Debug switches: marker files in "/flash0/keystore/" named after the switch. The answer for a
// name is fixed at its first question for the rest of the run.
#pragma once

namespace qorv {

// Whether the marker "/flash0/keystore/<name>" exists and is not a directory. A null name throws.
bool debug(const char* name);

}  // namespace qorv
