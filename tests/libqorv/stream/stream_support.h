// What the stream tests share: a source stage over bytes in memory that hands them out in
// pieces of a chosen size, the chain of stages the flash boot builds for a component, a count
// of kept log lines, the text of what a call throws, and card memory with guard bytes around a
// load.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qorv/error.h"
#include "qorv/log.h"
#include "qorv/osa.h"
#include "qorv/stream.h"
#include "qorv_support.h"

namespace stream_test {

// Hands out its bytes in pieces of at most `piece`, as a file or a socket would, and counts
// what was taken; size() answers the length unless told to keep it unknown.
class memory_source final : public qorv::streamer {
public:
    explicit memory_source(std::span<const std::uint8_t> bytes, std::uint32_t piece = 0xFFFFFFFF,
                           bool size_known = true)
        : m_bytes(bytes)
        , m_piece(piece)
        , m_size_known(size_known)
    {}

    std::uint32_t read(std::uint8_t* buf, std::uint32_t len) override
    {
        const std::size_t n = std::min<std::size_t>({len, m_piece, m_bytes.size() - m_taken});
        if (n == 0) {
            m_eof = len > 0;
            return 0;
        }
        std::memcpy(buf, m_bytes.data() + m_taken, n);
        m_taken += n;
        return static_cast<std::uint32_t>(n);
    }
    std::int32_t size() override
    {
        return m_size_known ? static_cast<std::int32_t>(m_bytes.size()) : -1;
    }
    std::size_t taken() const { return m_taken; }

private:
    std::span<const std::uint8_t> m_bytes;
    std::uint32_t m_piece;
    bool m_size_known;
    std::size_t m_taken = 0;
};

// The flash boot's chain for a component read from `source`: the hasher over the stored bytes,
// then a decryptor and a decompressor as the component is encoded, into a loader. Behind a
// decryptor the compressed length is known once the ENCF header is in.
class component_chain {
public:
    component_chain(qorv::streamer& source, std::span<const std::uint8_t> key, bool encrypted,
                    bool compressed)
        : hash(&source, qorv::stream::hasher::sha256)
        , stage(&hash)
    {
        if (encrypted) {
            m_decrypt = std::make_unique<qorv::stream::decryptor>(nullptr, key, qorv::enc_aes_cbc);
            stage.prepend(m_decrypt.get());
        }
        if (compressed) {
            m_decompress = std::make_unique<qorv::stream::decompressor>(
                nullptr, encrypted ? -1 : source.size(), qorv::comp_lzma);
            stage.prepend(m_decompress.get());
        }
    }

    qorv::stream::hasher hash;
    qorv::stream::loader stage;

private:
    std::unique_ptr<qorv::stream::decryptor> m_decrypt;
    std::unique_ptr<qorv::stream::decompressor> m_decompress;
};

inline std::vector<std::uint8_t> bytes(std::span<const std::uint8_t> s)
{
    return {s.begin(), s.end()};
}

// Everything the stage delivers, in reads of `piece` bytes.
inline std::vector<std::uint8_t> readAll(qorv::streamer& stage, std::uint32_t piece = 4096)
{
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(piece);
    for (;;) {
        const std::uint32_t got = stage.read(buffer.data(), piece);
        if (got == 0)
            return out;
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
}

// The message of the qorv::error that call throws, without its "file(line): " prefix.
template <typename Call>
std::string thrownBy(Call&& call)
{
    try {
        call();
    } catch (const qorv::error& e) {
        const std::string text = e.what();
        const std::size_t colon = text.find("): ");
        return colon == std::string::npos ? text : text.substr(colon + 3);
    }
    return "no throw";
}

// How many delivered messages contain part.
inline std::size_t logged(const std::string& part)
{
    return static_cast<std::size_t>(
        std::count_if(delivered().begin(), delivered().end(),
                      [&](const Delivered& m) { return m.text.find(part) != std::string::npos; }));
}

// Keeps every level, from a clean log.
class StreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        static bool logger_set = false;
        if (!logger_set)
            qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        logger_set = true;
        delivered().clear();
    }
};

// Card memory that loads go to, with guard bytes on both sides that no load may touch.
class LoadArea {
public:
    static constexpr std::int64_t kAddress = 0x00200000;
    static constexpr std::uint32_t kGuard = 64;
    static constexpr std::uint8_t kFill = 0xA5;

    explicit LoadArea(std::uint32_t size)
        : m_size(size)
    {
        m_base = static_cast<std::uint8_t*>(osa_load_target(kAddress - kGuard, size + 2 * kGuard));
        std::memset(m_base, kFill, size + 2 * kGuard);
    }
    std::uint8_t* target() const { return m_base + kGuard; }
    std::vector<std::uint8_t> loaded(std::size_t n) const { return {target(), target() + n}; }
    // The guard bytes and whatever lies beyond `written` are still the fill.
    bool untouchedBeyond(std::uint32_t written) const
    {
        for (std::uint32_t i = 0; i < kGuard; ++i)
            if (m_base[i] != kFill)
                return false;
        for (std::uint32_t i = kGuard + written; i < m_size + 2 * kGuard; ++i)
            if (m_base[i] != kFill)
                return false;
        return true;
    }

private:
    std::uint8_t* m_base;
    std::uint32_t m_size;
};

}  // namespace stream_test
