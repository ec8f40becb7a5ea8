// A memory area's hash text compared with a reference: the network boot's check of what it
// decompressed into memory.
#include <cstdint>
#include <string>

#include "qorv/boot.h"
#include "qorv/fingerprint.h"
#include "qorv/log.h"

namespace qorv {
namespace {

// An area this short is dumped as text when it does not match: it is most likely a message.
constexpr unsigned kShownAreaLimit = 1000;

}  // namespace

bool verify_memarea(const unsigned char* data, unsigned size, const char* reference)
{
    QORV_LOG(log_detail, "Compute hash from 0x%08lx(%u)",
             static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(data)), size);
    const std::string computed =
        fingerprint(qorv_gsl::span<const unsigned char>(data, size)).as_base64(true);
    const std::string expected = reference != nullptr ? reference : "";
    if (computed == expected) {
        QORV_LOG(log_detail, "Decompression verified (%s)", computed.c_str());
        return true;
    }
    QORV_LOG(log_detail, "Decompression broken (COMP:%s\n != REF:%s)", computed.c_str(),
             expected.c_str());
    if (size < kShownAreaLimit)
        QORV_LOG(log_detail, "%s", std::string(reinterpret_cast<const char*>(data), size).c_str());
    return false;
}

}  // namespace qorv
