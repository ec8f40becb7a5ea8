#include "boot_counter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cal/storage/crc.h"
#include "open_file.h"
#include "pboot/logging.h"

namespace pboot {
namespace {

constexpr char kFieldSeparator = ' ';
constexpr std::size_t kFields = 3;
constexpr std::size_t kCountField = 0;
constexpr std::size_t kCrcField = 2;

std::uint16_t textCrc(std::string_view text)
{
    return cal::crc16Ccitt(text.data(), static_cast<std::uint32_t>(text.size()));
}

// The field as atoi reads it, kept to 16 bits as the counter stores it.
std::uint16_t fieldValue(std::string_view field)
{
    return static_cast<std::uint16_t>(std::atoi(std::string(field).c_str()));
}

}  // namespace

std::string BootCounterRecord::encode() const
{
    char text[kMaxText + 1] = {};
    const int head =
        std::snprintf(text, sizeof text, "%hu %lu ", count, static_cast<unsigned long>(kVersion));
    const std::uint16_t crc = textCrc(std::string_view(text, static_cast<std::size_t>(head)));
    std::snprintf(text + head, sizeof text - static_cast<std::size_t>(head), "%hu", crc);
    return text;
}

std::optional<BootCounterRecord> BootCounterRecord::decode(std::string_view text)
{
    std::string_view fields[kFields];
    std::size_t crcStart = 0;
    std::size_t found = 0;
    std::size_t at = 0;
    while (found < kFields) {
        while (at < text.size() && text[at] == kFieldSeparator)
            ++at;
        if (at == text.size())
            return std::nullopt;
        const std::size_t end = std::min(text.find(kFieldSeparator, at), text.size());
        if (found == kCrcField)
            crcStart = at;
        fields[found++] = text.substr(at, end - at);
        at = end;
    }
    if (textCrc(text.substr(0, crcStart)) != fieldValue(fields[kCrcField]))
        return std::nullopt;
    return BootCounterRecord{fieldValue(fields[kCountField])};
}

std::uint16_t readBootCounter()
{
    logWithPrefix(kLogPrefix, "Checking Boot counter");
    if (!regularFileExists(kBootCounterPath)) {
        logWithPrefix(kLogPrefix, "Monitor file not found");
        return kBootCountFresh;
    }
    OpenFile file(kBootCounterPath, "r");
    if (!file) {
        logWithPrefix(kLogPrefix, "Failed to open Boot Monitor file");
        return kBootCountUnreadable;
    }
    const auto result = [&]() -> std::uint16_t {
        if (CalFseek(file.get(), 0, SEEK_END) != 0) {
            logWithPrefix(kLogPrefix, "Failed to find end of Boot Monitor file");
            return kBootCountUnreadable;
        }
        const long size = CalFtell(file.get());
        if (size < 0) {
            logWithPrefix(kLogPrefix, "Failed to find size of Boot Monitor file");
            return kBootCountUnreadable;
        }
        if (CalFseek(file.get(), 0, SEEK_SET) != 0) {
            logWithPrefix(kLogPrefix, "Failed to find beginning of Boot Monitor file");
            return kBootCountUnreadable;
        }
        char text[BootCounterRecord::kMaxText + 1] = {};
        const std::size_t wanted =
            std::min(static_cast<std::size_t>(size), BootCounterRecord::kMaxText);
        if (CalFread(text, 1, wanted, file.get()) != wanted) {
            logWithPrefix(kLogPrefix, "Failed to read Boot Monitor file");
            return kBootCountUnreadable;
        }
        // The text ends at the first terminator, as it would in a C string.
        const std::optional<BootCounterRecord> record = BootCounterRecord::decode(text);
        if (!record) {
            logWithPrefix(kLogPrefix, "Boot Monitor file corrupted");
            return kBootCountFresh;
        }
        logWithPrefix(kLogPrefix, "Read boot counter: %s and converted to: %d", text,
                      static_cast<int>(record->count));
        return record->count;
    }();
    if (file.close() != 0)
        logWithPrefix(kLogPrefix, "Failed to close Boot Monitor file");
    return result;
}

void writeBootCounter(std::uint16_t count)
{
    const std::string text = BootCounterRecord{count}.encode();
    logWithPrefix(kLogPrefix,
                  "Decremented boot counter to %d and converted to (count version crc)%s",
                  static_cast<int>(count), text.c_str());
    OpenFile file(kBootCounterPath, "w");
    if (!file) {
        logWithPrefix(kLogPrefix, "Failed to create Boot Monitor file");
        return;
    }
    if (CalFwrite(text.data(), 1, text.size(), file.get()) == text.size())
        CalFflush(file.get());
    else
        logWithPrefix(kLogPrefix, "Failed to Write Monitor File.");
    if (file.close() != 0)
        logWithPrefix(kLogPrefix, "Failed to close Boot Monitor file");
}

bool bootCounterFrozen()
{
    return regularFileExists(kBootCounterSwitchPath);
}

}  // namespace pboot
