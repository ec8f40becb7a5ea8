#include <cctype>
#include <cstdio>

#include "qorv/log.h"
#include "qorv/text.h"

namespace qorv {
namespace {

constexpr unsigned kBytesPerLine = 16;

}  // namespace

std::string hexd(const void* data, unsigned len)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string dump;
    for (unsigned offset = 0; offset < len; offset += kBytesPerLine) {
        if (offset != 0)
            dump += '\n';
        dump += fmt("%08x: ", offset);
        std::string chars;
        for (unsigned i = offset; i < offset + kBytesPerLine; ++i) {
            if (i < len) {
                dump += fmt("%02x ", bytes[i]);
                chars += std::isprint(bytes[i]) != 0 ? static_cast<char>(bytes[i]) : '.';
            } else {
                dump += "   ";
                chars += ' ';
            }
        }
        dump += ' ';
        dump += chars;
    }
    return dump;
}

void hexdump(const void* data, unsigned len, const char* msg)
{
    const std::string dump = hexd(data, len);
    if (msg != nullptr)
        QORV_LOG(log_detail, "%s(%p)\n%s", msg, data, dump.c_str());
    else
        QORV_LOG(log_detail, "hexdump\n%s", dump.c_str());
}

void hexdump(const std::vector<std::uint8_t>& data, const char* msg)
{
    hexdump(data.data(), static_cast<unsigned>(data.size()), msg);
}

}  // namespace qorv
