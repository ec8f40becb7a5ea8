// The boot counter file on flash0 through the recovery controller: what a missing, corrupted,
// exhausted or frozen counter does to the fallback decision and to the file left behind.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "boot_card.h"
#include "boot_counter.h"
#include "cal/storage/crc.h"
#include "cc/syslog/null_logger.h"
#include "recovery.h"

namespace {

using pboot::BootCounterRecord;
using pboot::FallbackReason;

// CRC-16/CCITT bit by bit, the way the polynomial is defined (0x1021, initial 0xFFFF, no
// reflection, no final XOR), independent of the loader's table.
std::uint16_t referenceCrc(const std::string& text)
{
    std::uint16_t crc = 0xFFFF;
    for (unsigned char byte : text) {
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::string counterText(unsigned count, unsigned version = 0)
{
    const std::string head = std::to_string(count) + " " + std::to_string(version) + " ";
    return head + std::to_string(referenceCrc(head));
}

TEST(BootCounterRecord, TextCarriesTheCrcOfEverythingBeforeIt)
{
    EXPECT_EQ(referenceCrc("123456789"), 0x29B1);
    EXPECT_EQ(cal::crc16Ccitt("123456789", 9), 0x29B1);
    EXPECT_EQ(BootCounterRecord{4}.encode(), "4 0 50665");
    for (std::uint16_t count : {0, 1, 5, 65535})
        EXPECT_EQ(BootCounterRecord{count}.encode(), counterText(count)) << count;
}

TEST(BootCounterRecord, DecodeRefusesMissingFieldsAndWrongCrcs)
{
    struct Case {
        std::string text;
        std::optional<std::uint16_t> count;
    } cases[] = {
        {"4 0 50665", 4},
        {counterText(0), 0},
        {counterText(3, 7), 3},  // the version is not checked
        {"4 0 50666", std::nullopt},
        {"5 0 50665", std::nullopt},  // the count is under the crc too
        {"4 0 ", std::nullopt},
        {"4 0", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<BootCounterRecord> record = BootCounterRecord::decode(c.text);
        ASSERT_EQ(record.has_value(), c.count.has_value()) << "'" << c.text << "'";
        if (record) {
            EXPECT_EQ(record->count, *c.count) << "'" << c.text << "'";
        }
    }
}

class BootCounterFile : public BootCard {
protected:
    void SetUp() override
    {
        BootCard::SetUp();
        removePath(pboot::kBootCounterPath);
        removePath(pboot::kBootCounterSwitchPath);
    }

    static std::unique_ptr<pboot::Recovery> controller()
    {
        return std::make_unique<pboot::Recovery>(cc::syslog::NullLogger::instance());
    }

    static std::string stored() { return readFile(pboot::kBootCounterPath).value_or("<none>"); }
};

TEST_F(BootCounterFile, MissingFileCountsFiveAndALoadLeavesFour)
{
    auto recovery = controller();
    EXPECT_EQ(recovery->checkFallback(), FallbackReason::None);
    EXPECT_TRUE(logged("PBOOT - Monitor file not found"));
    recovery->decrementBootCounter();
    EXPECT_EQ(stored(), "4 0 50665");
    EXPECT_TRUE(
        logged("Decremented boot counter to 4 and converted to (count version crc)4 0 50665"));
}

TEST_F(BootCounterFile, LastFlashBootExhaustsTheCounterForEveryLaterBoot)
{
    writeFile(pboot::kBootCounterPath, counterText(1));
    auto recovery = controller();
    EXPECT_EQ(recovery->checkFallback(), FallbackReason::None);
    EXPECT_TRUE(logged("Read boot counter: " + counterText(1) + " and converted to: 1"));
    recovery->decrementBootCounter();
    EXPECT_EQ(stored(), counterText(0));
    // The count was read once for this boot: a second check does not see the new file.
    EXPECT_EQ(recovery->checkFallback(), FallbackReason::None);

    for (int boot = 0; boot < 2; ++boot)
        EXPECT_EQ(controller()->checkFallback(), FallbackReason::BootCounterExhausted) << boot;
}

TEST_F(BootCounterFile, ExhaustedCounterIsNotWrappedByADecrement)
{
    writeFile(pboot::kBootCounterPath, counterText(0));
    controller()->decrementBootCounter();
    EXPECT_EQ(stored(), counterText(0));
}

TEST_F(BootCounterFile, CorruptedFileCountsFiveAndIsRewrittenValid)
{
    writeFile(pboot::kBootCounterPath, "4 0 50666");
    auto recovery = controller();
    EXPECT_EQ(recovery->checkFallback(), FallbackReason::None);
    EXPECT_TRUE(logged("PBOOT - Boot Monitor file corrupted"));
    recovery->decrementBootCounter();
    EXPECT_EQ(stored(), "4 0 50665");
}

TEST_F(BootCounterFile, OnlyARegularSwitchFileFreezesTheCount)
{
    writeFile(pboot::kBootCounterPath, counterText(3));
    writeFile(pboot::kBootCounterSwitchPath, "");
    controller()->decrementBootCounter();
    EXPECT_EQ(stored(), counterText(3));

    makeDirectory(pboot::kBootCounterSwitchPath);
    controller()->decrementBootCounter();
    EXPECT_EQ(stored(), counterText(2));
}

TEST_F(BootCounterFile, DirectoryInPlaceOfTheCounterCountsAsMissing)
{
    makeDirectory(pboot::kBootCounterPath);
    EXPECT_EQ(controller()->checkFallback(), FallbackReason::None);
    EXPECT_TRUE(logged("PBOOT - Monitor file not found"));
    removePath(pboot::kBootCounterPath);
}

TEST_F(BootCounterFile, AfterCleanupOnlyTheCounterStillWorks)
{
    writeFile(pboot::kBootCounterPath, counterText(2));
    auto recovery = controller();
    recovery->cleanup();
    const char* invalid = "Recovery class is invalid state! recreate object after cleanup!";
    for (auto call : {&pboot::Recovery::sendBootUpIndication, &pboot::Recovery::cleanup}) {
        try {
            ((*recovery).*call)();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), invalid);
        }
    }
    EXPECT_THROW(recovery->checkFallback(), std::runtime_error);
    recovery->decrementBootCounter();
    EXPECT_EQ(stored(), counterText(1));
}

}  // namespace
