// The flash load as the boot loop calls it, on flash0 of the simulated card with the library in
// its software security mode: a flat binary and a bitstream that goes through the PCAP into the
// logic model, the entry address checks, and the loads that must fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "boot_card.h"
#include "boot_loop.h"
#include "boot_manifest.h"
#include "bsp/reg.h"
#include "cc/syslog/null_logger.h"
#include "image_loader.h"
#include "qorv/files.h"
#include "qorv/ocm.h"
#include "qorv/storage.h"
#include "qorv/system.h"
#include "recovery.h"
#include "sim/run.h"

namespace {

using boot_test::Bytes;
using boot_test::Component;
using boot_test::logicStream;
using boot_test::manifestText;

// One mebibyte, so it lies inside the range that BootEntry below accepts; it serves both as the
// load address in the manifest and as the entry the load must report.
constexpr std::uint32_t kImageAt = 0x00100000;

class FlashLoad : public BootCard {
protected:
    void SetUp() override
    {
        // The fixture is set up again for every test, but the flag is static, so ocm_init runs
        // only for the first test of the process.
        static bool pool = false;
        BootCard::SetUp();
        if (!pool)
            ocm_init(ocm_log_sink);
        pool = true;
        qorv::set_logger(nullptr, pboot::qorv_log, qorv::log_info);
        qorv::set_security_mode(qorv::security_mode_software);
        ASSERT_EQ(qorv::mkdir_for_path(pboot::kFlashManifestPath), 0);
        // The bitstream list belongs to the process, not to the fixture, so it is emptied here;
        // otherwise the count of 1 expected below would include loads of earlier tests.
        sim::stats().bitstreams.clear();
        m_keystore.emplace("null", false);
    }
    void TearDown() override
    {
        // Results are ignored on purpose: a test that installed nothing, or a component without a
        // .vecc file beside it, leaves nothing to remove and must not fail here.
        for (const Component& c : m_components) {
            CalRemove(("/flash0/" + c.name).c_str());
            CalRemove(("/flash0/" + c.name + ".vecc").c_str());
        }
        CalRemove(pboot::kFlashManifestPath);
        // The keystore was built after BootCard::SetUp and goes before BootCard::TearDown, so it
        // exists only while the card does.
        m_keystore.reset();
        BootCard::TearDown();
    }

    void install(std::vector<Component> components)
    {
        // The list is kept for TearDown, which removes files by these names. A second call in one
        // test would replace it and leave the first call's files on flash0.
        m_components = std::move(components);
        const std::string text = manifestText(m_components);
        qorv::writefile(pboot::kFlashManifestPath, text.data(), static_cast<unsigned>(text.size()));
        for (const Component& c : m_components)
            qorv::writefile(("/flash0/" + c.name).c_str(), c.content);
    }

    // Built once the file system runs.
    std::optional<qorv::storage> m_keystore;
    std::vector<Component> m_components;
};

TEST(BootEntry, OnlyAddressesInTheLowEightMebibytesAreBooted)
{
    // The cases sit on both sides of each limit: 0 is refused and 4, the next word, is accepted;
    // 0x7FFFFC is the last word below 8 MiB (0x800000), which is itself refused.
    struct Case {
        std::uintptr_t address;
        bool bootable;
    } cases[] = {{0, false},       {4, true},         {kImageAt, true},
                 {0x7FFFFC, true}, {0x800000, false}, {0x3CFFFFC, false}};
    for (const Case& c : cases)
        EXPECT_EQ(pboot::bootableEntry(reinterpret_cast<const unsigned long*>(c.address)),
                  c.bootable)
            << std::hex << c.address;
}

TEST_F(FlashLoad, LoadsTheImageProgramsTheLogicAndReportsEachComponent)
{
    const Bytes image(4096, 0x5A);
    install({{"logic.bit", "bit", 0, logicStream()}, {"app.bin", "bin", kImageAt, image}});
    // Clears the target first, so that the comparison after the load can only succeed with bytes
    // this load put there.
    std::memset(bsp::physToPtr(kImageAt), 0, image.size());

    unsigned long* entry = nullptr;
    std::vector<unsigned> progress;
    ASSERT_TRUE(pboot::loadImagesFromFlash(
        *m_keystore, entry, [&progress](unsigned count) { progress.push_back(count); }));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(entry), kImageAt);
    EXPECT_EQ(std::memcmp(bsp::physToPtr(kImageAt), image.data(), image.size()), 0);
    // The callback receives a running count, not an index: two components give 1 and then 2.
    EXPECT_EQ(progress, (std::vector<unsigned>{1, 2}));
    EXPECT_TRUE(sim::hostCard().devcfg.configured());
    EXPECT_EQ(sim::stats().bitstreams.size(), 1u);
    EXPECT_TRUE(logged("PBOOT - Trying to boot from flash"));
    EXPECT_TRUE(logged("Load bitstream at "));
    EXPECT_TRUE(logged(" of 32 bytes\r"));
    EXPECT_TRUE(logged("FPGA loaded, rc = 0"));
}

TEST_F(FlashLoad, MissingManifestIsAFailedLoad)
{
    CalRemove(pboot::kFlashManifestPath);
    unsigned long* entry = nullptr;
    EXPECT_FALSE(pboot::loadImagesFromFlash(*m_keystore, entry, {}));
    EXPECT_TRUE(logged("PBOOT - Trying to boot from flash"));
}

TEST_F(FlashLoad, IndicationOfASpentControllerFailsTheLoad)
{
    install({{"app.bin", "bin", kImageAt, Bytes(256, 0x11)}});
    pboot::Recovery recovery(cc::syslog::NullLogger::instance());
    // After cleanup() the object refuses further use and sendBootUpIndication throws. The
    // exception leaves the progress callback inside the load, which must turn it into a log line
    // and a false result instead of letting it reach the boot loop.
    recovery.cleanup();
    unsigned long* entry = nullptr;
    EXPECT_FALSE(pboot::loadImagesFromFlash(
        *m_keystore, entry, [&recovery](unsigned) { recovery.sendBootUpIndication(); }));
    EXPECT_TRUE(logged("PBOOT - Exception occured in qorv::load_manifest\r\n\t(Recovery class is "
                       "invalid state! recreate object after cleanup!)"));
}

}  // namespace
