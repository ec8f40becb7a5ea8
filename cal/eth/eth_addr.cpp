#include <cal/eth/eth_link.h>

#include <algorithm>

namespace cal::eth {

std::uint32_t eth_addr::low() const
{
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

std::uint16_t eth_addr::high() const
{
    return static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
}

void eth_addr::split(std::uint32_t& lowWord, std::uint16_t& highWord) const
{
    lowWord = low();
    highWord = high();
}

bool eth_addr::isBroadcast() const
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

}  // namespace cal::eth
