// What the library's tests share, on the simulated card and under QEMU alike: a sink that keeps
// the library's log for inspection, the text of what a call throws, and test data (noise bytes,
// one bit flipped, the manifest's hash text of bytes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qorv/error.h"
#include "qorv/fingerprint.h"
#include "qorv/log.h"

struct Delivered {
    qorv::log_msg_type type;
    std::string text;
};

inline std::vector<Delivered>& delivered()
{
    static std::vector<Delivered> messages;
    return messages;
}

inline void keepMessage(std::shared_ptr<void>, qorv::log_msg_type type, const char* text)
{
    delivered().push_back({type, text});
}

// Every message delivered with this level whose text contains part.
inline std::vector<std::string> deliveredWith(qorv::log_msg_type type, const std::string& part = "")
{
    std::vector<std::string> texts;
    for (const Delivered& message : delivered())
        if (message.type == type && message.text.find(part) != std::string::npos)
            texts.push_back(message.text);
    return texts;
}

// What the qorv::error that action throws says, or "" when it throws none.
inline std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const qorv::error& e) {
        return e.what();
    }
    return "";
}

// Bytes of a linear congruential sequence, the same for the same seed.
inline std::vector<std::uint8_t> noise(std::size_t size, std::uint32_t seed)
{
    std::vector<std::uint8_t> data(size);
    for (std::uint8_t& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 23);
    }
    return data;
}

// The data with bit `bit` (counted from bit 0 of byte 0) flipped.
inline std::vector<std::uint8_t> withBit(std::vector<std::uint8_t> data, std::size_t bit)
{
    data[bit / 8] = static_cast<std::uint8_t>(data[bit / 8] ^ (1u << (bit % 8)));
    return data;
}

// The qualified SHA-256 text a manifest gives for the data.
inline std::string hashText(const std::vector<std::uint8_t>& data)
{
    return qorv::fingerprint(qorv_gsl::span<const unsigned char>(data.data(), data.size()))
        .as_base64(true);
}
