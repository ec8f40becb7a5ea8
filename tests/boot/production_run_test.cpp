// Whole power-ups of the simulated card with a production trigger: marker files put on flash0
// with pboot-card, the netboot pads shorted through card.json, then pboot-sim runs the loader
// and the console tells which mode ran and what it ended in. The boot counter is the normal
// boot's: a production boot never touches it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boot_manifest.h"

namespace {

namespace fs = std::filesystem;
using boot_test::Bytes;
using boot_test::Component;
using boot_test::manifestText;

constexpr int kExitHandoff = 0;
constexpr int kExitTimeLimit = 13;
constexpr std::uint32_t kImageAt = 0x00100000;

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome command(const std::string& line)
{
    Outcome run;
    std::FILE* pipe = ::popen((line + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.output.append(buffer, got);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class ProductionRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("pboot-production-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "card");
    }
    void TearDown() override
    {
        if (!HasFailure())
            fs::remove_all(m_dir);
    }

    void put(const std::string& path, const std::string& bytes)
    {
        const fs::path host = m_dir / "upload";
        std::ofstream(host, std::ios::binary) << bytes;
        const Outcome run = command(std::string(PBOOT_CARD_PROGRAM) + " put " + card() + " " +
                                    host.string() + " " + path);
        ASSERT_EQ(run.status, 0) << run.output;
    }

    void installImage()
    {
        const std::vector<Component> components = {{"app.bin", "bin", kImageAt, Bytes(512, 0x5A)}};
        put("/flash0/META/Tolmar.mf", manifestText(components));
        for (const Component& c : components)
            put("/flash0/" + c.name, std::string(c.content.begin(), c.content.end()));
    }
    void putMarker(const std::string& name) { put("/flash0/keystore/" + name, ""); }
    void shortNetbootPads()
    {
        std::ofstream(m_dir / "card" / "card.json") << R"({"netboot_pads": true})";
    }
    bool startupMonitorPresent()
    {
        return command(std::string(PBOOT_CARD_PROGRAM) + " get " + card() +
                       " /flash0/startup.mon " + (m_dir / "download").string())
                   .status == 0;
    }

    Outcome powerUp(int seconds)
    {
        return command(std::string(PBOOT_SIM_PROGRAM) + " " + card() + " --time-limit " +
                       std::to_string(seconds));
    }

    std::string card() const { return (m_dir / "card").string(); }

    fs::path m_dir;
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
