// Text helpers the kit calls.
#include "fieldbus/tl/tcpip/port/tcpip_port.h"

#include <fieldbus/common/util/fieldbus_util.h>

#include <locale>
#include <string>

extern "C" void splitFQDN(const char* name, int length, char* host, char* domain)
{
    if (name == nullptr || length < 0 || host == nullptr || domain == nullptr)
        return;
    // The name needs no terminator: exactly length bytes are copied, and zero gives an empty
    // string.
    fieldbus::common::util::FieldbusUtil::splitFQDN(
        std::string(name, static_cast<std::size_t>(length)), host, domain);
}

extern "C" int strcasecmp_tcpip(const char* a, const char* b)
{
    // Two nulls are equal; one null gives 1 on either side, so that result carries no order.
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : 1;
    // The classic locale keeps the result independent of the program's global locale.
    const auto& type = std::use_facet<std::ctype<char>>(std::locale::classic());
    for (;; ++a, ++b) {
        const char lowerA = type.tolower(*a);
        const char lowerB = type.tolower(*b);
        if (lowerA != lowerB)
            return static_cast<unsigned char>(lowerA) - static_cast<unsigned char>(lowerB);
        // Equal here means both strings ended together.
        if (lowerA == '\0')
            return 0;
    }
}
