#include "heap_info.h"

#include <malloc.h>

namespace pboot {

void readHeapInfo()
{
    // The host's C library marks mallinfo as superseded; the card's runtime has nothing else.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    struct mallinfo info = mallinfo();
#pragma GCC diagnostic pop
    (void)info;
}

}  // namespace pboot
