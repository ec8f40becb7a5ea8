/*
 * Supplies the pass-through behaviour a stage has by default, and the helpers by which stages take
 * bytes from each other. A nonzero request answered with 0 bytes marks the end, and later default
 * reads return at once; a short answer does not mark it.
 */
#include "qorv/stream.h"

#include "pull.h"
#include "qorv/error.h"

namespace qorv {

std::uint32_t streamer::read(std::uint8_t* buf, std::uint32_t len)
{
    if (m_eof || len == 0)
        return 0;
    const std::uint32_t got = m_source != nullptr ? stream::pull(*m_source, buf, len) : 0;
    if (got == 0)
        m_eof = true;
    return got;
}

bool streamer::eof()
{
    return m_eof;
}

std::int32_t streamer::size()
{
    return -1;
}

namespace stream {

std::uint32_t pull(streamer& source, std::uint8_t* buf, std::uint32_t len)
{
    const std::uint32_t got = source.read(buf, len);
    if (got > len)
        QORV_THROW("Stream stage delivered %u bytes for %u asked", static_cast<unsigned>(got),
                   static_cast<unsigned>(len));
    return got;
}

std::uint32_t pull_fully(streamer& source, std::uint8_t* buf, std::uint32_t len)
{
    std::uint32_t done = 0;
    // A result below len means the source ended: if 32 are asked and pulls give 20, 5 and 0, the
    // answer is 25.
    while (done < len) {
        const std::uint32_t got = pull(source, buf + done, len - done);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void expect_end(streamer& source, std::uint8_t* scratch, std::uint32_t len, const char* what)
{
    if (pull(source, scratch, len) != 0)
        QORV_THROW("Data after the end of %s", what);
}

}  // namespace stream
}  // namespace qorv
