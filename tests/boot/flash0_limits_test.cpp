// flash0 at its limits, on the simulator only: an upload that fills the volume (minutes of QEMU's
// time for nothing the simulator does not show), and a volume damaged on the chip itself.
#include <gtest/gtest.h>

#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "cal/qspi/volume_table.h"
#include "flash_session.h"
#include "fs/volumes.h"
#include "host_card.h"
#include "info_files_generated.h"
#include "session_card.h"

namespace {

class Flash0Limits : public SessionCard {};

TEST_F(Flash0Limits, AWriteThatFillsTheVolumeFailsAndClosesTheFile)
{
    control_eeprom::eraseLocator();
    flash0MountStatus() = {};
    pboot::FlashSession s(flash0MountStatus());
    const int handle = s.open("/update/files/pkg/huge.bin", pboot::FlashSession::kModeWrite);
    ASSERT_GT(handle, 0);
    const std::vector<unsigned char> chunk(256 * 1024, 0x5A);
    int result = 0;
    std::uint32_t offset = 0;
    // flash0 holds less than 14 MiB: the loop ends long before this bound.
    for (int i = 0; i < 64 && (result = s.write(handle, chunk.data(), chunk.size(), offset)) > 0;
         ++i)
        offset += static_cast<std::uint32_t>(result);
    EXPECT_EQ(result, pboot::kStatusFlashFailed);
    EXPECT_GT(offset, 0u);
    EXPECT_EQ(s.close(handle), pboot::kStatusNoHandle) << "the failed write closed the file";

    const int status = s.open("/update/status", 0);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(s.size(status)));
    ASSERT_EQ(s.read(status, bytes.data(), static_cast<unsigned>(bytes.size()), 0),
              static_cast<int>(bytes.size()));
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    ASSERT_TRUE(verifier.VerifyBuffer<pboot::info::UpdateStatus>(nullptr));
    EXPECT_EQ(flatbuffers::GetRoot<pboot::info::UpdateStatus>(bytes.data())->state(), 3);
    EXPECT_EQ(CalRemove("/flash0/huge.bin"), 0) << "the partly written file stays";
}

// A volume image damaged on the chip: start-up cannot build flash0, and the first upload
// builds it anew.
TEST_F(Flash0Limits, ADamagedVolumeIsRebuiltByTheFirstUpload)
{
    constexpr std::size_t kFlash0Start = 0x260000;
    constexpr std::size_t kEraseBlock = 0x10000;
    control_eeprom::eraseLocator();
    ASSERT_EQ(XFSRemoveVolume("flash0"), 0);
    auto& cells = sim::hostCard().nor0.cells();
    std::uint32_t seed = 7;
    for (std::size_t at = kFlash0Start + 3 * kEraseBlock; at < kFlash0Start + 4 * kEraseBlock;
         ++at) {
        seed = seed * 1103515245u + 12345u;
        cells[at] = static_cast<std::uint8_t>(seed >> 23);
    }
    flash0MountStatus() = {};
    const VolumeNameRecord record{"flash0"};
    ASSERT_NE(XFSCreateFlashVolume(&record), 0);
    ASSERT_EQ(flash0MountStatus().creationFailed, 1u);

    pboot::FlashSession s(flash0MountStatus());
    const int handle = s.open("/update/files/pkg/app.bin", pboot::FlashSession::kModeWrite);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(s.write(handle, "new", 3, 0), 3);
    ASSERT_EQ(s.close(handle), 0);
    EXPECT_EQ(readFile("/flash0/app.bin"), "new");
    EXPECT_EQ(flash0MountStatus().creationFailed, 0u);
}

}  // namespace
