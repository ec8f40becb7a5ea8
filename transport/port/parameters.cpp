// The kit's stored parameters: 16-byte address values by name, and the mDNS instance name.
// Written during interface start-up, before the kit's tasks read them, so no lock.
#include "fieldbus/tl/tcpip/port/tcpip_port.h"

#include <array>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

using AddressValue = std::array<unsigned char, kTcpipParamAddressBytes>;

std::unordered_map<std::string, AddressValue>& addressStore()
{
    static std::unordered_map<std::string, AddressValue> store;
    return store;
}

std::string& instanceName()
{
    static std::string name;
    return name;
}

}  // namespace

extern "C" int NvRead(const char* name, int type, void* output)
{
    if (name == nullptr || output == nullptr || type != kTcpipParamAddress)
        return -1;
    // The kit asks with the key followed by a blank and the item it wants.
    const char* blank = std::strchr(name, ' ');
    if (blank == nullptr)
        return -1;
    const auto found = addressStore().find(std::string(name, blank));
    if (found == addressStore().end())
        return -1;
    std::memcpy(output, found->second.data(), found->second.size());
    return 0;
}

extern "C" int NvReadStr(const char* name, char* output, int size)
{
    if (name == nullptr || output == nullptr || size < 0 ||
        std::strcmp(name, kTcpipMdnsInstanceName) != 0)
        return -1;
    std::strncpy(output, instanceName().c_str(), static_cast<std::size_t>(size));
    return 0;
}

extern "C" int NvWrite(const char* name, const void* value, int type)
{
    if (name == nullptr || value == nullptr)
        return -1;
    if (type == kTcpipParamAddress) {
        AddressValue stored;
        std::memcpy(stored.data(), value, stored.size());
        addressStore()[name] = stored;
        return 0;
    }
    if (type == kTcpipParamText && std::strcmp(name, kTcpipMdnsInstanceName) == 0) {
        instanceName() = static_cast<const char*>(value);
        return 0;
    }
    return -1;
}

extern "C" int NvWriteDone(int result)
{
    return result;
}

extern "C" int stackEntryHook(int value)
{
    return value;
}
