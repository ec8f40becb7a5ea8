// The raw flash devices through their control blocks, over the register-level QSPI controller
// and NOR chip models, inside the kernel (the flash waits sleep).
#include "cal/error_numbers.h"
#include "cal/qspi/raw_flash_device.h"
#include "cal/qspi/volume_table.h"
#include "fs/fs_core.h"
#include "fs/raw_device.h"

#include "card_power.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace cal::qspi;

constexpr std::uint8_t kBlockErase = 0xD8;
constexpr std::uint32_t kBlock = 0x10000;

std::size_t erases(const sim::NorFlash& chip)
{
    return static_cast<std::size_t>(
        std::count(chip.commands().begin(), chip.commands().end(), kBlockErase));
}

// A closed control block outside the array, as the crash path keeps one of its own.
struct Handle {
    Handle() { FsInitTempFCB(&fcb); }
    int open(const char* name, std::uint32_t flags)
    {
        if (DvrsModule(kFsModOpenDevice, &fcb, name) == 0)
            return -1;
        return fcb.request(&fcb, kFsFcbOpen, "", 0u, flags, 0u, 0u);
    }
    int close() { return fcb.request(&fcb, kFsFcbClose); }
    int seek(std::int32_t offset, int whence)
    {
        return fcb.request(&fcb, kFsFcbSeek, offset, whence);
    }
    int tell() { return fcb.request(&fcb, kFsFcbTell); }
    FCB fcb;
};

class RawDevice : public testing::Test {
protected:
    void SetUp() override
    {
        powerUpCardOnce();
        startFileSystemOnce();
        nor0().fit(*sim::norPartByName("w25q128"));
        nor0().clearCommands();
    }
    static sim::NorFlash& nor0() { return sim::hostCard().nor0; }
    static std::uint8_t* cells(std::uint32_t at) { return nor0().cells().data() + at; }
};

TEST_F(RawDevice, AWriteInsideWrittenDataKeepsTheRestOfItsEraseBlock)
{
    for (std::uint32_t i = 0; i < kBlock; ++i)
        *cells(kBlock + i) = static_cast<std::uint8_t>(i * 7 + 1);
    const std::vector<std::uint8_t> before(cells(kBlock), cells(2 * kBlock));
    const std::uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

    Handle h;
    ASSERT_EQ(h.open("bootflash", kOpenReadWrite), 0);
    ASSERT_EQ(h.seek(65540, kSeekSet), 0);
    EXPECT_EQ(h.fcb.write(&h.fcb, data, sizeof data), 10);
    EXPECT_EQ(h.tell(), 65550);
    EXPECT_EQ(erases(nor0()), 0u) << "nothing reaches the chip before the flush";
    ASSERT_EQ(h.close(), 0);

    EXPECT_EQ(erases(nor0()), 1u);
    std::vector<std::uint8_t> expected = before;
    std::copy(std::begin(data), std::end(data), expected.begin() + 4);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), cells(kBlock)));
}

TEST_F(RawDevice, WritesIntoErasedSectorsAreProgrammedWithoutAnErase)
{
    std::fill(cells(0x220000), cells(0x220000 + kBlock), 0xFF);
    *cells(0x220000) = 0x12;  // the block is not blank, but the sectors written are
    std::vector<std::uint8_t> data(1500);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);

    Handle h;
    ASSERT_EQ(h.open("crashflash", kOpenWriteOnly), 0);
    ASSERT_EQ(h.seek(600, kSeekSet), 0);
    EXPECT_EQ(h.fcb.write(&h.fcb, data.data(), static_cast<std::uint32_t>(data.size())), 1500);
    ASSERT_EQ(h.close(), 0);

    EXPECT_EQ(erases(nor0()), 0u);
    EXPECT_EQ(*cells(0x220000), 0x12);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), cells(0x220000 + 600)));

    Handle r;
    ASSERT_EQ(r.open("crashflash", 0), 0);
    std::vector<std::uint8_t> back(1500);
    ASSERT_EQ(r.seek(600, kSeekSet), 0);
    EXPECT_EQ(r.fcb.read(&r.fcb, back.data(), 1500), 1500);
    EXPECT_EQ(back, data);
    EXPECT_EQ(r.fcb.write(&r.fcb, data.data(), 1), -1) << "opened read-only";
    EXPECT_EQ(errno, cal::err::kInvalid);
    EXPECT_EQ(r.close(), 0);
}

TEST_F(RawDevice, TheFileCallsReachADeviceUnderDev)
{
    std::fill(cells(0x220000), cells(0x220000 + 16), 0x3C);
    FCB* device = fopen_TFS("/dev/crashflash", "rb");
    ASSERT_NE(device, nullptr);
    std::uint8_t bytes[16] = {};
    EXPECT_EQ(fread_TFS(bytes, 1, sizeof bytes, device), sizeof bytes);
    EXPECT_TRUE(
        std::all_of(std::begin(bytes), std::end(bytes), [](std::uint8_t b) { return b == 0x3C; }));
    EXPECT_EQ(fopen_TFS("/dev/bootflash", "rb"), nullptr) << "one device at a time";
    EXPECT_EQ(fclose_TFS(device), 0);
    device = fopen_TFS("/dev/bootflash", "rb");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(fclose_TFS(device), 0);
}

TEST_F(RawDevice, OnlyOneDeviceOpensAtATime)
{
    Handle boot;
    ASSERT_EQ(boot.open("bootflash", 0), 0);
    Handle crash;
    errno = 0;
    EXPECT_EQ(DvrsModule(kFsModOpenDevice, &crash.fcb, "crashflash"), 0);
    EXPECT_EQ(errno, cal::err::kBusy);
    EXPECT_EQ(DvrsModule(kFsModOpenDevice, &crash.fcb, "nvram"), 0);
    EXPECT_EQ(DvrsModule(kFsModInit), 0);
    ASSERT_EQ(boot.close(), 0);
    ASSERT_EQ(crash.open("crashflash", 0), 0);
    EXPECT_EQ(crash.close(), 0);
}

TEST_F(RawDevice, SeeksStayInsideTheArea)
{
    Handle h;
    ASSERT_EQ(h.open("crashflash", 0), 0);
    EXPECT_EQ(h.seek(-0x1000, kSeekEnd), 0);
    EXPECT_EQ(h.tell(), 0x3F000);
    struct Case {
        std::int32_t offset;
        int whence;
        int result;
        int position;  // afterwards
    };
    const Case cases[] = {
        {0x40000, kSeekSet, 0, 0x40000}, {0x40001, kSeekSet, -1, 0x40000},
        {-1, kSeekSet, -1, 0x40000},     {-0x40000, kSeekCurrent, 0, 0},
        {-1, kSeekCurrent, -1, 0},       {1, kSeekEnd, -1, 0},
        {-0x40001, kSeekEnd, -1, 0},     {0, 3, -1, 0},
        {-0x40000, kSeekEnd, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.whence);
        errno = 0;
        EXPECT_EQ(h.seek(c.offset, c.whence), c.result);
        if (c.result != 0) {
            EXPECT_EQ(errno, cal::err::kInvalid);
        }
        EXPECT_EQ(h.tell(), c.position);
    }
    // Reading runs up to the end of the area and stops there.
    ASSERT_EQ(h.seek(-4, kSeekEnd), 0);
    std::uint8_t bytes[8];
    EXPECT_EQ(h.fcb.read(&h.fcb, bytes, sizeof bytes), 4);
    EXPECT_EQ(errno, cal::err::kInvalid);
    EXPECT_EQ(h.fcb.request(&h.fcb, 99), -1);
    EXPECT_EQ(h.close(), 0);
}

TEST_F(RawDevice, EraseAllNeedsAWritableDevice)
{
    std::fill(cells(0x21FFFF), cells(0x260000), 0x00);
    Handle ro;
    ASSERT_EQ(ro.open("crashflash", 0), 0);
    EXPECT_EQ(ro.fcb.request(&ro.fcb, kRawEraseAll, 0), -1);
    EXPECT_EQ(errno, cal::err::kInvalid);
    ASSERT_EQ(ro.close(), 0);

    Handle rw;
    ASSERT_EQ(rw.open("crashflash", kOpenReadWrite), 0);
    EXPECT_EQ(rw.fcb.request(&rw.fcb, kRawEraseAll, 1), -1);
    EXPECT_EQ(rw.fcb.request(&rw.fcb, kRawEraseAll, 0), 0);
    ASSERT_EQ(rw.close(), 0);
    EXPECT_EQ(erases(nor0()), 4u);
    EXPECT_TRUE(
        std::all_of(cells(0x220000), cells(0x260000), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(*cells(0x21FFFF), 0x00) << "the boot images below the crash area are not touched";
}

TEST_F(RawDevice, CreateRefusesAMissingDriverAndBadEraseBlocks)
{
    FlashDriverRecord record(0);
    struct Case {
        const OperationTable* operations;
        std::uint32_t eraseBlock;
        int error;  // 0: created
    };
    const Case cases[] = {
        {nullptr, kBlock, cal::err::kNoDevice},         {&kGenericOperations, 0, cal::err::kIo},
        {&kGenericOperations, 256, cal::err::kIo},      {&kGenericOperations, 1000, cal::err::kIo},
        {&kGenericOperations, 0x800000, cal::err::kIo}, {&kGenericOperations, 512, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eraseBlock);
        errno = 0;
        RawFlashDevice* device =
            bootflash_create(0x220000, 0x40000, c.operations, &record.device, c.eraseBlock,
                             std::malloc, std::calloc, std::free);
        EXPECT_EQ(device != nullptr, c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(errno, c.error);
        }
        rawFlashDestroy(device);
    }
}

}  // namespace
