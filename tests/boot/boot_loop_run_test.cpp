// Whole power-ups of the simulated card through the boot loop: each case puts files on flash0
// with pboot-card, runs pboot-sim and reads back what the run left. The library runs in its
// software security mode on these cards, so a plain manifest boots.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "boot_manifest.h"
#include "card_run.h"

namespace {

using boot_test::Bytes;
using boot_test::Component;
using boot_test::logicStream;

constexpr std::uint32_t kImageAt = 0x00100000;

using card_run::kExitHandoff;
using card_run::kExitTimeLimit;
using card_run::Outcome;

class BootLoopRun : public card_run::CardRun {
protected:
    BootLoopRun()
        : CardRun("pboot-boot-loop-")
    {}
};

TEST_F(BootLoopRun, FreshCardBootsTheImageAndCountsDown)
{
    install(
        {{"logic.bit", "bit", 0, logicStream()}, {"app.bin", "bin", kImageAt, Bytes(4096, 0x5A)}});
    Outcome run = powerUp();
    ASSERT_EQ(run.status, kExitHandoff) << run.output;
    EXPECT_NE(run.output.find("PBOOT - Successfully wrote /flash0/bootVersion.lson"),
              std::string::npos);
    EXPECT_NE(run.output.find("FPGA loaded, rc = 0"), std::string::npos);
    EXPECT_NE(run.output.find("PBOOT - Stopping tcpIpStack"), std::string::npos);
    EXPECT_NE(run.output.find("PBOOT - handoff to 0x00100000"), std::string::npos) << run.output;
    EXPECT_EQ(get("/flash0/startup.mon"), "4 0 50665");

    // The boot version file is current now and stays as it is.
    run = powerUp();
    ASSERT_EQ(run.status, kExitHandoff) << run.output;
    EXPECT_EQ(run.output.find("Successfully wrote"), std::string::npos);
    EXPECT_EQ(get("/flash0/startup.mon"), "3 0 38084");
}

TEST_F(BootLoopRun, LastCountBootsOnceAndThenOnlyRecoveryRuns)
{
    install({{"app.bin", "bin", kImageAt, Bytes(256, 0x11)}});
    put("/flash0/startup.mon", "1 0 31148");
    Outcome run = powerUp();
    ASSERT_EQ(run.status, kExitHandoff) << run.output;
    EXPECT_EQ(get("/flash0/startup.mon"), "0 0 3864");

    run = powerUp();
    EXPECT_EQ(run.status, kExitTimeLimit) << run.output;
    EXPECT_EQ(run.output.find("Trying to boot from flash"), std::string::npos)
        << "an exhausted counter goes to recovery mode before any flash load";
}

TEST_F(BootLoopRun, FrozenCounterIsLeftAlone)
{
    install({{"app.bin", "bin", kImageAt, Bytes(256, 0x22)}});
    put("/flash0/startup_cfg.mon", "");
    ASSERT_EQ(powerUp().status, kExitHandoff);
    EXPECT_EQ(get("/flash0/startup.mon"), "<none>");
}

TEST_F(BootLoopRun, EntryAtEightMebibytesIsNotBootedNorCounted)
{
    install({{"app.bin", "bin", 0x800000, Bytes(256, 0x33)}});
    const Outcome run = powerUp();
    EXPECT_EQ(run.status, kExitTimeLimit) << run.output;
    EXPECT_NE(run.output.find("PBOOT - Cannot boot from address 0x800000."), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("handoff to"), std::string::npos);
    EXPECT_EQ(get("/flash0/startup.mon"), "<none>");
}

TEST_F(BootLoopRun, AnImageThatReturnsGetsRecoveryModeOneMoreEntryAndThenARestart)
{
    install({{"app.bin", "bin", kImageAt, card_run::kReturningImage}});
    // Recovery mode gives up on clients after its five minutes of waiting.
    const Outcome run = powerUp(400);
    ASSERT_EQ(run.status, card_run::kExitRestart) << run.output;
    const std::string& out = run.output;
    const std::size_t first = out.find("PBOOT - handoff to 0x00100000");
    // A new controller: the spent one would throw, and the restart would be an unhandled one.
    const std::size_t recovery = out.find("PBOOT - Starting fallback mode...", first);
    const std::size_t served = out.find("select() timed out", recovery);
    const std::size_t second = out.find("PBOOT - handoff to 0x00100000", served);
    const std::size_t refused = out.find("PBOOT - Cannot boot from address 0x100000.", second);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(recovery, std::string::npos) << out;
    EXPECT_NE(served, std::string::npos) << out;
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_NE(refused, std::string::npos) << out;
    EXPECT_EQ(out.find("UNHANDLED"), std::string::npos) << out;
    const std::string handOff = "PBOOT - handoff to";
    EXPECT_EQ(out.find(handOff, second + handOff.size()), std::string::npos) << out;
    // The image was entered after a good load: the count went down once.
    EXPECT_EQ(get("/flash0/startup.mon"), "4 0 50665");
}

}  // namespace
