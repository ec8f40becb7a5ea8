#include "cal/start_chain.h"
#include "heap_info.h"
#include "pboot/startup.h"

namespace pboot {

int main()
{
    readHeapInfo();
    cal::setFirstThreadEntry([] { startup(); });
    return cal::startRtos() == 0 ? 0 : 1;
}

}  // namespace pboot
