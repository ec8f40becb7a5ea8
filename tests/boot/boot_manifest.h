// Components as the boot tests put them on flash0: the manifest that lists them stored as they
// load (no compression, no encryption) with their qualified hash texts, and a configuration
// stream the logic model takes. The hashes come from mbedTLS directly, not from the library.
#pragma once

#include <mbedtls/base64.h>
#include <mbedtls/sha256.h>

#include <cstdint>
#include <string>
#include <vector>

namespace boot_test {

using Bytes = std::vector<std::uint8_t>;

struct Component {
    std::string name;
    std::string type;
    std::uint32_t address;
    Bytes content;
};

// "SHA256-" and the Base64 text of the data's SHA-256, as a manifest gives a hash.
inline std::string hashText(const Bytes& data)
{
    unsigned char digest[32];
    mbedtls_sha256(data.data(), data.size(), digest, 0);
    unsigned char text[64];
    std::size_t length = 0;
    mbedtls_base64_encode(text, sizeof text, &length, digest, sizeof digest);
    return "SHA256-" + std::string(reinterpret_cast<const char*>(text), length);
}

inline std::string manifestText(const std::vector<Component>& components)
{
    std::string json = R"({"version": "boot-test", "components": [)";
    for (std::size_t i = 0; i < components.size(); ++i) {
        const Component& c = components[i];
        const std::string size = std::to_string(c.content.size());
        json += std::string(i == 0 ? "" : ",") + R"({"name": ")" + c.name + R"(", "type": ")" +
                c.type + R"(", "compression": "none", "phash": ")" + hashText(c.content) +
                R"(", "ehash": ")" + hashText(c.content) + R"(", "size": )" + size +
                R"(, "csize": )" + size + R"(, "address": )" + std::to_string(c.address) + "}";
    }
    return json + "]}";
}

// A configuration stream that carries the sync word, in the order the PCAP sends its words.
inline Bytes logicStream()
{
    const std::uint32_t words[] = {0xFFFFFFFF, 0xFFFFFFFF, 0x000000BB, 0x11220044,
                                   0xFFFFFFFF, 0xAA995566, 0x20000000, 0x20000000};
    Bytes bytes;
    for (std::uint32_t word : words)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(word >> shift));
    return bytes;
}

}  // namespace boot_test
