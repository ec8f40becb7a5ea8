// Lets GoogleTest print addresses as their bytes when an expectation fails.
#pragma once

#include <fieldbus/common/util/ip_address.h>

#include <ostream>

namespace fieldbus::common::util {

inline void PrintTo(IpAddress const& address, std::ostream* out)
{
    char const* separator = "";
    *out << (address.isV6() ? "v6{" : "v4{") << std::hex;
    for (unsigned char byte : address.getBytes()) {
        *out << separator << static_cast<unsigned>(byte);
        separator = " ";
    }
    *out << std::dec << "}";
}

}  // namespace fieldbus::common::util
