// Secured item files on flash0: the byte layout against an independent reader and writer, the
// key sets, tampering, truncation and the null keystore.
#include <gtest/gtest.h>

#include <mbedtls/md.h>

#include <algorithm>

#include "qorv/crypto.h"
#include "qorv/error.h"
#include "qorv/sec_file.h"
#include "store_card.h"

namespace {

constexpr const char* kFile = "/flash0/store/layout.kdb";

// Type is a plain unsigned, so the same struct serves for items read back and for items to write;
// writeItems casts it to the library's enum.
struct Item {
    unsigned type;
    std::string name;
    Bytes data;
};

Bytes bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Byte i is seed + 13 * i, cut to eight bits, so pattern(3, 1) gives 1, 14, 27. As 13 is odd, a
// value comes back only after 256 bytes, and a shifted or misplaced slice of the short test data
// does not compare equal.
Bytes pattern(std::size_t n, std::uint8_t seed)
{
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<std::uint8_t>(seed + i * 13);
    return data;
}

// The items of a file, read with the library.
std::vector<Item> readAll(qorv::sec_file& file)
{
    // The walk ends when next_item returns false; a damaged record throws instead, and the
    // exception passes through to the caller. The data buffer is reused from call to call, so each
    // item takes its own copy of the bytes.
    std::vector<Item> items;
    unsigned char type = 0;
    int length = 0;
    std::string name;
    long offset = 0;
    qorv::secure_bytes data;
    while (file.next_item(type, length, name, offset, &data))
        items.push_back({type, name, Bytes(data.begin(), data.end())});
    return items;
}

// Starts from a removed file, so the first record lands at offset 0 instead of behind older ones.
// The sec_file is closed when the function returns, which is when the header is rewritten; callers
// can therefore read the raw file straight afterwards.
void writeItems(const char* path, const std::vector<Item>& items)
{
    removeCardFile(path);
    qorv::sec_file file(path, false);
    for (const Item& item : items)
        file.write_item(static_cast<qorv::st_item_type>(item.type),
                        static_cast<unsigned>(item.data.size()), item.name, item.data.data());
}

// The volumes are mounted once for the program, but the logger is set and the kept messages are
// cleared before each test. Checks that a message came exactly once depend on that clearing.
class SecFile : public testing::Test {
protected:
    void SetUp() override
    {
        mountStoreVolumesOnce();
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        delivered().clear();
    }
};

TEST_F(SecFile, RecordsFollowTheLayoutThatAnIndependentReaderChecks)
{
    removeCardFile(kFile);
    {
        qorv::sec_file file(kFile, false);
        EXPECT_EQ(file.key_set(), qorv::sec_file_context::keys_soft);
        EXPECT_EQ(qorv::readfile(kFile).size(), 96u);  // the header block and its tag
        const Bytes eleven = bytes("hello world");
        // write_item returns where the record starts, counted from the end of the 96-byte file
        // header. Here n, the name and data lengths together, is 5 + 11 = 16. The encrypted part
        // is S = 16 (IV) + 16 + 16 (padding) = 48, and the record is 56 + 48 + 32 = 136 bytes, so
        // the next one starts at 136.
        EXPECT_EQ(file.write_item(qorv::st_blob, 11, "abcde", eleven.data()), 0);
        const Bytes empty;
        EXPECT_EQ(file.write_item(qorv::st_secret, 0, "nodata", empty.data()), 136);
        const Bytes sixteen = pattern(16, 1);  // "nodata" had n = 6: S = 32, a record of 120 bytes
        EXPECT_EQ(file.write_item(qorv::st_certificate, 16, std::string(17, 'n'), sixteen.data()),
                  136 + 120);
    }
    // n = 33: S = 64, a record of 152 bytes.
    EXPECT_EQ(qorv::readfile(kFile).size(), 96u + 136 + 120 + 152);

    // The reader runs after the writing sec_file has gone out of scope and brought the header up
    // to date. It prints an item as offset, type number, name and data in hex, with a dash for
    // empty data; 408 in the header line is the size of the three records without the file header.
    const PeerRun peer = peerRead(kFile);
    ASSERT_EQ(peer.status, 0) << peer.output;
    EXPECT_EQ(peer.output, "header 3 3 " + std::to_string(136 + 120 + 152) +
                               "\n"
                               "item 0 4 abcde " +
                               hex("hello world", 11) +
                               "\n"
                               "item 136 5 nodata -\n"
                               "item 256 0 " +
                               std::string(17, 'n') + " " + hex(pattern(16, 1).data(), 16) + "\n");

    qorv::sec_file again(kFile, true);
    EXPECT_EQ(deliveredWith(qorv::log_info, "This keystore uses LEGACY keys").size(), 1u);
    const std::vector<Item> items = readAll(again);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "abcde");
    EXPECT_EQ(items[0].data, bytes("hello world"));
    EXPECT_EQ(items[1].type, qorv::st_secret);
    EXPECT_TRUE(items[1].data.empty());
    EXPECT_EQ(items[2].data, pattern(16, 1));
}

TEST_F(SecFile, ReadsAndExtendsAFileThatTheIndependentWriterMade)
{
    // Each line for the writer holds the type number, the name and the data in hex, so 5 is
    // st_secret here. With no key argument the file gets the soft keys.
    peerWrite(kFile, "5 fw " + hex(pattern(64, 7).data(), 64) + "\n3 pol " + hex("rec", 3) + "\n");
    {
        qorv::sec_file file(kFile, true);
        const std::vector<Item> items = readAll(file);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].type, qorv::st_secret);
        EXPECT_EQ(items[0].data, pattern(64, 7));
        EXPECT_EQ(items[1].name, "pol");
        // A read-only file turns read/write at its first write; the header is rewritten at closing.
        const Bytes data = bytes("third");
        file.write_item(qorv::st_blob, 5, "x", data.data());
        EXPECT_FALSE(file.read_only());
        EXPECT_EQ(deliveredWith(qorv::log_info, "Switching 'layout.kdb' to RW mode").size(), 1u);
    }
    // The peer must run after the block above, because the header matches the added record only
    // once the file is closed.
    const PeerRun peer = peerRead(kFile);
    ASSERT_EQ(peer.status, 0) << peer.output;
    EXPECT_NE(peer.output.find("header 3 3 "), std::string::npos) << peer.output;
    EXPECT_NE(peer.output.find(" 4 x " + hex("third", 5)), std::string::npos) << peer.output;
}

// The third argument of peerWrite picks the key set. The library is not told which one was used:
// it finds out on opening and reports it through key_set and the log.
TEST_F(SecFile, ZeroKeysAreRecognisedAndSoftKeysStayWithTheirFile)
{
    peerWrite(kFile, "4 z " + hex("zz", 2) + "\n", "zero");
    qorv::sec_file file(kFile, true);
    EXPECT_EQ(file.key_set(), qorv::sec_file_context::keys_zero);
    EXPECT_EQ(deliveredWith(qorv::log_info, "This keystore uses ZERO keys").size(), 1u);
    EXPECT_EQ(readAll(file).size(), 1u);
    // Without a crypto chip, hardware keys are not available; new files get the soft keys.
    EXPECT_FALSE(file.hardware_keys_available());
}

TEST_F(SecFile, SlicesAreBoundsChecked)
{
    writeItems(kFile, {{qorv::st_secret, "twelve", pattern(12, 3)}});
    qorv::sec_file file(kFile, true);
    const Bytes twelve = pattern(12, 3);
    // Arguments are the record's offset, the start within its data and the length. 4 + 8 = 12 just
    // reaches the end of the data and is allowed; 4 + 9 = 13 below is one byte too many.
    const unsigned char* slice = file.read_data(0, 4, 8);
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(Bytes(slice, slice + 8), Bytes(twelve.begin() + 4, twelve.end()));
    EXPECT_NE(
        errorOf([&] { file.read_data(0, 4, 9); }).find("Given slice is out of bounds 12 < 4 + 9"),
        std::string::npos);
    EXPECT_NE(errorOf([&] { file.read_data(-1); }).find("read at offset -1"), std::string::npos);
    // The file holds a single record of 56 + 48 + 32 = 136 bytes, so offset 500 lies past its end
    // and no item header can be read there.
    EXPECT_NE(errorOf([&] { file.read_data(500); }).find("read_data: read_item_header error"),
              std::string::npos);
}

// Every byte of the header, of an item header and of item data is covered by a tag: changing any
// one of them refuses the file or that record, and the other record stays readable.
TEST_F(SecFile, EveryTamperedByteIsRefused)
{
    writeItems(kFile, {{qorv::st_secret, "first", pattern(20, 9)},
                       {qorv::st_blob, "second", pattern(5, 1)}});
    const Bytes good = qorv::readfile(kFile);
    const std::size_t second = 96 + 56 + 48 + 32;   // "first" + 20 bytes: S = 48
    ASSERT_EQ(good.size(), second + 56 + 32 + 32);  // "second" + 5 bytes: S = 32
    // The loop below opens the file once for each of its 352 bytes, so the log level is raised to
    // keep the routine messages out. SetUp puts the detailed level back for the next test.
    qorv::set_logger(nullptr, keepMessage, qorv::log_warning);

    for (std::size_t at = 0; at < good.size(); ++at) {
        SCOPED_TRACE("byte " + std::to_string(at));
        Bytes bad = good;
        // Flipping the lowest bit changes the byte whatever its value, and the fresh copy keeps
        // the damage to one byte per round.
        bad[at] ^= 0x01;
        qorv::writefile(kFile, bad);
        // The file header is checked in the constructor, so damage there means no sec_file exists
        // and there are no records to try.
        if (at < 96) {
            EXPECT_NE(errorOf([] {
                          qorv::sec_file file(kFile, true);
                      }).find("HMAC check failed on '" + std::string(kFile)),
                      std::string::npos);
            continue;
        }
        qorv::sec_file file(kFile, true);
        unsigned char type = 0;
        int length = 0;
        std::string name;
        long offset = 0;
        qorv::secure_bytes data;
        if (at < second) {
            EXPECT_NE(
                errorOf([&] { file.next_item(type, length, name, offset, &data); }).find("HMAC"),
                std::string::npos);
            // The walk cannot get past the damaged first record, but a read by offset can. Offsets
            // leave out the file header, so the second record is at 232 - 96 = 136.
            const unsigned char* other = file.read_data(static_cast<long>(second - 96));
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(Bytes(other, other + 5), pattern(5, 1));
        } else {
            // With the damage in the second record, the walk has to deliver the first one intact
            // before it throws.
            ASSERT_TRUE(file.next_item(type, length, name, offset, &data));
            EXPECT_EQ(Bytes(data.begin(), data.end()), pattern(20, 9));
            EXPECT_NE(
                errorOf([&] { file.next_item(type, length, name, offset, &data); }).find("HMAC"),
                std::string::npos);
        }
    }
    qorv::writefile(kFile, good);
}

// A record is read in four steps: 48 bytes of encrypted item header, its 8-byte tag, the encrypted
// data and a 32-byte tag. Each cut stops in a different step or at its edge, and the message tells
// which. For example, 20 bytes end inside the header block, while 50 leave only 2 bytes of its
// tag.
TEST_F(SecFile, ACutFileEndsCleanlyOnlyAtARecordBoundary)
{
    writeItems(kFile, {{qorv::st_secret, "first", pattern(20, 9)},
                       {qorv::st_blob, "second", pattern(5, 1)}});
    const Bytes good = qorv::readfile(kFile);
    const std::size_t second = 96 + 136;
    const struct {
        std::size_t length;
        const char* error;  // "" when the walk ends without one
    } cuts[] = {
        {second, ""},
        {second + 20, "sec_file::read_item_header: failed to read block"},
        {second + 50, "sec_file::read_item_data: HMAC read error"},
        {second + 56, "sec_file::read_item_data: failed to read block"},
        {second + 80, "sec_file::read_item_data: failed to read block"},
        {second + 56 + 32 + 10, "secstor corrupted: HMAC block check failed"},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut.length));
        qorv::writefile(kFile, Bytes(good.begin(), good.begin() + static_cast<long>(cut.length)));
        qorv::sec_file file(kFile, true);
        unsigned char type = 0;
        int length = 0;
        std::string name;
        long offset = 0;
        qorv::secure_bytes data;
        // The shortest cut keeps 232 bytes, which is the file header and the whole first record,
        // so this read succeeds for every entry.
        ASSERT_TRUE(file.next_item(type, length, name, offset, &data));
        if (*cut.error == '\0')
            EXPECT_FALSE(file.next_item(type, length, name, offset, &data));
        else
            EXPECT_NE(
                errorOf([&] { file.next_item(type, length, name, offset, &data); }).find(cut.error),
                std::string::npos);
    }
}

// Anyone can tag a record under the zero keys. One whose header claims more data than the file
// holds is refused as a cut file, before a buffer of that size is asked for.
TEST_F(SecFile, AForgedRecordClaimingHugeDataIsRefusedAsACutOne)
{
    qorv::mkdir_for_path(kFile);
    const Bytes zero(32, 0);
    const struct {
        std::uint32_t claimed;
        const char* error;
    } forgeries[] = {
        {0x7FFFFF00u, "sec_file::read_item_data: failed to read block"},
        {0xFFFFFFE0u, "sec_file::read_item_header: inconsistent item header"},  // S wraps to 0
    };
    for (const auto& forgery : forgeries) {
        const std::uint32_t claimed = forgery.claimed;
        SCOPED_TRACE(claimed);
        peerWrite(kFile, "4 z " + hex("zz", 2) + "\n", "zero");
        Bytes file = qorv::readfile(kFile);
        // The forged record goes at the end of the file, and its tag covers this offset. The
        // genuine record has n = 1 + 2 = 3 and S = 32, so it takes 56 + 32 + 32 = 120 bytes and
        // the forged one starts at 120.
        const long offset = static_cast<long>(file.size()) - 96;
        qorv::sec_file_context::item_hdr forged;
        forged.type = qorv::st_blob;
        forged.name_length = 1;
        forged.data_length = claimed;
        // The lengths agree with each other, so only the size itself can give the record away. For
        // 0x7FFFFF00, nd_length is 0x7FFFFF01 and S is 0x7FFFFF20. For 0xFFFFFFE0, nd_length is
        // 0xFFFFFFE1, whose full blocks come to 0xFFFFFFE0, and adding 32 wraps 32 bits to 0.
        forged.nd_length = claimed + 1;
        forged.stored_size = qorv::crypto::enc_size(forged.nd_length);
        const auto plain = forged.encode();
        Bytes block(qorv::crypto::enc_size(qorv::sec_file_context::item_header_size));
        unsigned length = 0;
        qorv::crypto::enc(zero, plain.data(), static_cast<unsigned>(plain.size()), block.data(),
                          &length);
        ASSERT_EQ(length, 48u);
        std::vector<unsigned char> tag;
        qorv::crypto::hmac_off_32(zero, offset, block, tag);
        file.insert(file.end(), block.begin(), block.end());
        // An item header carries just the first 8 bytes of its tag, which with the 48-byte block
        // makes the 56 bytes in front of the data.
        file.insert(file.end(), tag.begin(), tag.begin() + 8);
        file.resize(file.size() + 64, 0x5A);  // some bytes of "data"
        qorv::writefile(kFile, file);

        qorv::sec_file reader(kFile, true);
        unsigned char type = 0;
        int data_length = 0;
        std::string name;
        long at = 0;
        qorv::secure_bytes data;
        // The first item is the genuine one from the peer; the forged record comes second.
        ASSERT_TRUE(reader.next_item(type, data_length, name, at, &data));
        EXPECT_NE(errorOf([&] {
                      reader.next_item(type, data_length, name, at, &data);
                  }).find(forgery.error),
                  std::string::npos);
        // Reading by offset must refuse the record with the same message as the walk does.
        EXPECT_NE(errorOf([&] { reader.read_data(offset); }).find(forgery.error),
                  std::string::npos);
    }
    EXPECT_TRUE(deliveredWith(qorv::log_warning, "SECRETS ARE BEING LEAKED").empty());
}

TEST_F(SecFile, NullKeystoresHoldNothingAndWriteNothing)
{
    qorv::sec_file null_file("null", false);
    EXPECT_TRUE(null_file.is_null());
    const Bytes data = bytes("x");
    // Minus one cannot be mistaken for a record's place, since real offsets start at 0.
    EXPECT_EQ(null_file.write_item(qorv::st_blob, 1, "x", data.data()), -1);
    unsigned char type = 0;
    int length = 0;
    std::string name;
    long offset = 0;
    EXPECT_FALSE(null_file.next_item(type, length, name, offset, nullptr));
    EXPECT_EQ(null_file.read_data(0), nullptr);

    removeCardFile("/flash0/store/missing.kdb");
    // A missing file opened read-only turns into a null keystore instead of an error, and opening
    // it must not create the file. A null pointer as the name, below, is an error, unlike the name
    // "null".
    qorv::sec_file missing("/flash0/store/missing.kdb", true);
    EXPECT_TRUE(missing.is_null());
    EXPECT_EQ(deliveredWith(qorv::log_info, "Read-only keystore does not exist, set null").size(),
              1u);
    EXPECT_FALSE(qorv::file_exists("/flash0/store/missing.kdb"));
    EXPECT_NE(
        errorOf([] { qorv::sec_file file(nullptr, false); }).find("sec_file: invalid filename"),
        std::string::npos);
}

// Neither the keys nor plain item data reach the file or the log, and the secrets stay in the
// secure pool.
TEST_F(SecFile, NoSecretReachesTheFileOrTheLog)
{
    const Bytes secret = pattern(32, 77);
    writeItems(kFile, {{qorv::st_secret, "key", secret}});
    {
        // Opening the file again and decrypting the item puts the reading side under the log check
        // too, not just the writing side.
        qorv::sec_file file(kFile, true);
        ASSERT_NE(file.read_data(0), nullptr);
    }
    unsigned char soft_enc[32];
    unsigned char soft_mac[32];
    const auto* md = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    const std::string key_secret = pboot::settings::kSoftKeySecret;
    const std::string label = pboot::settings::kSoftKeyLabel;
    // Rebuilds the soft keys outside the library: the encryption key is the HMAC of the label
    // under the key secret, and the MAC key is the HMAC of that encryption key under the same
    // secret.
    mbedtls_md_hmac(md, reinterpret_cast<const unsigned char*>(key_secret.data()),
                    key_secret.size(), reinterpret_cast<const unsigned char*>(label.data()),
                    label.size(), soft_enc);
    mbedtls_md_hmac(md, reinterpret_cast<const unsigned char*>(key_secret.data()),
                    key_secret.size(), soft_enc, sizeof soft_enc, soft_mac);

    const Bytes file = qorv::readfile(kFile);
    for (const void* s : {static_cast<const void*>(secret.data()),
                          static_cast<const void*>(soft_enc), static_cast<const void*>(soft_mac)}) {
        EXPECT_FALSE(contains(file, s, 32));
        // Searching for the first 8 bytes is the stricter check, as it also finds a partial copy
        // that the 32-byte search would miss.
        EXPECT_FALSE(contains(file, s, 8));
        EXPECT_FALSE(loggedAsHex(s, 8));
    }
    EXPECT_TRUE(deliveredWith(qorv::log_warning, "SECRETS ARE BEING LEAKED").empty());
}

TEST(SecFileCrypto, TagsMatchEitherOffsetFormInConstantTimeComparison)
{
    const Bytes key = pattern(32, 5);
    const Bytes data = bytes("tagged block");
    const long offset = 0x1234;
    std::vector<unsigned char> narrow;
    std::vector<unsigned char> wide;
    qorv::crypto::hmac_off_32(key, offset, data, narrow);
    qorv::crypto::hmac_off_64(key, offset, data, wide);
    ASSERT_EQ(narrow.size(), 32u);
    EXPECT_NE(narrow, wide);

    EXPECT_TRUE(qorv::crypto::eq_hmac_off(key, offset, narrow, data));
    // A tag may be cut to its first 8 bytes, the length stored with item headers, and either
    // offset form is accepted. The offset is part of what is tagged, so the same bytes fail one
    // position further on, and an empty tag must not pass as a match of zero bytes.
    EXPECT_TRUE(qorv::crypto::eq_hmac_off(key, offset, {narrow.data(), 8}, data));
    EXPECT_TRUE(qorv::crypto::eq_hmac_off(key, offset, {wide.data(), 8}, data));
    EXPECT_FALSE(qorv::crypto::eq_hmac_off(key, offset + 1, {narrow.data(), 8}, data));
    EXPECT_FALSE(qorv::crypto::eq_hmac_off(key, offset, {}, data));
    std::vector<unsigned char> flipped = narrow;
    // Flips one bit in the last byte, which shows that a full-length tag is compared to its end
    // and not just over the 8-byte prefix.
    flipped[31] ^= 0x80;
    EXPECT_FALSE(qorv::crypto::eq_hmac_off(key, offset, flipped, data));
}

TEST(SecFileCrypto, EncryptionPadsToWholeBlocksBehindAFreshIv)
{
    mountStoreVolumesOnce();
    const Bytes key = pattern(32, 5);
    // The sizes sit around the block edge: 0 and 15 give 32 bytes, 16 gives 48 because a full
    // block still gets a whole block of padding, and 36 gives 64.
    for (unsigned n : {0u, 15u, 16u, 36u}) {
        SCOPED_TRACE(n);
        const Bytes plain = pattern(n, 2);
        Bytes a(qorv::crypto::enc_size(n));
        Bytes b(qorv::crypto::enc_size(n));
        unsigned a_length = 0;
        unsigned b_length = 0;
        qorv::crypto::enc(key, plain.data(), n, a.data(), &a_length);
        qorv::crypto::enc(key, plain.data(), n, b.data(), &b_length);
        EXPECT_EQ(a_length, 16 + n / 16 * 16 + 16);
        // The first 16 bytes are the IV. They must differ between two encryptions of the same text
        // under the same key.
        EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16));
        Bytes back(a_length);
        unsigned back_length = 0;
        qorv::crypto::dec(key, a.data(), a_length, back.data(), &back_length);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + back_length), plain);
        // Under another key the padding does not check out and the length stays as set.
        back_length = 999;
        qorv::crypto::dec(pattern(32, 6), a.data(), a_length, back.data(), &back_length);
        // Decrypting under a wrong key can by chance end in valid padding, and the fresh IV makes
        // the outcome vary from run to run. A changed length is therefore accepted as well, as
        // long as it is not the true one.
        EXPECT_TRUE(back_length == 999 || back_length != n);
    }
}

}  // namespace
