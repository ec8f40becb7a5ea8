// The software crypto device: its slot map, the slot files and lock markers under /flash0/CC,
// and its keys, checked against mbedTLS on the test's side.
#include "device_support.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <mbedtls/ecdsa.h>

#include "qorv/pkey.h"

namespace {

using slot_type = qorv::cryptodev::slot_type;

// Drives the software device slot by slot and compares its answers with the files it keeps for
// each slot. Those files carry the state: without a content file a slot is empty (0), with one it
// is ready (1), and a .lock marker beside it makes it locked (2). Key slots are checked by loading
// the slot file into a key on the test's side, which then verifies signatures and repeats the key
// agreement. Tests count on starting with empty slots, so each one creates or writes what it needs
// first.
const Bytes kData{'c', 'a', 'l', 'i', 'b', 'r', 'a', 't', 'i', 'o', 'n'};

using SoftDevice = SoftDeviceTest;

TEST_F(SoftDevice, SlotMapNamesAndSizesOfEachType)
{
    // One row holds the expected answers for a slot type. X509 and MISC have no slots on this
    // device, so the inner loop doesn't run for them and only name, size and the empty list are
    // checked.
    struct Row {
        slot_type type;
        const char* name;
        int max_size;
        std::vector<int> slots;
    };
    const Row rows[] = {
        {slot_type::ECP256V1, "ECP256V1", 32, {1}},  {slot_type::X509, "X509", -1, {}},
        {slot_type::AES_256, "AES_256", 32, {2}},    {slot_type::RANDOM, "RANDOM", 65536, {3}},
        {slot_type::TIMESTAMP, "TIMESTAMP", 8, {4}}, {slot_type::EEPROM, "EEPROM", 1024, {5, 6, 7}},
        {slot_type::MISC, "MISC", 64, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(qorv::cryptodev::slot_type_name(row.type), row.name);
        EXPECT_EQ(qorv::cryptodev::max_size_of(row.type), row.max_size);
        EXPECT_EQ(dev.slots(row.type), row.slots);
        for (const int slot : row.slots) {
            EXPECT_EQ(dev.slot_type_of(slot), row.type);
            EXPECT_EQ(dev.slotfn(slot), slotFile(slot, row.name));
        }
    }
    EXPECT_NE(thrownText([] {
                  qorv::cryptodev::slot_type_name(static_cast<slot_type>(7));
              }).find("Unknown slot type 7"),
              std::string::npos);
    // An unknown type gets -1 here and no exception, unlike slot_type_name. X509 also answers -1,
    // so this value alone doesn't tell an unknown type from a known one.
    EXPECT_EQ(qorv::cryptodev::max_size_of(static_cast<slot_type>(7)), -1);
}

TEST_F(SoftDevice, DataSlotGoesFromEmptyToReadyToLockedThroughItsFiles)
{
    const std::string file = slotFile(kDataSlot, "EEPROM");
    EXPECT_EQ(dev.sstatus(kDataSlot), 0);
    EXPECT_EQ(dev.used_size(kDataSlot), 0);

    dev.write(kDataSlot, kData);
    EXPECT_EQ(qorv::readfile(file.c_str()), kData);
    EXPECT_EQ(dev.sstatus(kDataSlot), 1);
    // used_size reports the slot's full 1024 bytes as soon as it has content, although only the 11
    // bytes of kData were written. The real length comes from read.
    EXPECT_EQ(dev.used_size(kDataSlot), 1024);
    EXPECT_EQ(dev.read(kDataSlot, 1), kData);  // the whole content, whatever is asked

    dev.lock(kDataSlot);
    EXPECT_TRUE(qorv::readfile((file + ".lock").c_str()).empty());
    EXPECT_EQ(dev.sstatus(kDataSlot), 2);
    // create looks at the lock before the slot type. On an unlocked data slot it only logs a
    // message, as a later test shows, but on a locked one it throws.
    EXPECT_NE(thrownText([&] { dev.create(kDataSlot); }).find("Cannot change locked value"),
              std::string::npos);
    EXPECT_TRUE(logged(qorv::log_error, "Cannot change locked value"));

    // Writing does not look at the lock; locking twice changes nothing.
    const Bytes later{1, 2, 3};
    dev.write(kDataSlot, later);
    dev.lock(kDataSlot);
    EXPECT_EQ(dev.read(kDataSlot, 0), later);
    EXPECT_EQ(dev.sstatus(kDataSlot), 2);

    // An empty slot gets no marker.
    dev.lock(6);
    // Locking needs content to be there first, which is why the slot summary test writes slot 6
    // before it locks it.
    EXPECT_FALSE(qorv::file_exists(slotFile(6, "EEPROM") + ".lock"));
    EXPECT_EQ(dev.sstatus(6), 0);
}

TEST_F(SoftDevice, OperationsOnTheWrongSlotTypeAreRefused)
{
    // Each row calls one operation with a slot type or length it doesn't accept. The wrap function
    // is static, so its row ignores the device passed in.
    const struct {
        const char* what;
        std::function<void(qorv::cryptodev&)> action;
        const char* text;
    } cases[] = {
        {"write a key slot", [](qorv::cryptodev& d) { d.write(kKeySlot, kData); },
         "Write operation not supported for this slot type"},
        {"write a random slot", [](qorv::cryptodev& d) { d.write(kRandomSlot, kData); },
         "Write operation not supported for this slot type"},
        {"read a key slot", [](qorv::cryptodev& d) { d.read(kKeySlot, 4); },
         "Read operation not supported for this slot type"},
        {"read a timestamp", [](qorv::cryptodev& d) { d.read(4, 4); },
         "Read operation not supported for this slot type"},
        {"random from data", [](qorv::cryptodev& d) { d.get_random(kDataSlot, 4); },
         "Slot 5 is not of type RANDOM"},
        {"key pair in the AES slot", [](qorv::cryptodev& d) { d.create_keypair(kSymkeySlot); },
         "Slot 2 is not of type ECP256V1"},
        {"wrap 63 bytes",
         [](qorv::cryptodev&) { qorv::cryptodev::asn1_wrap_p256v1_signature(Bytes(63)); },
         "Does not look like a raw signature, wrong length (63)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Several rows expect the same text, so a message left over from the row before would
        // satisfy the log check of the next one.
        delivered().clear();
        EXPECT_NE(thrownText([&] { c.action(dev); }).find(c.text), std::string::npos);
        EXPECT_TRUE(logged(qorv::log_error, c.text));
    }
    // A refused operation must also leave nothing behind, since a slot file would make the slot
    // count as ready.
    EXPECT_FALSE(qorv::file_exists(slotFile(kKeySlot, "ECP256V1")));
    EXPECT_FALSE(qorv::file_exists(slotFile(kRandomSlot, "RANDOM")));
}

TEST_F(SoftDevice, RandomSlotsDrawFromTheSystemGeneratorAndTheDeviceHasNoEntropyOfItsOwn)
{
    const Bytes first = dev.read(kRandomSlot, 40);
    // Two draws of 40 bytes are practically never equal, so a match would mean that the generator
    // repeats itself.
    const Bytes second = dev.read(kRandomSlot, 40);
    EXPECT_EQ(first.size(), 40u);
    EXPECT_NE(first, second);

    // A slot in no list counts as a random slot.
    EXPECT_EQ(dev.read(9, 16).size(), 16u);
    EXPECT_TRUE(logged(qorv::log_warning, "Unknown slot number 9"));

    // With a size alone, get_random asks the device for entropy of its own and throws. Reading a
    // random slot, as above, still works.
    EXPECT_NE(thrownText([&] { dev.get_random(16u); }).find("Platform entropy is not available"),
              std::string::npos);
}

TEST_F(SoftDevice, CreateMakesKeysOnlyInTheSlotsOfKeyTypes)
{
    dev.create(kSymkeySlot);
    const auto symkey = qorv::readfile(slotFile(kSymkeySlot, "AES_256").c_str());
    EXPECT_EQ(symkey.size(), 32u);
    // The size check alone would also pass for a key file that was created but never filled.
    EXPECT_NE(symkey, std::vector<std::uint8_t>(32, 0));
    EXPECT_EQ(dev.sstatus(kSymkeySlot), 1);

    dev.create(kRandomSlot);
    dev.create(kDataSlot);
    EXPECT_TRUE(logged(qorv::log_detail, "Cannot slot of type 'RANDOM', just read or write"));
    EXPECT_TRUE(logged(qorv::log_detail, "Cannot slot of type 'EEPROM', just read or write"));
    // create on a random or data slot logs a message and returns without an exception, so the data
    // slot is still empty.
    EXPECT_EQ(dev.sstatus(kDataSlot), 0);

    dev.create(kKeySlot);
    TestKey key;
    slotKey(key, kKeySlot);
    EXPECT_EQ(mbedtls_ecp_keypair_get_group_id(key.ec()), MBEDTLS_ECP_DP_SECP256R1);
    dev.lock(kKeySlot);
    EXPECT_NE(thrownText([&] { dev.create(kKeySlot); }).find("Cannot change locked value"),
              std::string::npos);
}

TEST_F(SoftDevice, KeySlotSignsTheMessageOrTheDigestAndAgreesOnEcdh)
{
    dev.create(kKeySlot);
    TestKey key;
    slotKey(key, kKeySlot);
    // The software device returns the full DER public key. The chip in system_device_test.cpp
    // returns only X and Y, so code that works with either can't assume one form.
    EXPECT_EQ(dev.pubkey(kKeySlot), key.publicDer());

    const Bytes message{'f', 'i', 'r', 'm', 'w', 'a', 'r', 'e'};
    // sign hashes the message with SHA-256 itself, while sign_raw below expects the finished
    // digest.
    EXPECT_TRUE(key.verifies(MBEDTLS_MD_SHA256, sha256(message), dev.sign(kKeySlot, message)));

    // A digest is signed as it is, not hashed once more.
    const Bytes digest = sha256(message);
    const Bytes raw = dev.sign_raw(kKeySlot, digest);
    EXPECT_TRUE(key.verifies(MBEDTLS_MD_SHA256, digest, raw));
    EXPECT_FALSE(key.verifies(MBEDTLS_MD_SHA256, sha256(digest), raw));
    // sign_raw takes a 32-byte digest, and one byte less is refused with an exception.
    EXPECT_FALSE(thrownText([&] { dev.sign_raw(kKeySlot, Bytes(31)); }).empty());

    TestKey peer;
    TestKey::generate(peer);
    EXPECT_EQ(dev.ecdh(kKeySlot, peer.q()), peer.ecdh(key.q()));
}

TEST_F(SoftDevice, SignatureWrapIsTheMinimalDerOfRAndS)
{
    // The raw form is r and s, 32 bytes each. With both top bits clear, each INTEGER is a two-byte
    // header and 32 bytes, so the SEQUENCE holds 2 + 32 + 2 + 32 = 68 bytes, which is 0x44.
    Bytes plain(64, 0x11);
    std::fill(plain.begin() + 32, plain.end(), 0x22);
    Bytes expected{0x30, 0x44, 0x02, 0x20};
    expected.insert(expected.end(), 32, 0x11);
    expected.insert(expected.end(), {0x02, 0x20});
    expected.insert(expected.end(), 32, 0x22);
    EXPECT_EQ(qorv::cryptodev::asn1_wrap_p256v1_signature(plain), expected);

    // r with its top bit set takes a zero byte in front; s with leading zeros loses them.
    Bytes edge(64, 0);
    // DER integers are signed, so r starting with 0x80 needs a zero byte in front and takes 33
    // bytes (0x21). s shrinks to the single byte 0x05. The SEQUENCE then holds 2 + 33 + 2 + 1 = 38
    // bytes, or 0x26.
    edge[0] = 0x80;
    edge[63] = 0x05;
    Bytes edgeDer{0x30, 0x26, 0x02, 0x21, 0x00, 0x80};
    edgeDer.insert(edgeDer.end(), 31, 0x00);
    edgeDer.insert(edgeDer.end(), {0x02, 0x01, 0x05});
    EXPECT_EQ(qorv::cryptodev::asn1_wrap_p256v1_signature(edge), edgeDer);

    // A raw signature of mbedTLS's making verifies once wrapped.
    TestKey key;
    TestKey::generate(key);
    const Bytes digest = sha256(kData);
    unsigned char der[MBEDTLS_ECDSA_MAX_LEN];
    std::size_t length = 0;
    ASSERT_EQ(mbedtls_pk_sign(key.pk(), MBEDTLS_MD_SHA256, digest.data(), digest.size(), der,
                              sizeof der, &length, drbgRandom, drbg()),
              0);
    // Unwrapping goes from DER back to the fixed 64 bytes, so this is a round trip. Only length
    // bytes of the buffer are passed, since the signature is usually shorter than the buffer.
    const Bytes raw = qorv::pkey_util::unwrap_ec_p256v1_signature({der, length});
    EXPECT_TRUE(
        key.verifies(MBEDTLS_MD_SHA256, digest, qorv::cryptodev::asn1_wrap_p256v1_signature(raw)));
}

// A device with more slots of one type than fit on a line of the slot summary.
class WideDevice : public qorv::cryptodev {
public:
    // Only the slot map differs; the files are shared with dev. That is why slots 5 and 6, written
    // through dev, show up as ready and locked in this device's summary.
    slot_map_t slot_map() override { return {{slot_type::EEPROM, {5, 6, 7, 8, 9}}}; }
};

TEST_F(SoftDevice, DeviceInfoListsEachSlotWithItsUseAndState)
{
    dev.write(kDataSlot, kData);
    dev.write(6, kData);
    dev.lock(6);
    std::string info;
    EXPECT_TRUE(dev.device_info(info));
    // An entry reads slot number in hex, used and maximum size, then state. Types without slots,
    // such as X509 and MISC, get no line.
    EXPECT_EQ(info,
              "Simulated device, provides slots:\n"
              "  ECP256V1  : [0x1:0/32:empty]\n"
              "  AES_256   : [0x2:0/32:empty]\n"
              "  RANDOM    : [0x3:0/65536:empty]\n"
              "  TIMESTAMP : [0x4:0/8:empty]\n"
              "  EEPROM    : [0x5:1024/1024:ready, 0x6:1024/1024:locked, 0x7:0/1024:empty]\n");

    WideDevice wide;
    std::string lines;
    wide.slot_info(lines);
    // Four slots fit on a line. The fifth goes to an indented line of its own, and the separator
    // stays at the end of the line before it.
    EXPECT_EQ(lines, "  EEPROM    : [0x5:1024/1024:ready, 0x6:1024/1024:locked, 0x7:0/1024:empty, "
                     "0x8:0/1024:empty, \n"
                     "              0x9:0/1024:empty]\n");
}

}  // namespace
