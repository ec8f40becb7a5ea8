// The runtime library's file descriptors: 20 slots, each a descriptor number and the file-system
// stream behind it. Console output does not go through it (descriptors 0 to 2 are not in it);
// read and close on a descriptor that is not in the table fail with EBADF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cal::reset {

// The file-system calls behind a registered stream.
struct StreamCalls {
    std::int32_t (*read)(void* stream, void* buffer, std::size_t length, int& error);
    int (*flush)(void* stream);
    int (*close)(void* stream);
};

class DescriptorTable {
public:
    static constexpr std::size_t kSlots = 20;
    static constexpr int kConsoleInput = 0;

    // The result follows the runtime library's conventions: -1 with `error` set on failure.
    std::int32_t read(int descriptor, void* buffer, std::size_t length, int& error);
    int close(int descriptor, int& error);

    // Binds a stream to a descriptor number; false when the table is full or the number is taken.
    bool add(int descriptor, void* stream, const StreamCalls& calls);

private:
    struct Slot {
        int descriptor = -1;
        void* stream = nullptr;
        StreamCalls calls{};
    };
    Slot* find(int descriptor);

    Slot m_slots[kSlots];
};

DescriptorTable& descriptors();

}  // namespace cal::reset
