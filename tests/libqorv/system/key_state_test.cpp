// The key state block that the previous stage hands over, the secrets and ids derived from it,
// mode changes and what they erase, and the four attempts at the system keystore. The expected
// digests and derivations were computed with Python's hashlib.
#include <gtest/gtest.h>

#include <bsp/reg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "cal/cal_file.h"
#include "flash0.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/ocm.h"
#include "qorv/system.h"
#include "qorv/text.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Two digits are read per step, so "630d" gives the bytes 0x63 and 0x0d. The test i + 1 < size
// leaves out a single digit at the end, and an empty text gives no bytes. A pair that does not
// start with a hex digit makes std::stoul throw.
Bytes unhex(const std::string& hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// master = 00..1f, pre-master = 40..5f, each followed by its SHA-256.
const Bytes kMasterDigest =
    unhex("630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd");
const Bytes kPremasterDigest =
    unhex("ca2a4fe727faaecf16ecd130a86e0885c5540c05375340445071c0657555fd42");
// These are the first eight bytes of kPremasterDigest written as sixteen hex digits, so the two
// constants must change together.
constexpr const char* kSystemId = "ca2a4fe727faaecf";
// Both derivations below use this one label, so their results differ only through the secret they
// start from.
const std::string kLabel = "keystore enc: swkeys.kdb";
const Bytes kLabelFromMaster =
    unhex("4b309d851f29ee39c1ab6f2fb05576925c316a6c0b9f12ac8c528c07ca8af551");
const Bytes kLabelFromPremaster =
    unhex("a4cd966786bc0d09163312d6b7f5a593b79130524f5d764921e9b6e1885916c3");

// The layout is master at 0 to 31, its digest at 32 to 63, pre-master at 64 to 95 and its digest
// at 96 to 127. For i = 5 the loop writes 0x05 at offset 5 and 0x45 at offset 69. The braces zero
// whatever the block holds beyond that, so comparing whole blocks is well defined.
std::array<unsigned char, ocm_key_state_size> handOverBlock()
{
    std::array<unsigned char, ocm_key_state_size> block{};
    for (unsigned i = 0; i < 32; ++i) {
        block[i] = static_cast<unsigned char>(i);
        block[64 + i] = static_cast<unsigned char>(0x40 + i);
    }
    std::copy(kMasterDigest.begin(), kMasterDigest.end(), block.begin() + 32);
    std::copy(kPremasterDigest.begin(), kPremasterDigest.end(), block.begin() + 96);
    return block;
}

// The buffer gets its full length before the call, because derive_new_key writes through the bare
// pointer. The label goes in as pointer and size, without its terminating null.
Bytes derive(bool master, const std::string& label, unsigned iterations, unsigned length)
{
    Bytes out(length);
    qorv::derive_new_key(master,
                         {reinterpret_cast<const unsigned char*>(label.data()), label.size()},
                         iterations, length, out.data());
    return out;
}

std::vector<std::string> texts()
{
    std::vector<std::string> all;
    for (const Delivered& message : delivered())
        all.push_back(message.text);
    return all;
}

// This finds a part of any message delivered since the last clear, so a test that wants to know
// about one step must clear first.
bool logged(const std::string& part)
{
    const std::vector<std::string> all = texts();
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// Messages are counted, not occurrences: a message that holds the part twice still counts once.
unsigned countLogged(const std::string& part)
{
    const std::vector<std::string> all = texts();
    return static_cast<unsigned>(std::count_if(all.begin(), all.end(), [&](const std::string& t) {
        return t.find(part) != std::string::npos;
    }));
}

// The pool adopts the hand-over block once per program, as the library's start-up does.
class KeyState : public testing::Test {
protected:
    // The block has to lie at ocm_base before ocm_init runs, since that call takes it over. Later
    // tests work on the adopted block through ocm_key_state_block().
    static void SetUpTestSuite()
    {
        mountFlash0Once();
        const auto block = handOverBlock();
        std::memcpy(bsp::physToPtr(ocm_base), block.data(), block.size());
        ocm_init(ocm_log_sink);
    }

    // Only the messages start afresh for each test. The key state, the security mode and the
    // keystore belong to the program and carry over from one test to the next.
    void SetUp() override
    {
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        delivered().clear();
    }

    // This writes to the adopted block, not to ocm_base. Tests that damage or erase the block call
    // it again at their end, so that the next one finds both secrets whole.
    static void restoreBlock()
    {
        const auto block = handOverBlock();
        std::memcpy(ocm_key_state_block(), block.data(), block.size());
    }
};

TEST_F(KeyState, HandedOverSecretsArePresentAndNameTheSystem)
{
    restoreBlock();
    EXPECT_TRUE(qorv::has_master_key());
    EXPECT_TRUE(qorv::has_premaster_key());
    EXPECT_TRUE(logged("has_master_key true"));
    qorv::generate_system_id();
    EXPECT_STREQ(qorv::system_id(), kSystemId);
    EXPECT_EQ(std::string(qorv::drive_name()), std::string("drive-") + kSystemId);
    EXPECT_TRUE(logged(std::string("System id: ") + kSystemId));
}

TEST_F(KeyState, ASecretCountsOnlyWhileItMatchesItsDigest)
{
    struct Case {
        unsigned offset;
        bool master;
        bool premaster;
    };
    // One bit is flipped in each of the four fields: offset 5 lies in the master, 40 in its
    // digest, 70 in the pre-master and 127 is the last byte of its digest. Damage to either half
    // of a pair must hide that secret and leave the other one present.
    for (const Case& c : {Case{5, false, true}, Case{40, false, true}, Case{70, true, false},
                          Case{127, true, false}}) {
        restoreBlock();
        ocm_key_state_block()[c.offset] ^= 0x01;
        EXPECT_EQ(qorv::has_master_key(), c.master) << c.offset;
        EXPECT_EQ(qorv::has_premaster_key(), c.premaster) << c.offset;
    }
    restoreBlock();
}

TEST_F(KeyState, KeysAreDerivedFromTheChosenSecret)
{
    restoreBlock();
    EXPECT_EQ(derive(true, kLabel, 100, 32), kLabelFromMaster);
    EXPECT_EQ(derive(false, kLabel, 100, 32), kLabelFromPremaster);
    EXPECT_EQ(derive(true, "x", 1, 20), unhex("94b56404309e352f691a5bda81284936ab06ecbc"));
}

TEST_F(KeyState, AZeroDigestGivesTheZeroSystemId)
{
    // Only bytes 96 to 103 are cleared, the part of the digest that the id is made from. The other
    // 24 digest bytes and the secret stay as they were.
    std::memset(ocm_key_state_block() + 96, 0, 8);
    qorv::generate_system_id();
    EXPECT_STREQ(qorv::system_id(), "zero");
    EXPECT_STREQ(qorv::drive_name(), "drive-zero");
    restoreBlock();
}

TEST_F(KeyState, HandOffPutsTheBlockAtTheStartOfOnChipMemory)
{
    restoreBlock();
    // The fill makes sure that a match below comes from the hand-off and not from what
    // SetUpTestSuite once copied here. It also relies on the adopted block lying elsewhere, or the
    // source would be overwritten too.
    std::memset(bsp::physToPtr(ocm_base), 0xEE, ocm_key_state_size);
    qorv::handoff_key_state();
    const auto expected = handOverBlock();
    EXPECT_EQ(std::memcmp(bsp::physToPtr(ocm_base), expected.data(), expected.size()), 0);
}

// One walk through the modes: the keystore file follows the mode, and only leaving enforced
// mode erases the secrets.
TEST_F(KeyState, ModeChangesPickTheKeystoreAndLeavingEnforcedErasesTheSecrets)
{
    restoreBlock();
    // This holds only while no earlier test in the program has set a mode, so the order of the
    // tests matters here.
    EXPECT_EQ(qorv::security_mode(), qorv::security_mode_hardware);  // before init_system
    EXPECT_STREQ(qorv::syskeystore_name(), "/flash0/keystore/hwkeys.kdb");

    qorv::set_security_mode(qorv::security_mode_hardware);  // no change
    EXPECT_EQ(countLogged("set_security_mode: hardware"), 1u);
    // The part "grading" occurs in both "Upgrading" and "Downgrading", so one check rules out
    // either warning.
    EXPECT_FALSE(logged("grading"));

    qorv::set_security_mode(qorv::security_mode_software);
    EXPECT_EQ(deliveredWith(qorv::log_warning,
                            "Downgrading security mode to software from current hardware")
                  .size(),
              1u);
    EXPECT_STREQ(qorv::syskeystore_name(), "/flash0/keystore/swkeys.kdb");
    EXPECT_TRUE(qorv::has_master_key());

    // Going up from software keeps both secrets. The step also sets up the next one, which has to
    // start from enforced mode.
    qorv::set_security_mode(qorv::security_mode_enforced);
    EXPECT_EQ(deliveredWith(qorv::log_warning,
                            "Upgrading security mode to enforced from current software")
                  .size(),
              1u);
    EXPECT_STREQ(qorv::syskeystore_name(), "/flash0/keystore/hwkeys.kdb");
    EXPECT_TRUE(qorv::has_master_key());
    EXPECT_FALSE(logged("Clear master secret from memory"));

    qorv::set_security_mode(qorv::security_mode_software);
    EXPECT_TRUE(logged("Clear master secret from memory"));
    EXPECT_TRUE(logged("erase_master_key"));
    EXPECT_FALSE(qorv::has_master_key());
    EXPECT_FALSE(qorv::has_premaster_key());
    // The digests must go as well as the secrets, so the check runs over the whole block.
    const unsigned char* block = ocm_key_state_block();
    EXPECT_TRUE(
        std::all_of(block, block + ocm_key_state_size, [](unsigned char b) { return b == 0; }));
    EXPECT_STREQ(qorv::syskeystore_name(), "/flash0/keystore/swkeys.kdb");

    EXPECT_STREQ(qorv::security_mode_name(7), "<unknown>");
    EXPECT_STREQ(qorv::system_type_name(2), "labeling");
    EXPECT_STREQ(qorv::system_type_name(9), "<unknown>");
    // The secrets come back for the tests that follow, but the mode stays software.
    restoreBlock();
}

// The keystore tests run last and in this order: a program opens its system keystore once.
TEST_F(KeyState, NoKeystoreBeforeItIsOpened)
{
    EXPECT_FALSE(qorv::is_initialized());
    EXPECT_THROW(qorv::syskeystore(), qorv::error);
    EXPECT_TRUE(logged("Cannot use syskeystore yet!"));
}

// A software keystore that cannot be opened at all fails the start after four attempts.
TEST_F(KeyState, FourFailedAttemptsInSoftwareModeThrow)
{
    qorv::set_security_mode(qorv::security_mode_software);
    // The directory may be there already, so the result is dropped. The next call must succeed, as
    // the test rests on it.
    static_cast<void>(CalMkdir("/flash0/keystore", 0777));
    ASSERT_EQ(CalMkdir("/flash0/keystore/swkeys.kdb", 0777), 0);  // a directory is no keystore file
    delivered().clear();
    try {
        qorv::init_syskeystore(false);
        // This records the failure without leaving the test, so the directory is still removed at
        // the end.
        ADD_FAILURE() << "the keystore opened";
    } catch (const qorv::error& e) {
        EXPECT_NE(std::string(e.what()).find(
                      "Failed to initialize syskeystore '/flash0/keystore/swkeys.kdb'"),
                  std::string::npos);
    }
    // Every attempt logs one opening line and one error, which is why both counts are four.
    EXPECT_EQ(countLogged("Error opening '/flash0/keystore/swkeys.kdb'"), 4u);
    EXPECT_EQ(countLogged("Init syskeystore in"), 4u);
    EXPECT_FALSE(qorv::is_initialized());
    // The next test writes a file under this very name, which a directory left here would prevent.
    static_cast<void>(CalRmdirRecursive("/flash0/keystore/swkeys.kdb"));
}

// A hardware keystore that does not open falls to the soft one; a damaged soft one is deleted
// and made afresh.
TEST_F(KeyState, DamagedKeystoresDowngradeThenStartAfresh)
{
    const std::vector<std::uint8_t> garbage(200, 0x5A);
    qorv::writefile("/flash0/keystore/hwkeys.kdb", garbage);
    qorv::writefile("/flash0/keystore/swkeys.kdb", garbage);
    qorv::set_security_mode(qorv::security_mode_hardware);
    // The messages of the mode change are dropped, so the counts below belong to init_syskeystore
    // alone.
    delivered().clear();

    qorv::init_syskeystore(false);

    // Three attempts are used: the first fails on hwkeys.kdb and lowers the mode, the second fails
    // on the damaged swkeys.kdb, and the third opens a new file of that name. That gives one error
    // for each file but two opening lines for the soft one.
    EXPECT_EQ(countLogged("Error opening '/flash0/keystore/hwkeys.kdb'"), 1u);
    EXPECT_EQ(countLogged("Downgrading to soft keys"), 1u);
    EXPECT_EQ(countLogged("Error opening '/flash0/keystore/swkeys.kdb'"), 1u);
    EXPECT_EQ(countLogged("Init syskeystore in '/flash0/keystore/swkeys.kdb'"), 2u);
    EXPECT_EQ(qorv::security_mode(), qorv::security_mode_software);
    EXPECT_TRUE(qorv::is_initialized());
    EXPECT_NE(qorv::syskeystore(), nullptr);
    EXPECT_NE(qorv::readfile("/flash0/keystore/swkeys.kdb"), garbage);
    EXPECT_EQ(qorv::readfile("/flash0/keystore/hwkeys.kdb"),
              garbage);  // kept for a chip that may return
}

}  // namespace
