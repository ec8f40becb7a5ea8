// Text helpers of the network transport: IPv4 numbers as dotted text, host names split at their
// first label, and MAC addresses read from "-" or ":" separated hexadecimal text.
#pragma once

#include <cstddef>
#include <string>

namespace fieldbus::common::util {

class FieldbusUtil {
public:
    static constexpr std::size_t kMacBytes = 6;

    FieldbusUtil() = delete;

    // The low 32 bits of the value, most significant byte first; with `swap` the four bytes are
    // reversed first (a number in network order read on this little-endian processor).
    static std::string toIpString(unsigned long value, bool swap);

    // The text before the first "." is the host, the text after it the domain; a name without
    // "." is all host.
    static void splitFQDN(std::string const& name, std::string& host, std::string& domain);
    // The same into zero-terminated texts; each buffer must hold the whole name and its zero.
    static void splitFQDN(std::string const& name, char* host, char* domain);

    // Six hexadecimal fields of at most ff, separated by "-" or ":", stored in turn into `mac`.
    // False for another field count, a field that does not read, or six zero bytes; the bytes
    // stored before a failing field stay.
    static bool sscanMac(std::string const& text, unsigned char* mac);
    // sscanMac, with all six bytes zero when it fails; returns `mac`.
    static unsigned char* sscanMacOrZero(unsigned char* mac, std::string const& text);
};

}  // namespace fieldbus::common::util
