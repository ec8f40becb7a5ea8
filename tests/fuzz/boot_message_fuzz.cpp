// A remote-boot message as it leaves the channel: verified before a field is read, then read
// the way the session reads one (the command's tag and table, a file's name and size, a quit's
// answer flag, and the name's kind among the manifest's files).
#include <cstddef>
#include <cstdint>
#include <string>

#include "boot_message_generated.h"
#include "card.h"
#include "qorv/error.h"
#include "qorv/manifest.h"
#include "qorv/remote_boot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool powered = (fuzz_card::mountFlash0(), true);
    static_cast<void>(powered);
    // The channel hands over a frame of its own; the copy lets the sanitizer see its end.
    const std::string frame(reinterpret_cast<const char*>(data), size);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(frame.data());
    const qorv::boot_message* message = nullptr;
    try {
        message = qorv::verify_message(begin, begin + frame.size());
    } catch (const qorv::error&) {
        return 0;
    }
    if (const qorv::file_command* file = message->command_as_file_command()) {
        if (file->name() != nullptr && file->name()->size() != 0) {
            const std::string name = file->name()->str();
            const auto announced = static_cast<std::uint32_t>(file->size());
            static_cast<void>(announced);
            if (!qorv::manifest::is_manifest(name))
                qorv::manifest::is_side_file("/META/Tolmar", name);
        }
    } else if (const qorv::quit_command* quit = message->command_as_quit_command()) {
        static_cast<void>(quit->send_response());
    }
    return 0;
}
