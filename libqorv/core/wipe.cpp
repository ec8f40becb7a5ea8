#include "qorv/wipe.h"

#include <cstring>

namespace qorv {
namespace {

void* (*volatile g_clear)(void*, int, std::size_t) = std::memset;

}  // namespace

void wipe(void* p, unsigned n)
{
    g_clear(p, 0, n);
}

}  // namespace qorv
