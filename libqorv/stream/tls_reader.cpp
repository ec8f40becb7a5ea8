// The network boot's source stage: exactly the announced bytes of a file, as they follow its
// message on the channel. The channel reads each request whole or throws (a peer that closes
// mid-file ends the read with an error), so this stage never waits again for the same bytes.
#include <algorithm>

#include "qorv/comm.h"
#include "qorv/stream.h"

namespace qorv::stream {

tls::tls(tls_comm* channel, std::uint32_t count)
    : m_channel(channel)
    , m_left(count)
{}

std::uint32_t tls::read(std::uint8_t* buf, std::uint32_t len)
{
    const std::uint32_t take = std::min(len, m_left);
    if (take == 0) {
        m_eof = m_left == 0;
        return 0;
    }
    m_channel->receive_nolen(qorv_gsl::span<unsigned char>(buf, take));
    m_left -= take;
    return take;
}

}  // namespace qorv::stream
