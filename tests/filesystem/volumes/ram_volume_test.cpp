// The RAM driver's slots and page transfers.
#include "fs/ram_volume.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

struct alignas(32) Sectors {
    std::array<std::uint8_t, 4 * kRamSectorSize> bytes{};
};

VolumeTableEntry ramEntry(const char* name, void* base, std::uint32_t size)
{
    return {name, kVolumeKindRam, 0x8000,  reinterpret_cast<std::uintptr_t>(base),
            size, kNoChipSelect,  nullptr, nullptr};
}

std::string printedBy(auto&& call)
{
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

TEST(RamVolume, PagesAreCopiedInsideTheVolumeOnly)
{
    static Sectors memory;
    VolumeTableEntry entry = ramEntry("ramA", memory.bytes.data(), 3 * kRamSectorSize + 100);
    ASSERT_EQ(ramVolumeRegister(entry), 0);
    EXPECT_EQ(ramVolumeSectors("ramA"), 3u);

    Sectors out;
    out.bytes.fill(0x5A);
    ASSERT_EQ(write_pages(out.bytes.data(), 1, 2, &entry), 0);
    EXPECT_EQ(memory.bytes[kRamSectorSize - 1], 0);
    EXPECT_EQ(memory.bytes[kRamSectorSize], 0x5A);
    EXPECT_EQ(memory.bytes[3 * kRamSectorSize - 1], 0x5A);
    EXPECT_EQ(memory.bytes[3 * kRamSectorSize], 0);

    Sectors in;
    ASSERT_EQ(read_pages(in.bytes.data(), 0, 3, &entry), 0);
    EXPECT_EQ(in.bytes[0], 0);
    EXPECT_EQ(in.bytes[2 * kRamSectorSize], 0x5A);

    EXPECT_EQ(printedBy([&] { EXPECT_EQ(read_pages(in.bytes.data(), 2, 2, &entry), -1); }),
              "XFS RAM driver - read_pages: page out of bounds!\n");
    EXPECT_EQ(
        printedBy([&] { EXPECT_EQ(write_pages(out.bytes.data(), 0xFFFFFFFF, 2, &entry), -1); }),
        "XFS RAM driver - write_pages: page out of bounds!\n");
    VolumeTableEntry unknown = ramEntry("ramZ", memory.bytes.data(), kRamSectorSize);
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(read_pages(in.bytes.data(), 0, 1, &unknown), -1); }),
              "XFS RAM driver - read_pages: provided volume isn't valid!\n");
    // A misaligned buffer is only reported.
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(read_pages(in.bytes.data() + 1, 0, 1, &entry), 0); }),
              "XFS RAM driver - read_pages: input buffer unaligned!\n");
}

TEST(RamVolume, RegistrationRefusesWhatCannotHoldAVolume)
{
    static Sectors memory;
    struct Case {
        VolumeTableEntry entry;
        const char* message;
    };
    const Case cases[] = {
        {ramEntry(nullptr, memory.bytes.data(), kRamSectorSize),
         "Provided RAM volume isn't valid\n"},
        {ramEntry("ramB", memory.bytes.data(), 0), "Provided RAM volume isn't valid\n"},
        // Less than one sector: nothing a volume could be built on.
        {ramEntry("ramB", memory.bytes.data(), kRamSectorSize - 1),
         "Provided RAM volume isn't valid\n"},
        {ramEntry("a-name-of-17-char", memory.bytes.data(), kRamSectorSize),
         "Name of RAM volume is too long\n"},
        {ramEntry("ramB", nullptr, kRamSectorSize), "No memory was allocated for XFS RAM volume\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(printedBy([&] { EXPECT_EQ(ramVolumeRegister(c.entry), -1); }), c.message);
    }
    EXPECT_EQ(ramVolumeSectors("ramB"), 0u);
}

TEST(RamVolume, FiveSlotsAndAKnownNameReusesItsSlot)
{
    static Sectors memory;
    // The real tmp volume takes one of the slots (the other tests of this program may have
    // taken some too); fill the rest.
    const VolumeTableEntry& tmp = *findVolumeTableEntry("tmp");
    ASSERT_EQ(ramVolumeRegister(tmp), 0);
    const char* names[] = {"s1", "s2", "s3", "s4", "s5"};
    for (const char* name : names) {
        VolumeTableEntry entry = ramEntry(name, memory.bytes.data(), kRamSectorSize);
        static_cast<void>(printedBy([&] { static_cast<void>(ramVolumeRegister(entry)); }));
    }
    VolumeTableEntry extra = ramEntry("s6", memory.bytes.data(), kRamSectorSize);
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(ramVolumeRegister(extra), -1); }),
              "The maximum volumes count servicing by XFS RAM driver has been achieved\n");

    VolumeTableEntry smaller = tmp;
    smaller.size = 2 * kRamSectorSize;
    EXPECT_EQ(ramVolumeRegister(smaller), 0);
    EXPECT_EQ(ramVolumeSectors("tmp"), 2u);
    EXPECT_EQ(ramVolumeRegister(tmp), 0);
    EXPECT_EQ(ramVolumeSectors("tmp"), tmp.size / kRamSectorSize);
}

}  // namespace
