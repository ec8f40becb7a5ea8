// Keystores on flash0 and their backups on flash1: the index and its questions, symmetric keys,
// damaged and duplicate items, the default root, backup and restore, and what reaches the log.
#include <gtest/gtest.h>

#include <flatbuffers/flatbuffers.h>

#include "policy_generated.h"
#include "qorv/certificate.h"
#include "qorv/crypto.h"
#include "qorv/error.h"
#include "qorv/pkey.h"
#include "qorv/policy.h"
#include "qorv/sec_file.h"
#include "qorv/storage.h"
#include "qorv/system.h"
#include "store_card.h"

namespace {

// Most tests build a keystore file with writeKeystore, open it as a qorv::storage and compare its
// answers with certificates and a key read from the host; others start from the in-memory "null"
// keystore or let the store write its own file. The fixture mounts the volumes, installs the
// logger that keeps messages and empties the message list, so counts of delivered messages refer
// to one test. Several tests share this path, and each rewrites or removes the file before opening
// it. Where a file is changed or read back after a store has used it, an inner scope ends that
// store first.
constexpr const char* kStore = "/flash0/keystore/test.kdb";
constexpr std::uint64_t kNever = 7289654400000ULL;

// One record for writeKeystore. Its place in the list decides its index in the opened store,
// counting only the items the store accepts.
struct Item {
    qorv::st_item_type type;
    std::string name;
    Bytes data;
};

// Writes the items in list order. The writer is a local object, so it is destroyed before the
// caller opens the same path.
void writeKeystore(const char* path, const std::vector<Item>& items)
{
    // Clears what an earlier test left at this path, so that the contents depend on `items` alone.
    removeCardFile(path);
    qorv::sec_file file(path, false);
    for (const Item& item : items)
        file.write_item(item.type, static_cast<unsigned>(item.data.size()), item.name,
                        item.data.data());
}

Bytes pem(const char* text)
{
    // The + 1 keeps the terminating zero, and the size handed to the certificate counts it: "abc"
    // would give 4 bytes.
    return Bytes(text, text + std::strlen(text) + 1);
}

qorv::certificate defaultRoot()
{
    const Bytes text = pem(pboot::settings::kRootCertificatePem);
    return qorv::certificate(text.data(), static_cast<unsigned>(text.size()));
}

Bytes der(const qorv::certificate& cert)
{
    return Bytes(cert.as_bin().begin(), cert.as_bin().end());
}

// readHost gives an empty vector for a file it cannot open, so a missing PKI file shows up as a
// certificate built from zero bytes.
qorv::certificate load(const char* name)
{
    const Bytes data = readHost(pkiPath(name));
    return qorv::certificate(data.data(), static_cast<unsigned>(data.size()));
}

// Byte i is seed + 29 * i modulo 256, so pattern(4, 1) is 1, 30, 59, 88. As 29 is odd, no value
// repeats within 256 bytes, which lets a comparison tell one part of the data from another.
Bytes pattern(std::size_t n, std::uint8_t seed)
{
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<std::uint8_t>(seed + i * 29);
    return data;
}

// A trust record bound to `subject`; its signature is not checked by the keystore.
Bytes policyRecord(const qorv::fingerprint& subject, const qorv::fingerprint& signer,
                   const std::string& value)
{
    flatbuffers::FlatBufferBuilder body;
    // FlatBuffers does not allow a vector or string to be created while a table is being built, so
    // the children come first and the table refers to their offsets.
    const auto subject_bytes = body.CreateVector(subject.bytes().data(), subject.bytes().size());
    const auto value_text = body.CreateString(value);
    body.Finish(qorv::fb::CreatePolicyBody(body, 0, subject_bytes, value_text, 0, kNever, 1));
    // The body is a finished buffer of its own and goes into the record as plain bytes, which is
    // why a second builder is needed.
    flatbuffers::FlatBufferBuilder record;
    const auto body_bytes = record.CreateVector(body.GetBufferPointer(), body.GetSize());
    const auto signer_bytes = record.CreateVector(signer.bytes().data(), signer.bytes().size());
    const auto signature = record.CreateVector(std::vector<std::uint8_t>{0x30, 0x00});
    record.Finish(qorv::fb::CreatePolicyRecord(record, body_bytes, signer_bytes, signature));
    // Copies the record out, because the builder frees its buffer when the function returns.
    return Bytes(record.GetBufferPointer(), record.GetBufferPointer() + record.GetSize());
}

// GoogleTest makes a new fixture object for each test, and the members below are initialised
// before SetUp runs. They may therefore use host files but not the card's volumes, which the first
// SetUp mounts.
class Keystore : public testing::Test {
protected:
    void SetUp() override
    {
        mountStoreVolumesOnce();
        // Set again for each test because one of them changes the log level and leaves it changed.
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        delivered().clear();
    }

    const qorv::certificate root = defaultRoot();
    const qorv::certificate inter = load("inter.der");
    const qorv::certificate leaf = load("leaf.der");
    const qorv::certificate other = load("other_root.der");
    const Bytes leaf_key = readHost(pkiPath("leaf.key.der"));
};

TEST_F(Keystore, ANullKeystoreHoldsTheDefaultRootOnly)
{
    // The name "null" selects a keystore without a file, which starts with the default root at
    // index 0.
    qorv::storage store("null", false);
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(store.find("root-ca", qorv::st_certificate), 0);
    EXPECT_TRUE(store.has_default_root());
    EXPECT_TRUE(store.is_trusted_root(root.fp()));
    EXPECT_FALSE(store.is_trusted_root(other.fp()));
    EXPECT_EQ(store.certificate_at(0).fp(), root.fp());
    // find answers -1 for a missing item. Cast to unsigned and used as an index, that value has a
    // message of its own, apart from the one for an ordinary index past the end such as 5.
    EXPECT_NE(errorOf([&] {
                  store.certificate_at(static_cast<unsigned>(-1));
              }).find("BUG: trying to get a non-existent element"),
              std::string::npos);
    EXPECT_NE(errorOf([&] { store.certificate_at(5); }).find("item 5 not found in keystore"),
              std::string::npos);

    // Certificates added to it live in memory only.
    store.add("", inter);
    // An empty name makes the store use the certificate's common name instead.
    EXPECT_EQ(store.find("Test Intermediate", qorv::st_certificate), 1);
    // An offset of -1 marks an item that has no record in a file.
    EXPECT_EQ(store.item_at(1).offset, -1);
    // The same certificate under a new name is not an error: it is recognised by its content, the
    // existing entry stays, and only an info message tells of it. A different certificate under a
    // used name throws instead.
    store.add("again", inter);
    EXPECT_EQ(
        deliveredWith(qorv::log_info,
                      "certificate 'Test Intermediate' already installed as 'Test Intermediate'")
            .size(),
        1u);
    EXPECT_EQ(store.size(), 2u);
    EXPECT_EQ(store.issuer(inter)->fp(), root.fp());
}

TEST_F(Keystore, TheIndexAnswersByNameSubjectAndFingerprint)
{
    // Indices follow this order: root-ca 0, inter 1, the key 2, its certificate 3, the blob 4,
    // other 5 and the policies 6 to 8. Names need to be unique only within a kind of item, so
    // "leaf" can stand for a key, a certificate and a blob.
    writeKeystore(kStore, {{qorv::st_certificate, "root-ca", der(root)},
                           {qorv::st_certificate, "inter", der(inter)},
                           {qorv::st_pkey, "leaf", leaf_key},  // the key before its certificate
                           {qorv::st_certificate, "leaf", der(leaf)},
                           {qorv::st_blob, "leaf", pattern(4, 1)},
                           {qorv::st_certificate, "other", der(other)},
                           {qorv::st_policy, "p1", policyRecord(leaf.fp(), inter.fp(), "A.*")},
                           {qorv::st_policy, "p2", policyRecord(inter.fp(), root.fp(), "B.*")},
                           {qorv::st_policy, "p3", policyRecord(leaf.fp(), inter.fp(), "C.*")}});
    qorv::storage store(kStore, true);
    ASSERT_EQ(store.size(), 9u);
    EXPECT_EQ(store.find("leaf", qorv::st_pkey), 2);
    EXPECT_EQ(store.find("leaf", qorv::st_hw_pkey), 2);  // one suffix for every kind of key
    EXPECT_EQ(store.find(std::string("leaf"), qorv::st_certificate), 3);
    EXPECT_EQ(store.find("leaf", qorv::st_blob), 4);
    EXPECT_EQ(store.find("leaf", qorv::st_srequest), -1);
    // The cast picks the const char* overload; a null name counts as not found.
    EXPECT_EQ(store.find(static_cast<const char*>(nullptr), qorv::st_certificate), -1);

    // A certificate and its key find each other, whichever came first.
    EXPECT_EQ(store.index_of(leaf.fp()), (qorv::storage::fp_entry{3, 2}));
    // The pair holds the certificate's index first and the key's second. The public key's
    // fingerprint leads to the same pair as the certificate's own.
    EXPECT_EQ(store.index_of(leaf.pubkey_fp()), (qorv::storage::fp_entry{3, 2}));
    EXPECT_EQ(store.get_pkey(2)->pubkey_fp(), leaf.pubkey_fp());
    EXPECT_NE(
        errorOf([&] { store.get_pkey(3); }).find("Item 3 of type 0 is not any kind of private key"),
        std::string::npos);
    EXPECT_NE(errorOf([&] { store.certificate_at(2); }).find("type mismatch in keystore at 2"),
              std::string::npos);
    EXPECT_EQ(store.name(&leaf), "leaf");
    const qorv::certificate unknown = load("loop_leaf.der");
    // A certificate that is not in the store is named by its common name.
    EXPECT_EQ(store.name(&unknown), "Loop Leaf");

    // Roots in index order, linked into one trust list.
    const std::vector<qorv::certificate*> roots = store.roots();
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0]->fp(), root.fp());
    EXPECT_EQ(roots[1]->fp(), other.fp());
    // The next pointers must follow the order of the vector and end in null, so that code walking
    // the list from the first root reaches these two and stops.
    EXPECT_EQ(roots[0]->crt()->next, roots[1]->crt());
    EXPECT_EQ(roots[1]->crt()->next, nullptr);

    EXPECT_EQ(store.issuer(leaf)->fp(), inter.fp());
    EXPECT_EQ(store.issuer(other)->fp(), other.fp());
    // An issuer that is not in the store gives null here, whereas cert_chain throws when it meets
    // such a gap.
    EXPECT_EQ(store.issuer(unknown), nullptr);
    const std::vector<qorv::certificate*> chain = store.cert_chain(leaf, false);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[1]->fp(), inter.fp());
    EXPECT_EQ(chain[2]->fp(), root.fp());
    EXPECT_EQ(chain[0]->crt()->next, chain[1]->crt());
    // With the flag set, the chain of three comes back one certificate shorter.
    EXPECT_EQ(store.cert_chain(leaf, true).size(), 2u);

    const std::vector<qorv::policy*> policies = store.policies(&leaf);
    // p1 and p3 are bound to the leaf and come back in index order; p2 is bound to the
    // intermediate and is left out.
    ASSERT_EQ(policies.size(), 2u);
    EXPECT_EQ(policies[0]->value(), "A.*");
    EXPECT_EQ(policies[1]->value(), "C.*");
}

TEST_F(Keystore, BrokenChainsAreRefusedWithoutLoopingForEver)
{
    // These two lead to each other, so a walk up from the loop leaf meets no self-signed
    // certificate to end it and has to notice the repeat. For the same reason the store has no
    // roots.
    const qorv::certificate a = load("loop_a.der");
    const qorv::certificate b = load("loop_b.der");
    // "leaf" claims the intermediate's subject as issuer, which here is another CA's subject.
    writeKeystore(kStore,
                  {{qorv::st_certificate, "a", der(a)}, {qorv::st_certificate, "b", der(b)}});
    qorv::storage store(kStore, true);
    EXPECT_NE(errorOf([&] { store.cert_chain(load("loop_leaf.der"), false); }).find("loops at"),
              std::string::npos);
    EXPECT_NE(errorOf([&] {
                  store.cert_chain(leaf, false);
              }).find("missing certificate 'CN=Test Intermediate'"),
              std::string::npos);
    EXPECT_TRUE(store.roots().empty());
}

TEST_F(Keystore, DamagedAndDuplicateItemsAreSkippedAndTheRestIsIndexed)
{
    // Of ten items four get an index: the first "a" 0, the first "k" 1, "bad-policy" 2 and "last"
    // 3. The second "a" repeats a name, "b" repeats the fingerprint of the first item, and "junk"
    // and "hw" hold data that cannot be loaded.
    writeKeystore(kStore, {{qorv::st_certificate, "a", der(inter)},
                           {qorv::st_certificate, "a", der(leaf)},
                           {qorv::st_certificate, "b", der(inter)},
                           {qorv::st_pkey, "k", leaf_key},
                           {qorv::st_pkey, "k", leaf_key},
                           {qorv::st_certificate, "junk", pattern(300, 3)},
                           {static_cast<qorv::st_item_type>(6), "journal", pattern(8, 1)},
                           {qorv::st_hw_pkey, "hw", pattern(12, 1)},
                           {qorv::st_policy, "bad-policy", pattern(40, 2)},
                           {qorv::st_secret, "last", pattern(32, 4)}});
    qorv::set_logger(nullptr, keepMessage, qorv::log_warning);
    {
        qorv::storage store(kStore, true);
        EXPECT_EQ(store.size(), 4u);  // a, k, bad-policy, last
        // Skipped items leave no gaps: the tenth record has index 3.
        EXPECT_EQ(store.find("last", qorv::st_secret), 3);
        EXPECT_EQ(deliveredWith(qorv::log_warning, "Duplicate certificate name 'a'").size(), 1u);
        EXPECT_EQ(deliveredWith(qorv::log_warning, "Duplicate certificate fp").size(), 1u);
        EXPECT_EQ(deliveredWith(qorv::log_warning, "Duplicate key name 'k'").size(), 1u);
        // The 2 is the next free index, since only "a" and "k" were accepted before this item, and
        // not its position in the file.
        EXPECT_EQ(deliveredWith(qorv::log_warning, "Unsupported item type 6 at 2 ignored").size(),
                  1u);
        // A record that does not parse is refused when it is asked for.
        EXPECT_THROW(store.policies(&leaf), qorv::error);
    }

    // A record damaged on the flash ends the walk there; what came before stays.
    Bytes file = qorv::readfile(kStore);
    // Offset of the second record: 96 bytes before the first record, then that record's 56 bytes
    // ahead of its data, the encrypted data and 32 bytes after it. The 1 is the length of the name
    // "a", which is encrypted together with the certificate, so a longer name in the first item
    // would change this sum.
    const std::size_t second =
        96 + 56 + qorv::crypto::enc_size(1 + static_cast<unsigned>(der(inter).size())) + 32;
    file[second + 56 + 5] ^= 0x10;  // inside the data block of the second record
    qorv::writefile(kStore, file);
    delivered().clear();
    qorv::storage damaged(kStore, true);
    // Only the first "a" is left. The walk does not resume after the damaged record, so even the
    // intact "last" is missing.
    EXPECT_EQ(damaged.size(), 1u);
    EXPECT_EQ(deliveredWith(qorv::log_error, "Keystore init error").size(), 1u);
}

TEST_F(Keystore, SymmetricKeysAreServedBySlotAndCachedUntilCleared)
{
    // Two 32-byte slots: "fw:0" is bytes 0 to 31, starting with 11, and "fw:1" is bytes 32 to 63,
    // starting with 171.
    const Bytes keys = pattern(64, 11);
    writeKeystore(kStore, {{qorv::st_secret, "fw", keys}});
    qorv::storage store(kStore, true);
    const auto second = store.get_symkey("fw:1");
    EXPECT_EQ(Bytes(second.begin(), second.end()), Bytes(keys.begin() + 32, keys.end()));
    // No suffix means slot 0. Asking after slot 1 also shows that a cached slot is not handed out
    // for another one of the same item.
    const auto first = store.get_symkey("fw");
    EXPECT_EQ(Bytes(first.begin(), first.end()), Bytes(keys.begin(), keys.begin() + 32));
    // Slot 2 would start at byte 64, just past the end of the data; the others have a suffix that
    // is negative, not a number or empty.
    for (const char* bad : {"fw:2", "fw:-1", "fw:x", "fw:"})
        EXPECT_NE(errorOf([&] {
                      store.get_symkey(bad);
                  }).find("invalid key identifier '" + std::string(bad) + "'"),
                  std::string::npos)
            << bad;
    EXPECT_NE(errorOf([&] { store.get_symkey("none:0"); }).find("enckey 'none' is not present"),
              std::string::npos);

    const auto fill = store.get_symkey(nullptr);
    EXPECT_EQ(Bytes(fill.begin(), fill.end()), Bytes(32, pboot::settings::kDefaultKeyFillByte));
    const auto ephemeral = store.get_symkey("generate");
    // Copied before the cache is cleared, so the later comparison does not depend on what the
    // store still holds.
    const Bytes once(ephemeral.begin(), ephemeral.end());
    const auto again = store.get_symkey("generate");
    EXPECT_EQ(Bytes(again.begin(), again.end()), once);
    store.clear_symkey_cache();
    const auto fresh = store.get_symkey("generate");
    EXPECT_NE(Bytes(fresh.begin(), fresh.end()), once);

    // Only identifiers reach the log.
    EXPECT_FALSE(loggedAsHex(keys.data(), 8));
    // Eight bytes are enough to search for, as 16 hex digits in a row, so a partial dump of a key
    // is noticed too.
    EXPECT_FALSE(loggedAsHex(keys.data() + 32, 8));
    EXPECT_FALSE(loggedAsHex(once.data(), 8));
    EXPECT_TRUE(deliveredWith(qorv::log_warning, "SECRETS ARE BEING LEAKED").empty());
}

TEST_F(Keystore, AddedCertificatesAreStoredAsTheirDerForm)
{
    removeCardFile(kStore);
    {
        qorv::storage store(kStore, false);
        // A missing file opened with false gives an empty keystore without the default root.
        // Opened with true, as in the backup test, it falls back to the default root.
        EXPECT_EQ(store.size(), 0u);
        store.add("", inter);
        store.add("leaf", leaf);
        EXPECT_NE(errorOf([&] { store.add("leaf", other); }).find("duplicate name 'leaf'"),
                  std::string::npos);
    }
    // The store has gone out of scope here, so the peer reads a file no longer in use. As it is a
    // separate Python program, it checks the file format independently of the library.
    const PeerRun peer = peerRead(kStore);
    ASSERT_EQ(peer.status, 0) << peer.output;
    EXPECT_NE(
        peer.output.find("item 0 0 Test Intermediate " + hex(der(inter).data(), der(inter).size())),
        std::string::npos)
        << peer.output;
    EXPECT_NE(peer.output.find(" 0 leaf " + hex(der(leaf).data(), der(leaf).size())),
              std::string::npos);

    qorv::storage again(kStore, true);
    EXPECT_EQ(again.size(), 2u);
    EXPECT_EQ(again.certificate_at(1).fp(), leaf.fp());
}

TEST_F(Keystore, TheDefaultRootGivesWayToAProprietaryOneOutsideEnforcedMode)
{
    qorv::storage store("null", false);
    // "root-ca" is taken by the default root, yet this add succeeds and replaces it; the enforced
    // case below gets the duplicate-name error for the same call.
    store.add("root-ca", other);
    EXPECT_EQ(deliveredWith(qorv::log_warning, "Replacing default root by 'Other Root'").size(),
              1u);
    const std::vector<qorv::certificate*> roots = store.roots();
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0]->fp(), other.fp());
    EXPECT_FALSE(store.is_trusted_root(root.fp()));
    EXPECT_EQ(
        store.certificate_at(static_cast<unsigned>(store.find("root-ca", qorv::st_certificate)))
            .fp(),
        other.fp());

    qorv::storage enforced("null", false);
    // The mode is shared by the whole process, so it is put back before the result is checked, and
    // a failed expectation cannot carry enforced mode into later tests.
    const unsigned char mode = qorv::security_mode();
    qorv::set_security_mode(qorv::security_mode_enforced);
    const std::string refused = errorOf([&] { enforced.add("root-ca", other); });
    qorv::set_security_mode(mode);
    EXPECT_NE(refused.find("duplicate name 'root-ca'"), std::string::npos);

    // set_root replaces the root instead of adding a second one, so the size stays 1.
    enforced.set_root(&other);
    EXPECT_EQ(enforced.size(), 1u);
    EXPECT_EQ(enforced.certificate_at(0).fp(), other.fp());
    EXPECT_FALSE(enforced.has_default_root());
}

TEST_F(Keystore, SwitchingFilesAndTheNullKeystoreRebuildTheIndex)
{
    constexpr const char* kOther = "/flash0/keystore/other.kdb";
    writeKeystore(kStore, {{qorv::st_certificate, "inter", der(inter)}});
    writeKeystore(kOther, {{qorv::st_certificate, "leaf", der(leaf)},
                           {qorv::st_secret, "fw", pattern(32, 1)}});
    qorv::storage store(kStore, true);
    ASSERT_EQ(store.size(), 1u);
    store.switch_filename(kOther);
    EXPECT_STREQ(store.path(), kOther);
    EXPECT_EQ(store.size(), 2u);
    EXPECT_EQ(store.find("leaf", qorv::st_certificate), 0);

    EXPECT_TRUE(store.set_null_serialized(true));
    // This is an empty store, unlike one opened under the name "null", which has the default root.
    // Switching back reads the items from the file again.
    EXPECT_EQ(store.size(), 0u);
    EXPECT_FALSE(store.set_null_serialized(false));
    EXPECT_EQ(store.size(), 2u);
    EXPECT_EQ(store.find("fw", qorv::st_secret), 1);

    // Until the library is up, the keystore being made is the system's: legacy names move.
    qorv::storage legacy("/flash0/keystore.sw", true);
    EXPECT_STREQ(legacy.path(), "/flash0/keystore/swkeys.kdb");
    EXPECT_FALSE(deliveredWith(qorv::log_info, "System keystore: use standardized names").empty());
}

TEST_F(Keystore, BackupsLiveOnFlash1AndRestoreALostPrimary)
{
    constexpr const char* kPrimary = "/flash0/keystore/bk.kdb";
    constexpr const char* kBackup = "/flash1/bk.kdb.backup";
    removeCardFile(kBackup);
    writeKeystore(kPrimary, {{qorv::st_certificate, "inter", der(inter)},
                             {qorv::st_secret, "fw", pattern(32, 5)}});
    {
        qorv::storage store(kPrimary, true);
        // For a file on flash0 only the last part of the path counts, with ".backup" added; a path
        // elsewhere keeps its directory, as the /tmp case shows.
        EXPECT_EQ(store.backup_filename(), kBackup);
        EXPECT_FALSE(store.good_backup_exists());
        EXPECT_FALSE(store.restore());
        EXPECT_EQ(
            deliveredWith(qorv::log_info, "There is no backup '/flash1/bk.kdb.backup'").size(), 1u);
        qorv::storage elsewhere("/tmp/x.kdb", true);
        EXPECT_EQ(elsewhere.backup_filename(), "/tmp/x.kdb.backup");
    }
    const Bytes good = qorv::readfile(kPrimary);
    qorv::writefile(kBackup, good);

    // A backup smaller than its primary is not used; a damaged one neither.
    writeKeystore(kPrimary, {{qorv::st_certificate, "inter", der(inter)},
                             {qorv::st_secret, "fw", pattern(32, 5)},
                             {qorv::st_blob, "more", pattern(10, 1)}});
    {
        qorv::storage store(kPrimary, true);
        // The primary now has three items and the backup only the first two, so restoring would
        // lose "more".
        EXPECT_FALSE(store.good_backup_exists());
    }
    Bytes damaged = good;
    // Byte 70 lies before the first record, which starts at 96, so the file as a whole is refused
    // instead of giving its leading items.
    damaged[70] ^= 1;
    qorv::writefile(kBackup, damaged);
    // With no primary left there is no larger file to compare with, so the damage alone must rule
    // the backup out.
    removeCardFile(kPrimary);
    {
        qorv::storage store(kPrimary, true);
        EXPECT_FALSE(store.good_backup_exists());
        EXPECT_EQ(deliveredWith(qorv::log_warning,
                                "The backup file '/flash1/bk.kdb.backup' cannot be opened")
                      .size(),
                  1u);
    }

    // With the primary lost, directory and all, the keystore is a null one until it restores
    // itself from flash1.
    constexpr const char* kLost = "/flash0/reformatted/bk.kdb";
    qorv::writefile(kBackup, good);
    qorv::storage store(kLost, true);
    // The lost path ends in bk.kdb as well, so it maps to the same backup although its directory
    // differs.
    ASSERT_EQ(store.backup_filename(), kBackup);
    EXPECT_EQ(store.size(), 1u);
    EXPECT_TRUE(store.has_default_root());
    ASSERT_TRUE(store.restore());
    EXPECT_EQ(
        deliveredWith(qorv::log_warning,
                      "Restored keystore '/flash0/reformatted/bk.kdb' from '/flash1/bk.kdb.backup'")
            .size(),
        1u);
    // The same object has rebuilt its index: the default root is gone and the two restored items
    // have taken its place.
    EXPECT_EQ(store.size(), 2u);
    EXPECT_EQ(store.find("inter", qorv::st_certificate), 0);
    const auto key = store.get_symkey("fw:0");
    EXPECT_EQ(Bytes(key.begin(), key.end()), pattern(32, 5));
    // Restoring copies the file byte for byte, without writing the items anew.
    EXPECT_EQ(qorv::readfile(kLost), good);
}

// A keystore's file holds its private keys and secrets only encrypted, and loading them logs
// none of their bytes.
TEST_F(Keystore, PrivateKeysNeitherReachTheFileNorTheLogInTheClear)
{
    writeKeystore(kStore,
                  {{qorv::st_certificate, "leaf", der(leaf)}, {qorv::st_pkey, "leaf", leaf_key}});
    qorv::storage store(kStore, true);
    qorv::pkey* key = store.get_pkey(static_cast<unsigned>(store.find("leaf", qorv::st_pkey)));
    ASSERT_NE(key, nullptr);
    const Bytes signed_data = pattern(40, 1);
    const std::vector<unsigned char> signature =
        key->signature(signed_data.data(), static_cast<unsigned>(signed_data.size()));
    // Signing with the key read from the file shows that it was stored and decrypted correctly.
    // Without this, the searches below would also pass for a file that had no key in it.
    EXPECT_TRUE(leaf.verify_signature(signed_data, signature));

    const Bytes file = qorv::readfile(kStore);
    // The PKCS#8 form holds the private scalar after a fixed prefix; no 16 bytes of it appear.
    for (std::size_t at = 0; at + 16 <= leaf_key.size(); at += 16) {
        // Each 16-byte piece of the key is looked for at every position in the file, not only at
        // multiples of 16. The loop bound leaves out a shorter last piece, so no search reads past
        // the end of the key.
        EXPECT_FALSE(contains(file, leaf_key.data() + at, 16)) << at;
        EXPECT_FALSE(loggedAsHex(leaf_key.data() + at, 16)) << at;
    }
    EXPECT_TRUE(deliveredWith(qorv::log_warning, "SECRETS ARE BEING LEAKED").empty());
}

}  // namespace
