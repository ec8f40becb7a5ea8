// The QSPI driver's attach of volume table entries and the write restriction before a restart,
// over the register-level chip models.
#include "cal/qspi/nor_flash.h"
#include "cal/qspi/volume_table.h"

#include "card_power.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

class VolumeAttach : public testing::Test {
protected:
    void SetUp() override { powerUpCardOnce(); }
};

TEST_F(VolumeAttach, TheTableNamesEveryVolumeAndItsPlace)
{
    const char* names[] = {"flash0", "flash1", "tmp", "fum", "sd0"};
    ASSERT_EQ(volumeTable().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_STREQ(volumeTable()[i].name, names[i]);
    const VolumeTableEntry* flash0 = findVolumeTableEntry("flash0");
    ASSERT_NE(flash0, nullptr);
    EXPECT_EQ(flash0->start, 0x260000u);
    EXPECT_EQ(flash0->start + flash0->size, 0x1000000u);
    EXPECT_EQ(flash0->mountStatus, &flash0MountStatus());
    EXPECT_EQ(findVolumeTableEntry("flash1")->mountStatus, nullptr);
    const VolumeTableEntry* tmp = findVolumeTableEntry("tmp");
    const VolumeTableEntry* fum = findVolumeTableEntry("fum");
    EXPECT_EQ(fum->start + fum->size, tmp->start) << "fum lies directly below tmp";
    EXPECT_EQ(findVolumeTableEntry("flash"), nullptr);
    EXPECT_EQ(findVolumeTableEntry(nullptr), nullptr);
}

TEST_F(VolumeAttach, AFlashVolumeOfUnknownSizeTakesTheRestOfTheChip)
{
    sim::hostCard().nor1.fit(*sim::norPartByName("w25q256"));
    VolumeTableEntry entry = {"big", kVolumeKindFlash, 0x10000, 0x20000, 0, 1, nullptr, nullptr};
    ASSERT_EQ(qspiNorDriverAttach(entry), 0);
    EXPECT_EQ(entry.size, 0x2000000u - 0x20000u);
    ASSERT_NE(entry.driverState, nullptr);
    EXPECT_EQ(entry.driverState->device.controller->chipSelect(), 1u);
    delete entry.driverState;  // a table entry keeps its record for the run; this one is local

    // A base beyond the chip: nothing there to build a volume on.
    VolumeTableEntry beyond = {"beyond", kVolumeKindFlash, 0x10000, 0x2000000, 0,
                               1,        nullptr,          nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(qspiNorDriverAttach(beyond), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No flash chip detected (cs1)!\n");
    delete beyond.driverState;
    sim::hostCard().nor1.fit(*sim::norPartByName("w25q128"));
}

TEST_F(VolumeAttach, OtherKindsNeedNoDriver)
{
    std::uint8_t memory[512];
    struct Case {
        VolumeTableEntry entry;
        int result;
    };
    const Case cases[] = {
        {{"ram", kVolumeKindRam, 0x8000, reinterpret_cast<std::uintptr_t>(memory), 512,
          kNoChipSelect, nullptr, nullptr},
         0},
        {{"ram", kVolumeKindRam, 0x8000, 0, 512, kNoChipSelect, nullptr, nullptr}, -1},
        {{"sd", kVolumeKindSdCard, 0, 0, 0, kNoChipSelect, nullptr, nullptr}, 0},
        {{"odd", 4, 0, 0, 0, kNoChipSelect, nullptr, nullptr}, -1},
        {{"nocs", kVolumeKindFlash, 0x10000, 0, 0x10000, kNoChipSelect, nullptr, nullptr}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.name);
        VolumeTableEntry entry = c.entry;
        EXPECT_EQ(qspiNorDriverAttach(entry), c.result);
        EXPECT_EQ(entry.driverState, nullptr);
    }
}

TEST_F(VolumeAttach, RestrictionNeedsAProbedFlashVolume)
{
    testing::internal::CaptureStdout();
    restrictVolumeWriteAccess("tmp");
    restrictVolumeWriteAccess("nonesuch");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Volume not found while restricting write access\nVolume not found while restricting "
              "write access\n");

    VolumeTableEntry* flash1 = findVolumeTableEntry("flash1");
    ASSERT_EQ(qspiNorDriverAttach(*flash1), 0);
    cal::qspi::FlashDevice& device = flash1->driverState->device;
    const cal::qspi::ChipRecord* chosen = nullptr;
    ASSERT_EQ(cal::qspi::probe_flash_chip(device, &chosen), 0);
    cal::qspi::adoptChipRecord(device, *chosen, false);
    testing::internal::CaptureStdout();
    restrictVolumeWriteAccess("flash1");
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("Restricting write access to volume flash1\n"),
        std::string::npos);
    EXPECT_TRUE(device.writeRestricted);
    // A new attach (the next power-up's volume creation) lifts it again.
    ASSERT_EQ(qspiNorDriverAttach(*flash1), 0);
    EXPECT_FALSE(device.writeRestricted);
}

}  // namespace
