// The first-thread entry that `main` stores and "Main Task" runs.
#include "cal/start_chain.h"

namespace {
cal::FirstThreadEntry firstThreadEntry = nullptr;
}

namespace cal {

void setFirstThreadEntry(FirstThreadEntry entry)
{
    firstThreadEntry = entry;
}

}  // namespace cal

extern "C" void runFirstThreadEntry()
{
    if (firstThreadEntry != nullptr)
        firstThreadEntry();
}
