// A storage whose device is a byte array in RAM, for the layout logic where the bus adds nothing.
// Writes can be made to come up short (after a byte budget, or above a length), and every line of
// the platform logger is kept.
#pragma once

#include "cal/platform_log.h"
#include "cal/storage/storage.h"

#include <cc/syslog/callback_logger.h>

#include <algorithm>
#include <string>
#include <vector>

namespace storage_test {

class RamStorage : public cal::Storage {
public:
    explicit RamStorage(std::string name = "ctrlEE", std::uint32_t capacity = 0x4000)
        : cal::Storage(capacity, std::move(name))
        , cells(capacity, 0xFF)
    {}

    std::uint32_t read(std::uint32_t address, std::uint8_t* buffer,
                       std::uint32_t length) const override
    {
        if (address > capacity() || buffer == nullptr)
            return 0;
        length = std::min(length, capacity() - address);
        std::copy_n(cells.begin() + address, length, buffer);
        return length;
    }

    std::uint32_t write(std::uint32_t address, const std::uint8_t* data,
                        std::uint32_t length) override
    {
        if (address > capacity() || data == nullptr)
            return 0;
        length = std::min({length, capacity() - address, writeBudget, longestWrite});
        writeBudget -= length;
        std::copy_n(data, length, cells.begin() + address);
        return length;
    }

    std::vector<std::uint8_t> cells;
    std::uint32_t writeBudget = UINT32_MAX;   // bytes before every write comes up short
    std::uint32_t longestWrite = UINT32_MAX;  // a longer write takes only this many bytes
};

// Collects the platform logger's lines for one test.
class LogCapture {
public:
    LogCapture()
    {
        cc::syslog::CallbackLogger::instance()->setLevel(cc::syslog::Level::level0);
        cc::syslog::CallbackLogger::instance()->setCallback(
            [this](std::string line) { lines.push_back(line); });
        cal::platformLoggerReady = true;
    }
    ~LogCapture()
    {
        cal::platformLoggerReady = false;
        cc::syslog::CallbackLogger::instance()->setCallback({});
        cc::syslog::CallbackLogger::instance()->setLevel(cc::syslog::kInitialLevel);
    }
    bool contains(const std::string& text) const
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::size_t count(const std::string& text) const
    {
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    std::vector<std::string> lines;
};

// A whole forward block: header (tag, CRC, length) and data.
inline std::vector<std::uint8_t>
forwardBlock(const std::string& tag, const std::vector<std::uint8_t>& data, std::uint32_t crc)
{
    std::vector<std::uint8_t> bytes(cal::BlockHeader::kSize);
    cal::BlockHeader{cal::tagFromText(tag), crc, static_cast<std::uint32_t>(data.size())}.encode(
        bytes.data());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

}  // namespace storage_test
