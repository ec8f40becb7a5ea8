// What every channel does the same way: raw bytes and texts go out through the channel's own
// span send.
#include "qorv/comm.h"

#include <cstring>

#include "qorv/error.h"

namespace qorv {

void comm::send(const void* data, unsigned size)
{
    send(qorv_gsl::span<const unsigned char>(static_cast<const unsigned char*>(data), size));
}

void comm::send(const char* text)
{
    if (text == nullptr)
        QORV_THROW("Invalid argument");
    send(text, static_cast<unsigned>(std::strlen(text)));
}

}  // namespace qorv
