// The four calls that GCC may emit on its own even in freestanding code (block copies and
// clears); without a runtime library the firmware brings them. Built without loop-to-call
// rewriting, so that none of them calls itself.
#include <cstddef>

extern "C" {

void* memset(void* destination, int value, std::size_t size)
{
    auto* d = static_cast<unsigned char*>(destination);
    for (std::size_t i = 0; i < size; ++i)
        d[i] = static_cast<unsigned char>(value);
    return destination;
}

void* memcpy(void* destination, const void* source, std::size_t size)
{
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    for (std::size_t i = 0; i < size; ++i)
        d[i] = s[i];
    return destination;
}

void* memmove(void* destination, const void* source, std::size_t size)
{
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    if (d < s) {
        for (std::size_t i = 0; i < size; ++i)
            d[i] = s[i];
    } else {
        for (std::size_t i = size; i > 0; --i)
            d[i - 1] = s[i - 1];
    }
    return destination;
}

int memcmp(const void* a, const void* b, std::size_t size)
{
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (std::size_t i = 0; i < size; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}
}
