#include <algorithm>
#include <cstdint>
#include <limits>

#include "qorv/error.h"
#include "qorv/osa.h"
#include "qorv/stream.h"

namespace qorv::stream {
namespace {

// The loader pulls in requests of this size, straight into the target.
constexpr std::uint32_t kPiece = 65536;
constexpr std::uint32_t kWordBytes = sizeof(std::uint32_t);
// An allocated buffer runs 16 words past the bitstream and starts on a 64-byte line.
constexpr std::uint64_t kSlackWords = 16;
constexpr std::uintptr_t kAlignment = 64;
// What a pull past the end may deliver: any byte at all means the stream is too long.
constexpr std::uint32_t kTailProbe = 16;

}  // namespace

loader::loader(streamer* source)
    : streamer(source)
{}

loader::~loader()
{
    release_buffer();
}

void loader::release_buffer()
{
    osa_dma_free(m_buffer);
    m_buffer = nullptr;
    m_word_count = 0;
}

streamer* loader::prepend(streamer* stage)
{
    if (stage == nullptr)
        QORV_THROW("Cannot prepend NULL streamer");
    if (m_source == nullptr)
        QORV_LOG(log_detail, "Warning, inheriting NULL stream source");
    else
        stage->set_source(m_source);
    m_source = stage;
    return stage;
}

void* loader::load(std::int64_t address, std::uint32_t size)
{
    release_buffer();
    void* target = osa_load_target(address, size);
    if (target == nullptr)
        QORV_THROW("Cannot load %u bytes to 0x%llx, not free for loading",
                   static_cast<unsigned>(size), static_cast<unsigned long long>(address));
    return fill(static_cast<std::uint8_t*>(target), size);
}

void* loader::load(std::uint32_t size)
{
    release_buffer();
    QORV_LOG(log_detail, "Allocate buffer for %u bytes", static_cast<unsigned>(size));
    const std::uint64_t words = (static_cast<std::uint64_t>(size) + kWordBytes - 1) / kWordBytes;
    QORV_LOG(log_detail, "Wordcount is %u", static_cast<unsigned>(words));
    const std::uint64_t bytes = (words + kSlackWords) * kWordBytes;
    if (bytes <= std::numeric_limits<std::size_t>::max())
        m_buffer = osa_dma_alloc(static_cast<std::size_t>(bytes), kWordBytes);
    if (m_buffer == nullptr)
        QORV_THROW("Cannot allocate %u bytes to load into", static_cast<unsigned>(size));
    m_word_count = static_cast<std::uint32_t>(words);
    QORV_LOG(log_detail, "Target address is %p", m_buffer);
    auto start = reinterpret_cast<std::uintptr_t>(m_buffer);
    if (start % kAlignment != 0) {
        start += kAlignment - start % kAlignment;
        QORV_LOG(log_detail, "Aligned address is %p", reinterpret_cast<void*>(start));
    }
    return fill(reinterpret_cast<std::uint8_t*>(start), size);
}

void* loader::fill(std::uint8_t* target, std::uint32_t size)
{
    QORV_LOG(log_detail, "Loading %u bytes to %p...", static_cast<unsigned>(size), target);
    m_loaded = 0;
    while (m_loaded < size) {
        const auto want =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kPiece, size - m_loaded));
        const std::uint32_t got = read(target + m_loaded, want);
        if (got == 0)
            QORV_THROW("Stream ended after %lu of %u bytes", static_cast<unsigned long>(m_loaded),
                       static_cast<unsigned>(size));
        m_loaded += got;
    }
    // The chain is pulled to its end, so that every stage has checked and hashed all its input.
    std::uint8_t probe[kTailProbe];
    if (read(probe, sizeof probe) != 0)
        QORV_THROW("Stream holds more than %u bytes", static_cast<unsigned>(size));
    QORV_LOG(log_detail, "Loaded %lu bytes to %p", static_cast<unsigned long>(m_loaded), target);
    return target;
}

}  // namespace qorv::stream
