#include <fieldbus/common/util/ip_net_address.h>

#include <cstdint>

namespace fieldbus::common::util {

bool IpNetMask::set(IpAddress const& mask)
{
    if (mask.isV4()) {
        m_prefix = static_cast<std::uint8_t>(ipbitset_t<32u>(mask).count());
        if (getAsV4() != mask) {
            m_prefix = 0;
            return false;
        }
    } else if (mask.isV6()) {
        m_prefix = static_cast<std::uint8_t>(ipbitset_t<128u>(mask).count());
        if (getAsV6() != mask) {
            m_prefix = 0;
            return false;
        }
    }
    return true;
}

IpAddress IpNetMask::getAsV4() const
{
    if (m_prefix < 1 || m_prefix > kV4Bits)
        return IpAddress();
    constexpr std::uint32_t kAllOnes = 0xFFFFFFFFU;
    return IpAddress(static_cast<unsigned long>(kAllOnes << (kV4Bits - m_prefix)));
}

IpAddress IpNetMask::getAsV6() const
{
    if (m_prefix < 1 || m_prefix > kV6Bits)
        return IpAddress();
    std::vector<unsigned char> topBit(IpAddress::kV6Bytes, 0);
    topBit.front() = 0x80;
    IpAddress const top(topBit);
    IpAddress mask(std::vector<unsigned char>(IpAddress::kV6Bytes, 0));
    for (unsigned i = 0; i < m_prefix; ++i)
        mask = (mask >> 1UL) | top;
    return mask;
}

bool IpNetAddress::isValid() const
{
    std::uint8_t const prefix = m_mask.getPrefix();
    if (!m_address.isValid() || prefix < 1)
        return false;
    return (m_address.isV4() && prefix <= IpNetMask::kV4Bits) ||
           (m_address.isV6() && prefix <= IpNetMask::kV6Bits);
}

bool IpNetAddress::isHostMask() const
{
    std::uint8_t const prefix = m_mask.getPrefix();
    return (m_address.isV4() && prefix == IpNetMask::kV4Bits) ||
           (m_address.isV6() && prefix == IpNetMask::kV6Bits);
}

IpAddress IpNetAddress::getNetMaskAsIpAddress() const
{
    return m_address.isV6() ? m_mask.getAsV6() : m_mask.getAsV4();
}

IpAddress IpNetAddress::getNetworkAddress() const
{
    return m_address & getNetMaskAsIpAddress();
}

IpAddress IpNetAddress::getBroadcastAddress() const
{
    IpAddress const mask = getNetMaskAsIpAddress();
    return (m_address & mask) | ~mask;
}

bool IpNetAddress::isNetworkAddress() const
{
    return isValid() && m_address == getNetworkAddress();
}

bool IpNetAddress::isBroadcastAddress() const
{
    return isValid() && m_address == getBroadcastAddress();
}

}  // namespace fieldbus::common::util
