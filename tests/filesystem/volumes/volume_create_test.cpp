// Creating, formatting, erasing and removing the volumes of the volume table through the whole
// file system: the flash volumes over the translation layer and the chip models, tmp in RAM, and
// the SD slot, which holds no card.
#include "bsp/reg.h"
#include "cal/error_numbers.h"
#include "cal/qspi/volume_table.h"
#include "fs/fs_core.h"
#include "fs/volumes.h"
#include "host_card.h"

#include "card_power.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

std::string printedBy(auto&& call)
{
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

class VolumeCreation : public testing::Test {
protected:
    void SetUp() override
    {
        powerUpCardOnce();
        startFileSystemOnce();
    }
    static int create(const char* name)
    {
        const VolumeNameRecord record{name};
        return XFSCreateFlashVolume(&record);
    }
};

TEST_F(VolumeCreation, ABlankFlash0IsFormattedAndReportedUnformatted)
{
    sim::hostCard().nor0.fit(*sim::norPartByName("w25q128"));
    flash0MountStatus() = {};
    std::string out = printedBy([] { EXPECT_EQ(create("flash0"), 0); });
    EXPECT_TRUE(contains(out, "is unformatted\n")) << out;
    EXPECT_TRUE(contains(out, "Format succeeded\n")) << out;
    EXPECT_EQ(flash0MountStatus().unformatted, 1u);
    EXPECT_EQ(flash0MountStatus().creationFailed, 0u);

    // A committed file survives the volume's removal and a new creation, which finds the
    // volume formatted. (Removal discards what is not committed.)
    FCB* file = fopen_TFS("/flash0/kept", "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fclose_TFS(file), 0);
    FsVolume* volume = FsFindVolume("flash0");
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(volume->request(volume, kFsVolSync), 0);
    ASSERT_EQ(XFSRemoveVolume("/flash0"), 0);
    EXPECT_EQ(FsFindVolume("flash0"), nullptr);
    flash0MountStatus() = {};
    out = printedBy([] { EXPECT_EQ(create("flash0"), 0); });
    EXPECT_TRUE(contains(out, "mount_TFS (flash0) - Successful.\n")) << out;
    EXPECT_EQ(flash0MountStatus().unformatted, 0u);
    EXPECT_EQ(access_TFS("/flash0/kept"), 0);

    // A format starts from scratch.
    const VolumeNameRecord record{"flash0"};
    EXPECT_EQ(XFSFormatFlashVolume(&record), 0);
    EXPECT_EQ(access_TFS("/flash0/kept"), -1);
    ASSERT_EQ(XFSRemoveVolume("flash0"), 0);
}

TEST_F(VolumeCreation, UnknownNamesAndWrongKindsAreRefused)
{
    EXPECT_EQ(printedBy([] { EXPECT_EQ(create("flash9"), -1); }), "");
    const VolumeNameRecord tmp{"tmp"};
    const VolumeNameRecord unknown{"flash9"};
    EXPECT_EQ(XFSEraseFlashVolume(&tmp), kEraseNotFlash);
    EXPECT_EQ(XFSEraseFlashVolume(&unknown), kEraseUnknownVolume);
    EXPECT_EQ(XFSFormatFlashVolume(&unknown), -1);
    errno = 0;
    EXPECT_EQ(XFSRemoveVolume("flash9"), -1);
    EXPECT_EQ(errno, cal::err::kInvalid);
}

TEST_F(VolumeCreation, TheSdSlotIsPreparedAndNeverMountsACard)
{
    sim::SdHostModel& host = sim::hostCard().sdHost;
    bsp::writeReg(sim::SdHostModel::kBase + 0x34, 0x00FF00FF);
    bsp::writeReg(sim::SdHostModel::kBase + 0x2C, 0x0000E407);  // clock on, divider, timeout
    host.raiseStatus(0x00FF000B);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(printedBy([] { EXPECT_EQ(create("sd0"), 0); }), "");
        EXPECT_EQ(host.read(0x34), 0u) << "no status is signalled";
        EXPECT_EQ(host.read(0x30), 0u) << "pending statuses cleared";
        EXPECT_EQ(host.read(0x2C) & 1u, 0u) << "internal clock stopped";
        EXPECT_EQ(host.read(0x2C) & 0xFF00u, 0xE400u) << "the rest of the clock control kept";
    }
    EXPECT_EQ(FsFindVolume("sd0"), nullptr) << "the slot holds no card";
    EXPECT_EQ(access_TFS("/sd0/x"), -1);
}

TEST_F(VolumeCreation, TmpTwiceFindsItAlreadyMounted)
{
    EXPECT_EQ(create("tmp"), 0);
    FCB* file = fopen_TFS("/tmp/scratch", "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fclose_TFS(file), 0);
    errno = 0;
    const std::string out = printedBy([] { EXPECT_NE(create("tmp"), 0); });
    EXPECT_TRUE(contains(out, "was already mounted.\n")) << out;
    EXPECT_EQ(access_TFS("/tmp/scratch"), 0);
    ASSERT_EQ(XFSRemoveVolume("tmp"), 0);
}

TEST_F(VolumeCreation, EraseLeavesFlash1BlankAndAFailedEraseFails)
{
    sim::NorFlash& chip = sim::hostCard().nor1;
    chip.fit(*sim::norPartByName("w25q128"));
    ASSERT_EQ(create("flash1"), 0);
    const VolumeNameRecord flash1{"flash1"};
    EXPECT_EQ(XFSEraseFlashVolume(&flash1), 0);
    EXPECT_TRUE(std::all_of(chip.content().begin() + 0x20000, chip.content().end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(FsFindVolume("flash1"), nullptr) << "the erase removes the volume";

    // A chip that reports the failure of an erase: the volume is not blank, and the call says so.
    chip.fit(*sim::norPartByName("m01-128"));
    findVolumeTableEntry("flash1")->driverState->device.operations = nullptr;
    chip.failNextOperation();
    EXPECT_EQ(XFSEraseFlashVolume(&flash1), kEraseBlockFailed);
}

}  // namespace
