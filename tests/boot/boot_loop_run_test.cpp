// Whole power-ups of the simulated card through the boot loop: each case puts files on flash0
// with pboot-card, runs pboot-sim and reads back what the run left. The library runs in its
// software security mode on these cards, so a plain manifest boots.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot_manifest.h"

namespace {

namespace fs = std::filesystem;
using boot_test::Bytes;
using boot_test::Component;
using boot_test::logicStream;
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

class BootLoopRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("pboot-boot-loop-" + std::to_string(getpid()) + "-" +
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
    void put(const std::string& path, const Bytes& bytes)
    {
        put(path, std::string(bytes.begin(), bytes.end()));
    }

    void install(const std::vector<Component>& components)
    {
        put("/flash0/META/Tolmar.mf", manifestText(components));
        for (const Component& c : components)
            put("/flash0/" + c.name, c.content);
    }

    // The file's content, or "<none>".
    std::string get(const std::string& path)
    {
        const fs::path host = m_dir / "download";
        fs::remove(host);
        if (command(std::string(PBOOT_CARD_PROGRAM) + " get " + card() + " " + path + " " +
                    host.string())
                .status != 0)
            return "<none>";
        std::ifstream in(host, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    Outcome powerUp()
    {
        return command(std::string(PBOOT_SIM_PROGRAM) + " " + card() + " --time-limit 20");
    }

    std::string card() const { return (m_dir / "card").string(); }

    fs::path m_dir;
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

}  // namespace
