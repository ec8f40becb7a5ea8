// newlib keeps errno, the stdio state and the rest of its per-call state in `struct _reent`
// (1064 bytes in this build of it) and finds the current one through `_impure_ptr`. Every task
// gets its own block; the standard streams stay the program's shared ones.
#include "runtime.h"

#include <cstring>
#include <malloc.h>
#include <reent.h>

namespace cal::runtime {
namespace {

// newlib's chunk header ends in the size word; its two low bits are flags.
constexpr std::uint32_t kChunkFlagBits = 0x3;

}  // namespace

std::size_t reentrancyBlockSize()
{
    return sizeof(struct _reent);
}

void reentrancyInit(void* block)
{
    auto* r = static_cast<struct _reent*>(block);
    _REENT_INIT_PTR_ZEROED(r);
    r->_stdin = _global_impure_ptr->_stdin;
    r->_stdout = _global_impure_ptr->_stdout;
    r->_stderr = _global_impure_ptr->_stderr;
}

void reentrancySwitch(void* /*outgoing*/, void* incoming)
{
    if (incoming != nullptr)
        _impure_ptr = static_cast<struct _reent*>(incoming);
}

void* currentReentrancy()
{
    return _impure_ptr;
}

HeapFigures heapFigures()
{
    return heapFiguresFrom(mallinfo());
}

std::uint32_t chunkSize(const void* block)
{
    std::uint32_t word;
    std::memcpy(&word, static_cast<const unsigned char*>(block) - sizeof word, sizeof word);
    return word & ~kChunkFlagBits;
}

}  // namespace cal::runtime
