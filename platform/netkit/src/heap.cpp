// lwIP's variable-size memory (segments, headers, replies) comes from kit buffers too: the
// bridge lends it, and its header finds the buffer again on free. Sending and receiving thus
// take nothing from the program's heap, and a request above the large size fails with null,
// which lwIP handles as the lack of memory it is.
#include "kit.h"

#include <cstring>

extern "C" void* netkit_mem_malloc(std::size_t size)
{
    if (size > UINT32_MAX)
        return nullptr;
    netkit::nbuf* buffer = netkit::nbuf_get(static_cast<std::uint32_t>(size));
    return buffer != nullptr ? buffer->data : nullptr;
}

extern "C" void netkit_mem_free(void* memory)
{
    if (memory == nullptr)
        return;
    netkit::nbuf_free(taskGetNetbufOfData(static_cast<unsigned char*>(memory)));
}

extern "C" void* netkit_mem_calloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    void* memory = netkit_mem_malloc(count * size);
    if (memory != nullptr)
        std::memset(memory, 0, count * size);
    return memory;
}
