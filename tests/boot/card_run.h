// Whole power-ups of the simulated card for the boot tests: a card directory per test case, files
// put on its volumes with pboot-card, the loader run with pboot-sim, files read back. The test
// program is built with PBOOT_SIM_PROGRAM and PBOOT_CARD_PROGRAM naming the two programs.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot_manifest.h"

namespace card_run {

inline constexpr int kExitHandoff = 0;
inline constexpr int kExitRestart = 10;
inline constexpr int kExitTimeLimit = 13;

// The A32 return "bx lr" as a whole image: the simulator lets it come straight back from its
// entry, as the card would.
inline const boot_test::Bytes kReturningImage{0x1E, 0xFF, 0x2F, 0xE1};

struct Outcome {
    int status = -1;
    std::string output;
};

// A shell command's exit status and its output, standard error included.
inline Outcome command(const std::string& line)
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

class CardRun : public ::testing::Test {
protected:
    explicit CardRun(const char* prefix)
        : m_prefix(prefix)
    {}

    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() /
                (m_prefix + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir / "card");
    }
    void TearDown() override
    {
        if (!HasFailure())
            std::filesystem::remove_all(m_dir);
    }

    void put(const std::string& path, const std::string& bytes)
    {
        const std::filesystem::path host = m_dir / "upload";
        std::ofstream(host, std::ios::binary) << bytes;
        const Outcome run = command(std::string(PBOOT_CARD_PROGRAM) + " put " + card() + " " +
                                    host.string() + " " + path);
        ASSERT_EQ(run.status, 0) << run.output;
    }
    void put(const std::string& path, const boot_test::Bytes& bytes)
    {
        put(path, std::string(bytes.begin(), bytes.end()));
    }

    // The manifest for the components, and their files.
    void install(const std::vector<boot_test::Component>& components)
    {
        put("/flash0/META/Tolmar.mf", boot_test::manifestText(components));
        for (const boot_test::Component& c : components)
            put("/flash0/" + c.name, c.content);
    }

    // The file's content, or "<none>".
    std::string get(const std::string& path)
    {
        const std::filesystem::path host = m_dir / "download";
        std::filesystem::remove(host);
        if (command(std::string(PBOOT_CARD_PROGRAM) + " get " + card() + " " + path + " " +
                    host.string())
                .status != 0)
            return "<none>";
        std::ifstream in(host, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    Outcome powerUp(int seconds = 20)
    {
        return command(std::string(PBOOT_SIM_PROGRAM) + " " + card() + " --time-limit " +
                       std::to_string(seconds));
    }

    std::string card() const { return (m_dir / "card").string(); }

    std::filesystem::path m_dir;

private:
    std::string m_prefix;
};

}  // namespace card_run
