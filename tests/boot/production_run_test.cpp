// Whole power-ups of the simulated card with a production trigger: marker files put on flash0
// with pboot-card, the netboot pads shorted through card.json, then pboot-sim runs the loader
// and the console tells which mode ran and what it ended in. The boot counter is the normal
// boot's: a production boot never touches it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boot_manifest.h"
#include "card_run.h"

namespace {

namespace fs = std::filesystem;
using boot_test::Bytes;
using boot_test::Component;

constexpr std::uint32_t kImageAt = 0x00100000;

using card_run::kExitHandoff;
using card_run::kExitTimeLimit;
using card_run::Outcome;

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class ProductionRun : public card_run::CardRun {
protected:
    ProductionRun()
        : CardRun("pboot-production-")
    {}

    void installImage() { install({{"app.bin", "bin", kImageAt, Bytes(512, 0x5A)}}); }
    void putMarker(const std::string& name) { put("/flash0/keystore/" + name, ""); }
    void shortNetbootPads()
    {
        std::ofstream(m_dir / "card" / "card.json") << R"({"netboot_pads": true})";
    }
    bool startupMonitorPresent() { return get("/flash0/startup.mon") != "<none>"; }
};

// The flash marker wins over the net marker and the pads, and the link is closed before the jump.
TEST_F(ProductionRun, FlashMarkerBootsFromFlashAheadOfEveryOtherTrigger)
{
    installImage();
    putMarker("flashboot");
    putMarker("netboot");
    shortNetbootPads();
    const Outcome run = powerUp(20);
    ASSERT_EQ(run.status, kExitHandoff) << run.output;
    const std::string& out = run.output;
    const std::size_t activated =
        out.find("PBOOT - Production Test Boot activated by flashboot marker file");
    const std::size_t stopped = out.find("PBOOT - Stopping tcpIpStack", activated);
    const std::size_t handoff = out.find("PBOOT - handoff to 0x00100000", activated);
    ASSERT_NE(activated, std::string::npos) << out;
    EXPECT_NE(stopped, std::string::npos) << out;
    EXPECT_NE(handoff, std::string::npos) << out;
    EXPECT_LT(stopped, handoff) << "the MAC still receives at the jump";
    EXPECT_EQ(out.find("Setting up networking..."), std::string::npos) << out;
    EXPECT_FALSE(startupMonitorPresent()) << "the production boot counted a boot";
}

// An image that returns is entered again, the link opened in between, without loading it again.
TEST_F(ProductionRun, FlashMarkerEntersAReturningImageAgainWithoutReloading)
{
    install({{"app.bin", "bin", kImageAt, card_run::kReturningImage}});
    putMarker("flashboot");
    const Outcome run = powerUp(3);
    EXPECT_EQ(run.status, kExitTimeLimit) << run.output;
    EXPECT_GE(occurrences(run.output, "PBOOT - handoff to 0x00100000"), 3u) << run.output;
    EXPECT_EQ(occurrences(run.output, "Trying to boot from flash"), 1u) << run.output;
    EXPECT_EQ(occurrences(run.output, "Unable to boot from any media"), 0u) << run.output;
    EXPECT_EQ(run.output.find("UNHANDLED"), std::string::npos) << run.output;
}

// Nothing to boot from flash: every pass says so and tries again, none hands off, and the
// watchdog (stopped for the production boot) does not reset the card meanwhile.
TEST_F(ProductionRun, FlashMarkerWithoutImageRetriesWithoutEnd)
{
    putMarker("flashboot");
    const Outcome run = powerUp(45);
    EXPECT_EQ(run.status, kExitTimeLimit) << run.output;
    EXPECT_GE(occurrences(run.output, "PBOOT - Unable to boot from any media! Retrying."), 3u)
        << run.output;
    EXPECT_EQ(run.output.find("handoff to"), std::string::npos) << run.output;
    EXPECT_EQ(occurrences(run.output, "Production Test Boot activated"), 1u)
        << "the card restarted meanwhile";
}

// The network triggers start the network boot and wait for a beacon; the flash image is not
// booted meanwhile. Only the system tests have a boot server that answers.
TEST_F(ProductionRun, NetworkTriggersWaitForTheBootServer)
{
    const struct {
        const char* name;
        bool marker;
        const char* text;
    } cases[] = {{"net marker", true, "netboot marker file"},
                 {"pads", false, "netboot pads shorted"}};
    for (const auto& c : cases) {
        fs::remove_all(m_dir / "card");
        fs::create_directories(m_dir / "card");
        installImage();
        if (c.marker)
            putMarker("netboot");
        else
            shortNetbootPads();
        const Outcome run = powerUp(15);
        EXPECT_EQ(run.status, kExitTimeLimit) << c.name << run.output;
        const std::string& out = run.output;
        EXPECT_NE(out.find(std::string("PBOOT - Production Test Boot activated by ") + c.text),
                  std::string::npos)
            << c.name << out;
        EXPECT_NE(out.find("PBOOT - network initialization done!"), std::string::npos)
            << c.name << out;
        EXPECT_NE(out.find("PBOOT - Starting to listen for bootserver beacon"), std::string::npos)
            << c.name << out;
        EXPECT_EQ(out.find("Finished listening"), std::string::npos) << c.name << out;
        EXPECT_EQ(out.find("handoff to"), std::string::npos) << c.name << out;
    }
}

}  // namespace
