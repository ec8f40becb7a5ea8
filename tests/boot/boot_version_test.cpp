// The boot version file: how the file on flash0 compares with the built-in record, the rewrite,
// and that the record is what it says it is, unpacked by the LZMA reference decoder.
#include <gtest/gtest.h>

#include <lzma/LzmaDec.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "boot_card.h"
#include "boot_version.h"

namespace {

using pboot::BootVersionStatus;

const std::string kBootVersionText =
    R"([[["Manifest","Dynamic",[["1.1.1",410189108,[],"Schema Version"],)"
    R"(["PbootSerial",410139111,[],"Boot Firmware Name"],)"
    R"(["5.36.8",410139112,[],"Boot Firmware Version"]]]]])";

void* lzmaAlloc(void*, std::size_t size)
{
    return std::malloc(size);
}
void lzmaFree(void*, void* address)
{
    std::free(address);
}
ISzAlloc g_lzmaHeap = {lzmaAlloc, lzmaFree};

std::optional<std::string> unpack(const std::string& packed)
{
    constexpr std::size_t kHeader = LZMA_PROPS_SIZE + 8;
    if (packed.size() < kHeader)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const Byte*>(packed.data());
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i)
        size = size << 8 | bytes[LZMA_PROPS_SIZE + i];
    std::vector<Byte> out(size);
    SizeT outLength = out.size();
    SizeT inLength = packed.size() - kHeader;
    ELzmaStatus status{};
    if (LzmaDecode(out.data(), &outLength, bytes + kHeader, &inLength, bytes, LZMA_PROPS_SIZE,
                   LZMA_FINISH_END, &status, &g_lzmaHeap) != SZ_OK ||
        inLength != packed.size() - kHeader)
        return std::nullopt;
    return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outLength));
}

std::string record()
{
    return std::string(pboot::kBootVersionRecord.begin(), pboot::kBootVersionRecord.end());
}

TEST(BootVersionRecord, IsTheSizedLzmaFormOfTheVersionText)
{
    ASSERT_EQ(kBootVersionText.size(), 166u);
    const std::string packed = record();
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x5D);
    EXPECT_EQ(packed.substr(1, 4), std::string("\x00\x00\x80\x00", 4)) << "dictionary 8 MiB";
    EXPECT_EQ(packed.substr(5, 8), std::string("\xA6\0\0\0\0\0\0\0", 8)) << "size 166";
    EXPECT_EQ(unpack(packed), kBootVersionText);
}

class BootVersionFile : public BootCard {
protected:
    void SetUp() override
    {
        BootCard::SetUp();
        removePath(pboot::kBootVersionPath);
    }
};

TEST_F(BootVersionFile, StatusOfEachKindOfFile)
{
    std::string changed = record();
    changed[70] ^= 0x01;
    struct Case {
        const char* what;
        std::optional<std::string> content;  // none: a directory
        BootVersionStatus status;
        const char* line;
    } cases[] = {
        {"the record", record(), BootVersionStatus::Current, nullptr},
        {"one byte changed", changed, BootVersionStatus::Differs,
         "Info: File /flash0/bootVersion.lson does not match PBoot binary"},
        {"one byte more", record() + "x", BootVersionStatus::Differs, nullptr},
        {"empty", std::string(), BootVersionStatus::Differs, nullptr},
        {"2000 bytes", record() + std::string(2000 - record().size(), 'x'),
         BootVersionStatus::Unreadable,
         "Error: file /flash0/bootVersion.lson size 2000 exceeds buffer size 1024"},
        {"a directory", std::nullopt, BootVersionStatus::Absent,
         "Boot version file does not exist at /flash0/bootVersion.lson"},
    };
    for (const Case& c : cases) {
        removePath(pboot::kBootVersionPath);
        if (c.content) {
            writeFile(pboot::kBootVersionPath, *c.content);
        } else {
            makeDirectory(pboot::kBootVersionPath);
        }
        clearConsole();
        EXPECT_EQ(pboot::getBootVersionFileStatus(), c.status) << c.what;
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(c.line)) << c.what;
        }
    }
    removePath(pboot::kBootVersionPath);
    EXPECT_EQ(pboot::getBootVersionFileStatus(), BootVersionStatus::Absent);
}

TEST_F(BootVersionFile, RewriteLeavesTheRecordInPlaceOfAnyFile)
{
    for (const std::string& before : {std::string(), record() + "x", std::string(2000, 'x')}) {
        removePath(pboot::kBootVersionPath);
        if (!before.empty()) {
            writeFile(pboot::kBootVersionPath, before);
        }
        pboot::rewriteBootVersionFile();
        EXPECT_TRUE(logged("PBOOT - Successfully wrote /flash0/bootVersion.lson"));
        EXPECT_EQ(pboot::getBootVersionFileStatus(), BootVersionStatus::Current);
        const std::optional<std::string> stored = readFile(pboot::kBootVersionPath);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(unpack(*stored), kBootVersionText);
    }
}

TEST_F(BootVersionFile, RewriteOverADirectoryOnlyLogs)
{
    makeDirectory(pboot::kBootVersionPath);
    pboot::rewriteBootVersionFile();
    EXPECT_TRUE(logged("Error opening file /flash0/bootVersion.lson for writing, errno"));
    EXPECT_FALSE(logged("Successfully wrote"));
    removePath(pboot::kBootVersionPath);
}

}  // namespace
