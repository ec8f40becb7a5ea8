// Whether platform-layer error lines may go to the static "CallbackLogger": start-up sets the
// flag once the logger has its callback; before that the lines go to the console.
#pragma once

#include <atomic>

namespace cal {

extern std::atomic<bool> platformLoggerReady;

}  // namespace cal
