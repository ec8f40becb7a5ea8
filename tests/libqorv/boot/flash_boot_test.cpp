// The flash boot on flash0 of the simulated card: what is loaded where and in which order, the
// repair files kept up to date, damaged files mended and booted, and the boots that must fail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "boot_components.h"
#include "bsp/reg.h"
#include "flash0.h"
#include "qorv/boot.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/hamming.h"
#include "qorv/ocm.h"
#include "qorv/storage.h"
#include "qorv/system.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qorv::hamming::block_bits;
using qorv::hamming::block_size;

// The manifest sits in META while install() writes the component files one level up, in /flash0
// itself, so a boot succeeds only if the loader looks there for the names listed.
constexpr const char* kManifest = "/flash0/META/Tolmar.mf";
// The two load addresses lie 0x00300000 bytes apart, far more than the test binaries need, so
// neither load can overwrite the other.
constexpr std::uint32_t kFirstBinAt = 0x00100000;
constexpr std::uint32_t kSecondBinAt = 0x00400000;

// Returns a copy, so a snapshot taken during a boot stays as it was when later loads write to the
// same memory.
Bytes cardMemory(std::uint32_t address, std::size_t size)
{
    const auto* at = static_cast<const std::uint8_t*>(bsp::physToPtr(address));
    return Bytes(at, at + size);
}

// One manifest entry together with the bytes a test expects for it. The fields are independent: a
// test can set csize or ehash to disagree with the file, and an empty ehash leaves that key out of
// the manifest.
struct Component {
    std::string name;
    std::string type;
    std::uint32_t address;
    Bytes content;  // as loaded
    Bytes file;     // as stored
    std::string ehash;
    std::size_t csize;
    std::string compression = "none";
    std::string encryption = "none";
};

// A component whose file holds its content as it is loaded.
Component plain(const std::string& name, const std::string& type, std::uint32_t address,
                Bytes content)
{
    Bytes file = content;
    const std::string ehash = hashText(file);
    const std::size_t csize = file.size();
    // Hash and size were taken above, before the file is moved from. The two members not listed
    // here keep their default of "none".
    return {name, type, address, std::move(content), std::move(file), ehash, csize};
}

Bytes bytesOf(std::span<const std::uint8_t> data)
{
    return Bytes(data.begin(), data.end());
}

// A component stored compressed, encrypted or both.
Component encoded(const std::string& name, const std::string& type, std::uint32_t address,
                  std::span<const std::uint8_t> content, std::span<const std::uint8_t> file,
                  const char* compression, const char* encryption)
{
    // Starts from the loaded content, then replaces what describes the stored form. The manifest's
    // phash and size thus cover the decoded bytes, its ehash and csize the bytes on flash.
    Component c = plain(name, type, address, bytesOf(content));
    c.file = bytesOf(file);
    c.ehash = hashText(c.file);
    c.csize = c.file.size();
    c.compression = compression;
    c.encryption = encryption;
    return c;
}

// Computes phash and size from the content itself, but copies csize and ehash as the component
// gives them; that is how a test plants a wrong value. Names go in unescaped, so they must not
// hold quotes or backslashes.
std::string manifestText(const std::vector<Component>& components)
{
    std::string json = R"({"version": "boot-test", "enckey": "default:0", "components": [)";
    for (std::size_t i = 0; i < components.size(); ++i) {
        const Component& c = components[i];
        json += std::string(i == 0 ? "" : ",") + R"({"name": ")" + c.name + R"(", "type": ")" +
                c.type + R"(", "compression": ")" + c.compression + R"(", "encryption": ")" +
                c.encryption + R"(", "phash": ")" + hashText(c.content) + R"(", "size": )" +
                std::to_string(c.content.size()) + R"(, "csize": )" + std::to_string(c.csize) +
                R"(, "address": )" + std::to_string(c.address) +
                (c.ehash.empty() ? std::string() : R"(, "ehash": ")" + c.ehash + "\"") + "}";
    }
    return json + "]}";
}

void removeAll(const std::vector<Component>& components)
{
    // Results are ignored on purpose of cleanup: a file or its repair file may not exist, for
    // instance after a boot that failed.
    for (const Component& c : components) {
        CalRemove(("/flash0/" + c.name).c_str());
        CalRemove(("/flash0/" + c.name + ".vecc").c_str());
    }
}

// Runs real boots against the mounted flash0. The usual order in a test is install(), boot(), then
// checks on card memory, the recorded callbacks and the log. The members start afresh for each
// test, but flash, card memory, log and security mode are shared and outlive it, so SetUp,
// TearDown and the tests reset them.
class FlashBoot : public testing::Test {
protected:
    void SetUp() override
    {
        // The keystore's secrets live in the secure pool.
        static bool pool_ready = false;
        mountFlash0Once();
        // The flag is a static local, so it outlives the fixture object and the pool is set up
        // once per process, before the first keystore is made.
        if (!pool_ready)
            ocm_init(ocm_log_sink);
        pool_ready = true;
        // Messages go to keepMessage, where logged() finds them. The level passed is log_detail
        // because some tests count messages of that type.
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        // The manifests built here carry no signature, and the enforced mode refuses those, as the
        // last test shows.
        qorv::set_security_mode(qorv::security_mode_software);
        ASSERT_EQ(qorv::mkdir_for_path(kManifest), 0);
        m_keystore = std::make_unique<qorv::storage>("null", false);
    }
    void TearDown() override
    {
        // Takes the repair files away too; a leftover one would be found by the next test that
        // uses the same component name.
        removeAll(m_components);
        CalRemove(kManifest);
        qorv::set_security_mode(qorv::security_mode_software);
    }

    // Writes the manifest and every component's file.
    void install(std::vector<Component> components)
    {
        // Kept for the checks in the tests and for TearDown. Files of an earlier install() are not
        // removed, so an existing .vecc survives; one test relies on this to get an outdated
        // repair file.
        m_components = std::move(components);
        const std::string text = manifestText(m_components);
        qorv::writefile(kManifest, text.data(), static_cast<unsigned>(text.size()));
        for (const Component& c : m_components)
            qorv::writefile(("/flash0/" + c.name).c_str(), c.file);
        // Drops what was logged so far, so later counts start with the boot.
        delivered().clear();
    }

    bool boot()
    {
        // Clears the records of the previous boot, since several tests boot twice. The log is not
        // cleared here; a test that counts messages of a second boot must do that itself.
        m_entry = nullptr;
        m_bitstreams.clear();
        m_progress.clear();
        return qorv::load_manifest(
            *m_keystore, kManifest, &m_entry,
            [this](unsigned long* address, unsigned long words) {
                // The length arrives in words of four bytes. The bytes are copied for checks made
                // after the load has returned, and the first binary's memory is sampled at this
                // moment to show whether it was loaded before the bitstream.
                m_bitstreams.push_back({Bytes(reinterpret_cast<std::uint8_t*>(address),
                                              reinterpret_cast<std::uint8_t*>(address) + words * 4),
                                        cardMemory(kFirstBinAt, 16)});
                // The hook runs after the recording and before the answer, so it can change the
                // file on flash while the load is still undecided.
                if (m_on_bitstream)
                    m_on_bitstream();
                return m_accept_bitstreams;
            },
            [this](unsigned count) { m_progress.push_back(count); });
    }

    // Counts messages that match, not occurrences within them: one message listing four mended
    // bits counts once.
    static std::size_t logged(qorv::log_msg_type type, const std::string& part)
    {
        return deliveredWith(type, part).size();
    }

    struct Bitstream {
        Bytes words;
        Bytes first_bin_then;  // the first bin's first bytes when the callback ran
    };

    std::unique_ptr<qorv::storage> m_keystore;
    std::vector<Component> m_components;
    void* m_entry = nullptr;
    std::vector<Bitstream> m_bitstreams;
    std::vector<unsigned> m_progress;
    bool m_accept_bitstreams = true;
    std::function<void()> m_on_bitstream;
};

TEST_F(FlashBoot, FlatBinariesLoadFirstThenBitstreamsFromBesideTheMetaDirectory)
{
    // Listed bit, bin, bin; the bitstream is not a whole number of words long.
    const Bytes logic = noise(1001, 1);
    install({plain("logic.bit", "bit", 0, logic),
             plain("first.bin", "bin", kFirstBinAt, noise(9000, 2)),
             plain("second.bin", "bin", kSecondBinAt, noise(300, 3))});
    // Wipes what an earlier test may have loaded here, so the bytes sampled in the callback can
    // match only if this boot wrote them.
    std::memset(bsp::physToPtr(kFirstBinAt), 0, 16);

    ASSERT_TRUE(boot());
    // With two binaries, the entry point is the address of the one listed last.
    EXPECT_EQ(m_entry, reinterpret_cast<void*>(std::uintptr_t{kSecondBinAt}));
    EXPECT_EQ(cardMemory(kFirstBinAt, 9000), m_components[1].content);
    EXPECT_EQ(cardMemory(kSecondBinAt, 300), m_components[2].content);
    EXPECT_EQ(m_progress, (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(logged(qorv::log_detail, "Loaded stream successfully"), 3u);
    ASSERT_EQ(m_bitstreams.size(), 1u);
    // 251 words: the content and the three bytes that round it up.
    ASSERT_EQ(m_bitstreams[0].words.size(), 1004u);
    // Compares the 1001 content bytes only and leaves the value of the three rounding bytes open.
    // The size check before it keeps the comparison within bounds.
    EXPECT_TRUE(std::equal(logic.begin(), logic.end(), m_bitstreams[0].words.begin()));
    EXPECT_EQ(m_bitstreams[0].first_bin_then,
              Bytes(m_components[1].content.begin(), m_components[1].content.begin() + 16));

    // Every loaded component got its repair file, whatever the manifest says of one.
    for (const Component& c : m_components) {
        EXPECT_FALSE(qorv::hamming::file_is_stale("/flash0/" + c.name + ".vecc", c.ehash))
            << c.name;
        EXPECT_EQ(logged(qorv::log_warning, "Generating ECC data for '/flash0/" + c.name + "'"),
                  1u);
    }
    // A second boot finds them current.
    delivered().clear();
    ASSERT_TRUE(boot());
    EXPECT_EQ(logged(qorv::log_warning, "Generating ECC data"), 0u);
}

TEST_F(FlashBoot, CompressedAndEncryptedComponentsLoadTheirPlainContent)
{
    // Covers the combinations: compressed and encrypted, compressed only, encrypted only.
    install({encoded("app.bin", "bin", kFirstBinAt, fixture::boot_plain, fixture::boot_encf_lzma,
                     "lzma", "aes-cbc"),
             encoded("second.bin", "bin", kSecondBinAt, fixture::boot_plain, fixture::boot_lzma,
                     "lzma", "none"),
             encoded("logic.bit", "bit", 0, fixture::logic_plain, fixture::logic_encf, "none",
                     "aes-cbc")});
    // Both binaries decode to the same content, so old memory could pass for a fresh load; zeroing
    // both areas rules that out.
    std::memset(bsp::physToPtr(kFirstBinAt), 0, fixture::boot_plain.size());
    std::memset(bsp::physToPtr(kSecondBinAt), 0, fixture::boot_plain.size());

    ASSERT_TRUE(boot());
    EXPECT_EQ(cardMemory(kFirstBinAt, fixture::boot_plain.size()), bytesOf(fixture::boot_plain));
    EXPECT_EQ(cardMemory(kSecondBinAt, fixture::boot_plain.size()), bytesOf(fixture::boot_plain));
    ASSERT_EQ(m_bitstreams.size(), 1u);
    // Compared whole, unlike in the test before, so the plain content must be a multiple of four
    // bytes long.
    EXPECT_EQ(m_bitstreams[0].words, bytesOf(fixture::logic_plain));
    EXPECT_EQ(logged(qorv::log_warning, "Adding decryptor for app.bin"), 1u);
    // The message concerns encryption alone: second.bin is compressed and still counts as
    // plaintext.
    EXPECT_EQ(logged(qorv::log_warning, "Plaintext image second.bin"), 1u);
    // The repair files cover the files as stored.
    for (const Component& c : m_components)
        EXPECT_FALSE(qorv::hamming::file_is_stale("/flash0/" + c.name + ".vecc", c.ehash));
}

TEST_F(FlashBoot, ARepairFileOfAnOlderFileIsReplacedAfterTheLoad)
{
    const Bytes older = noise(5000, 7);
    qorv::writefile("/flash0/app.bin", older);
    // Leaves a repair file made for the older bytes. The new file has the same size of 5000 bytes,
    // so only the hash tells the two apart.
    ASSERT_TRUE(qorv::hamming::generate_for_file("/flash0/app.bin", 5000, hashText(older)));
    install({plain("app.bin", "bin", kFirstBinAt, noise(5000, 8))});
    // Checks the starting point: were the repair file already current, the checks after the boot
    // would prove nothing.
    ASSERT_TRUE(qorv::hamming::file_is_stale("/flash0/app.bin.vecc", m_components[0].ehash));

    ASSERT_TRUE(boot());
    EXPECT_FALSE(qorv::hamming::file_is_stale("/flash0/app.bin.vecc", m_components[0].ehash));
    EXPECT_EQ(logged(qorv::log_warning, "Generating ECC data for '/flash0/app.bin'"), 1u);
}

TEST_F(FlashBoot, OneFlipPerBlockIsMendedOnFlashAndBoots)
{
    // Three full blocks and one of 500 bytes, so mending a short last block is covered too.
    const Bytes good = noise(3 * block_size + 500, 4);
    install(
        {plain("app.bin", "bin", kFirstBinAt, good), plain("logic.bit", "bit", 0, noise(64, 5))});
    ASSERT_TRUE(boot());  // writes the repair files
    Bytes damaged = good;
    // Flips one bit in each block, at a different place each time. In block 3 the offset is 8 *
    // 291 + 3 = 2331 bits, which is byte 291 and so still inside the 500 bytes of the last block.
    for (unsigned block = 0; block < 4; ++block)
        damaged = withBit(damaged, block * block_bits + 8 * (block * 97) + block);
    qorv::writefile("/flash0/app.bin", damaged);
    delivered().clear();

    ASSERT_TRUE(boot());
    EXPECT_EQ(qorv::readfile("/flash0/app.bin"), good);
    EXPECT_EQ(cardMemory(kFirstBinAt, good.size()), good);
    EXPECT_EQ(m_entry, reinterpret_cast<void*>(std::uintptr_t{kFirstBinAt}));
    // The load that failed before the repair adds no step: two components, two counts.
    EXPECT_EQ(m_progress, (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(logged(qorv::log_warning, "hash mismatch on 'app.bin'"), 1u);
    EXPECT_EQ(logged(qorv::log_warning, "'/flash0/app.bin' appears to be corrupted"), 1u);
    // All four mended bits are reported in a single message, so the loop below searches that one
    // text for each position.
    const std::vector<std::string> accounts = deliveredWith(qorv::log_info, "Data error at ");
    ASSERT_EQ(accounts.size(), 1u);
    for (unsigned block = 0; block < 4; ++block) {
        const unsigned bit = block * block_bits + 8 * (block * 97) + block;
        EXPECT_NE(accounts[0].find("Data error at " + std::to_string(bit) + ", fixed\n"),
                  std::string::npos)
            << accounts[0];
    }
}

TEST_F(FlashBoot, TwoFlipsInOneBlockEndTheBootWithoutARetry)
{
    const Bytes good = noise(2 * block_size, 6);
    install({plain("app.bin", "bin", kFirstBinAt, good)});
    ASSERT_TRUE(boot());
    // Both flips fall in the second block, which the log calls block 1 as it counts from zero.
    const Bytes damaged = withBit(withBit(good, block_bits + 5), block_bits + 6000);
    qorv::writefile("/flash0/app.bin", damaged);
    delivered().clear();

    EXPECT_FALSE(boot());
    // A failed repair must leave the file as it was, not half mended.
    EXPECT_EQ(qorv::readfile("/flash0/app.bin"), damaged);
    EXPECT_EQ(logged(qorv::log_warning, "Unrecoverable error at block 1, cannot fix\n"), 1u);
    EXPECT_EQ(logged(qorv::log_warning, "starting to load"), 1u);
    EXPECT_TRUE(m_progress.empty());
}

TEST_F(FlashBoot, ARefusedBitstreamFailsTheBootAndIntactFilesAreNotRetried)
{
    install({plain("app.bin", "bin", kFirstBinAt, noise(100, 1)),
             plain("logic.bit", "bit", 0, noise(400, 2))});
    ASSERT_TRUE(boot());  // writes the repair files
    m_accept_bitstreams = false;
    delivered().clear();

    EXPECT_FALSE(boot());
    EXPECT_EQ(m_bitstreams.size(), 1u);
    // The binary was loaded and counted before the refusal; the refused bitstream is not counted.
    EXPECT_EQ(m_progress, (std::vector<unsigned>{1}));
    EXPECT_EQ(logged(qorv::log_warning, "Bitstream ready callback reported error, fail boot"), 1u);
    EXPECT_EQ(logged(qorv::log_detail, "Loaded stream successfully"), 1u);  // the binary only
    EXPECT_EQ(logged(qorv::log_warning, "There was nothing to fix, return failure"), 1u);
}

TEST_F(FlashBoot, AComponentIsLoadedThreeTimesAtMost)
{
    const Bytes logic = noise(5000, 4);
    install({plain("logic.bit", "bit", 0, logic)});
    ASSERT_TRUE(boot());  // writes the repair file
    // Each refusal comes with a flip that the repair can mend, so every repair succeeds.
    m_accept_bitstreams = false;
    // Set only after the first boot, so the repair file was made from the intact bitstream. The
    // lambda refers to the local logic and must not run after the test body ends.
    m_on_bitstream = [&] { qorv::writefile("/flash0/logic.bit", withBit(logic, 77)); };
    delivered().clear();

    EXPECT_FALSE(boot());
    EXPECT_EQ(m_bitstreams.size(), 3u);
    EXPECT_EQ(logged(qorv::log_detail, "Fixed successfully"), 3u);
    // One more than the three loads seen by the callback: the failure is also logged once when no
    // further try is made.
    EXPECT_EQ(logged(qorv::log_error, "Loading '/flash0/logic.bit' failed"), 4u);
    // The third refusal is followed by a repair as well, so the file ends up intact although the
    // boot fails.
    EXPECT_EQ(qorv::readfile("/flash0/logic.bit"), logic);
}

TEST_F(FlashBoot, BootsThatMustFail)
{
    const Bytes content = noise(700, 9);
    Component wrong_size = plain("app.bin", "bin", kFirstBinAt, content);
    wrong_size.csize = 512;
    // The hash matches the first 512 bytes, so a loader that read just csize bytes would accept
    // them; the size of the file has to give it away.
    wrong_size.ehash = hashText(Bytes(content.begin(), content.begin() + 512));
    Component no_hash = plain("app.bin", "bin", kFirstBinAt, content);
    no_hash.ehash.clear();
    // The file holds 100 bytes more than is loaded, and the hash covers the loaded part only:
    // the bytes left unread must still reach the hash.
    Component trailing =
        plain("app.bin", "bin", kFirstBinAt, Bytes(content.begin(), content.begin() + 600));
    trailing.file = content;
    // Matches the stored 700 bytes, so the file passes the size check and the load gets as far as
    // the surplus.
    trailing.csize = content.size();
    // Ranges the loader may not write: past the end of the load window, and no address at all.
    const Component beyond = plain("app.bin", "bin", 0x03CFFF00, content);
    const Component no_address = plain("app.bin", "bin", 0, content);

    // The expected log line ties each failure to its cause, so a boot that fails for some other
    // reason does not pass.
    struct Case {
        const char* what;
        Component component;
        bool file_present;
        std::string line;
    };
    const Case cases[] = {
        {"missing file", plain("app.bin", "bin", kFirstBinAt, content), false,
         "'/flash0/app.bin' does not exist"},
        {"wrong size", wrong_size, true, "Wrong filesize 700, should be 512"},
        {"no ehash", no_hash, true, "hash mismatch on 'app.bin'"},
        {"bytes after the loaded part", trailing, true, "Stream holds more than 600 bytes"},
        {"beyond the load window", beyond, true,
         "Cannot load 700 bytes to 0x3cfff00, not free for loading"},
        {"no load address", no_address, true, "Cannot load 700 bytes to 0x0, not free for loading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        install({c.component});
        // install() writes every listed file, so the missing one is removed afterwards and stays
        // in the manifest.
        if (!c.file_present)
            CalRemove("/flash0/app.bin");
        // Fills the 0x100 bytes up to 0x03D00000 with a pattern, so even a partial write by the
        // refused load would show.
        std::memset(bsp::physToPtr(0x03CFFF00), 0x5a, 0x100);
        delivered().clear();
        EXPECT_FALSE(boot());
        EXPECT_EQ(logged(qorv::log_warning, c.line), 1u);
        EXPECT_EQ(cardMemory(0x03CFFF00, 0x100), Bytes(0x100, 0x5a));
        EXPECT_FALSE(qorv::file_exists("/flash0/app.bin.vecc"));
        EXPECT_TRUE(m_progress.empty());
        // Each case with a file present ends in the corruption message, whatever the cause; the
        // missing file does not.
        EXPECT_EQ(logged(qorv::log_warning, "appears to be corrupted"), c.file_present ? 1u : 0u);
        // The next install() replaces m_components, so each case cleans up here instead of waiting
        // for TearDown.
        removeAll(m_components);
    }
}

TEST_F(FlashBoot, TheEnforcedModeBootsNoUnsignedManifest)
{
    install({plain("app.bin", "bin", kFirstBinAt, noise(100, 3))});
    // Switched after SetUp chose the software mode; TearDown switches back, so later tests can
    // boot unsigned manifests again.
    qorv::set_security_mode(qorv::security_mode_enforced);
    EXPECT_FALSE(boot());
    EXPECT_EQ(logged(qorv::log_warning, "Cannot verify manifest"), 1u);
    // The refusal comes before any component is touched.
    EXPECT_EQ(logged(qorv::log_warning, "starting to load"), 0u);
}

}  // namespace
