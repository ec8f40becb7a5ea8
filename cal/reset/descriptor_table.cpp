#include "reset/descriptor_table.h"

#include <cerrno>

namespace cal::reset {

DescriptorTable::Slot* DescriptorTable::find(int descriptor)
{
    if (descriptor == kConsoleInput || descriptor < 0)
        return nullptr;
    for (Slot& slot : m_slots)
        if (slot.stream != nullptr && slot.descriptor == descriptor)
            return &slot;
    return nullptr;
}

std::int32_t DescriptorTable::read(int descriptor, void* buffer, std::size_t length, int& error)
{
    Slot* slot = find(descriptor);
    if (slot == nullptr) {
        error = EBADF;
        return -1;
    }
    error = 0;
    const std::int32_t got = slot->calls.read(slot->stream, buffer, length, error);
    if (got > 0)
        return got;
    return error != 0 ? -1 : 0;
}

int DescriptorTable::close(int descriptor, int& error)
{
    Slot* slot = find(descriptor);
    if (slot == nullptr) {
        error = EBADF;
        return -1;
    }
    void* stream = slot->stream;
    const StreamCalls calls = slot->calls;
    *slot = Slot{};
    calls.flush(stream);
    return calls.close(stream) == 0 ? 0 : -1;
}

bool DescriptorTable::add(int descriptor, void* stream, const StreamCalls& calls)
{
    if (stream == nullptr || find(descriptor) != nullptr || descriptor == kConsoleInput)
        return false;
    for (Slot& slot : m_slots) {
        if (slot.stream == nullptr) {
            slot = Slot{descriptor, stream, calls};
            return true;
        }
    }
    return false;
}

DescriptorTable& descriptors()
{
    static DescriptorTable table;
    return table;
}

}  // namespace cal::reset
