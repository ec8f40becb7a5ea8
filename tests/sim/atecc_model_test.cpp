// The crypto chip model as the chip's published behaviour describes it: packets, CRC, power states,
// zones and locks, and the commands with their MACs and P-256 results checked by computing them
// here with mbedTLS. The chip is driven byte by byte through its bus interface.
#include "atecc_wire.h"

#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>

#include <random>

namespace {

using namespace atecc_test;

// Drives the chip model through its bus interface and checks each answer against a value worked
// out on the test's side. A test starts on a newly made, awake chip; configure() writes and locks
// the slot plan, then personalize() stores the authorization key and locks the data, and the order
// cannot be swapped. The helpers after that repeat the chip's TempKey arithmetic, so a nonce feeds
// GenDig or CheckMac, whose result feeds an encrypted read, an encrypted write or an
// authorization. Chip state carries on from step to step, so moving a line inside a test can
// change later results.
class AteccModel : public testing::Test {
protected:
    void SetUp() override { fresh(AteccKind::Atecc608B); }

    // Replaces the chip under the same wire, so locks, keys and TempKey from earlier steps are
    // gone. Tests that need another kind call it before configure().
    void fresh(AteccKind kind)
    {
        chip.manufacture(kind, kSeed);
        chip.powerUp();
        wire.wake();
    }

    // Reads the 128 bytes as four 32-byte blocks. Bit 7 of the zone asks for 32 bytes, and the
    // block number sits above three word bits: block 2 is address 0x10 and gives bytes 64-95.
    Bytes config()
    {
        Bytes all;
        for (std::uint16_t block = 0; block < 4; ++block) {
            const Bytes part = wire.run(kRead, 0x80, static_cast<std::uint16_t>(block << 3));
            EXPECT_EQ(part.size(), 32u);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    // The slot plan this system writes: P-256 keys in even slots 0-6 behind authorization with
    // slot 15, ECDH results into the odd slot after them, encrypted data in 8-14, the key in 15.
    void configure()
    {
        // Two-byte fields are stored low byte first: 0x20CF becomes CF 20.
        auto put = [](Bytes& c, std::size_t at, std::uint16_t v) {
            c[at] = static_cast<std::uint8_t>(v);
            c[at + 1] = static_cast<std::uint8_t>(v >> 8);
        };
        // Starts from what the chip holds, so bytes outside the plan are written back unchanged.
        Bytes c = config();
        for (unsigned s = 0; s < 16; ++s) {
            const bool key = s < 8 && s % 2 == 0;
            // The nested choice reads: slots 0, 2, 4 and 6 get 0x20CF, slots 1, 3, 5, 7 and 15 get
            // 0x8FCF, and 8-14 get 0x4FCF. The low nibble F of the last two names slot 15 as the
            // ReadKey, which is why genDigSlot15() can make the pad for reading them.
            const std::uint16_t sc = key ? 0x20CF : s < 8 || s == 15 ? 0x8FCF : 0x4FCF;
            // The F in the high byte of 0x0FF3 names slot 15 as the key to authorize with. 0x003C
            // and 0x001C differ in the Lockable bit, 0x20, which slot 15 does not get.
            const std::uint16_t kc = key ? 0x0FF3 : s == 15 ? 0x001C : 0x003C;
            // SlotConfig starts at byte 20 and KeyConfig at byte 96, two bytes a slot, so slot 15
            // ends at bytes 51 and 127.
            put(c, 20 + 2 * s, sc);
            put(c, 96 + 2 * s, kc);
        }
        if (chip.state().kind != AteccKind::Atecc508A) {
            c[90] = 0x02;  // I/O protection key enabled
            c[91] = 0xF5;  // in slot 15; ECDH and KDF outputs encrypted
        }
        // The zone is written a word at a time because block writes that touch the lock bytes are
        // refused. Byte 20 is word 5, the first writable one.
        for (std::size_t at = 20; at < 128; at += 4) {
            // Word 21, bytes 84-87, holds UserExtra and the lock bytes; a plain write there
            // answers kExec and would end configure() early.
            if (at >= 84 && at < 88)
                continue;
            ASSERT_EQ(wire.status(kWrite, 0x00, static_cast<std::uint16_t>(at / 4),
                                  Bytes(c.begin() + at, c.begin() + at + 4)),
                      kOk)
                << at;
        }
        // The lock takes a CRC over the zone as it stands now, so config() is read again here,
        // after the last write.
        ASSERT_EQ(wire.status(kLock, 0x00, sim::ateccCrc(config())), kOk);
    }

    // Needs the configuration locked, since data writes are refused before that. The key goes in
    // as clear text, which works only until the data lock on the next step. Bit 7 of Lock mode
    // 0x81 skips the summary check, so the 0 passed with it is not compared.
    void personalize()
    {
        ASSERT_EQ(wire.status(kWrite, 0x82, kAuthKeyAddress, kAuthKey), kOk);
        ASSERT_EQ(wire.status(kLock, 0x81, 0), kOk);
    }

    // Nonce mode 0: the TempKey the chip now holds, computed here.
    Bytes randomNonce()
    {
        // A fixed NumIn is enough: the chip's random reply makes the TempKey differ from call to
        // call once the configuration is locked.
        const Bytes numIn(20, 0x42);
        const Bytes randOut = wire.run(kNonce, 0x00, 0, numIn);
        EXPECT_EQ(randOut.size(), 32u);
        // The three closing bytes are the opcode, the mode and a zero. A nonce sent with another
        // mode would need its mode byte here too, or the two TempKeys part ways.
        return sha256(cat({randOut, numIn, {0x16, 0x00, 0x00}}));
    }

    // Proves knowledge of `key` against slot 15 with CheckMac and returns its status. A wrong key
    // is a valid call that gives kMiscompare, and it also drops an authorization already held.
    std::uint8_t authorize(const Bytes& key)
    {
        const Bytes tempKey = randomNonce();
        Bytes block(24, 0);
        // These three bytes are the serial number parts the chip mixes in. The rest of the block
        // stays zero to match the zero OtherData sent below, making a message of 32 + 32 + 24 = 88
        // bytes.
        block[15] = 0xEE;
        block[20] = 0x01;
        block[21] = 0x23;
        const Bytes response = sha256(cat({key, tempKey, block}));
        // Mode 1 takes the challenge from TempKey, so the 32 challenge bytes in the packet are
        // filler. With the response and 13 bytes of OtherData the data is 77 bytes long.
        return wire.status(kCheckMac, 0x01, kAuthSlot, cat({Bytes(32, 0), response, Bytes(13, 0)}));
    }

    // Nonce and GenDig with the key of slot 15: the TempKey that pads one encrypted block.
    Bytes genDigSlot15()
    {
        // The nonce must come first: GenDig hashes the TempKey already there and replaces it with
        // the result.
        const Bytes tempKey = randomNonce();
        EXPECT_EQ(wire.status(kGenDig, 0x02, kAuthSlot), kOk);
        // The message is 32 + 4 + 28 + 32 = 96 bytes. The four bytes repeat the command as sent,
        // opcode, zone and slot low byte first, so they must change together with the call above.
        return sha256(cat({kAuthKey, {0x15, 0x02, kAuthSlot, 0x00}, serialForMac(), tempKey}));
    }

    // Sends one 32-byte block to a slot that takes encrypted writes. The same TempKey serves as
    // the pad and as the key of the MAC, and the MAC covers the plain text, not the cipher text.
    std::uint8_t encryptedWrite(std::uint16_t address, const Bytes& plain, bool spoilMac = false)
    {
        const Bytes tempKey = genDigSlot15();
        // Opcode, zone and address in the MAC must equal those of the command below. For address
        // 0x0C40 the last two bytes are 40 0C.
        Bytes mac = sha256(cat({tempKey,
                                {0x12, 0xC2, static_cast<std::uint8_t>(address),
                                 static_cast<std::uint8_t>(address >> 8)},
                                serialForMac(),
                                plain}));
        // Only the MAC is spoiled, after it was computed; the cipher text stays right, so a
        // refusal can be put down to the MAC check.
        if (spoilMac)
            mac[0] ^= 1;
        return wire.status(kWrite, 0xC2, address, cat({xorBytes(plain, tempKey), mac}));
    }

    // Makes a new pad for the block and takes it off the reply. It needs a slot whose ReadKey is
    // slot 15.
    Bytes encryptedRead(std::uint16_t address)
    {
        const Bytes tempKey = genDigSlot15();
        const Bytes cipher = wire.run(kRead, 0x82, address);
        EXPECT_EQ(cipher.size(), 32u);
        // A refused read answers one status byte. It is returned as it came, so the caller's
        // comparison shows the status and not a padded byte.
        return cipher.size() == 32 ? xorBytes(cipher, tempKey) : cipher;
    }

    // Declared before the wire, which takes a reference to it when the fixture is built.
    Atecc chip;
    Wire wire{chip};
};

// ---- mbedTLS on the test's side ----

int testRandom(void*, unsigned char* out, std::size_t n)
{
    // The generator is static with a fixed seed, so successive calls go on in one sequence that
    // repeats from run to run. That suits a test key and nothing else.
    static std::mt19937 generator(7);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(generator());
    return 0;
}

// Owns the P-256 parameters for the length of a test. This and the two wrappers below are handed
// on by reference, because a member-wise copy would free the same memory twice.
struct Curve {
    Curve()
    {
        mbedtls_ecp_group_init(&group);
        mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1);
    }
    ~Curve() { mbedtls_ecp_group_free(&group); }
    mbedtls_ecp_group group;
};

// Initialised before use and freed on leaving scope, also when an ASSERT returns early.
struct Point {
    Point() { mbedtls_ecp_point_init(&p); }
    ~Point() { mbedtls_ecp_point_free(&p); }
    mbedtls_ecp_point p;
};

// Holds one big number: a private scalar, a shared secret, or half of a signature.
struct Mpi {
    Mpi() { mbedtls_mpi_init(&v); }
    ~Mpi() { mbedtls_mpi_free(&v); }
    // Writes big-endian, filled with zeros on the left to 32 bytes, so a secret that happens to
    // start with a zero byte still compares equal to the chip's.
    Bytes bytes() const
    {
        Bytes out(32);
        mbedtls_mpi_write_binary(&v, out.data(), out.size());
        return out;
    }
    mbedtls_mpi v;
};

// Turns the chip's 64 bytes, X then Y, into an mbedTLS point and checks that it is a valid public
// key.
void readPoint(Curve& curve, Point& point, const Bytes& xy)
{
    // The chip leaves out the format byte that mbedTLS expects, 04 for an uncompressed point.
    const Bytes uncompressed = cat({{0x04}, xy});
    ASSERT_EQ(mbedtls_ecp_point_read_binary(&curve.group, &point.p, uncompressed.data(),
                                            uncompressed.size()),
              0);
    ASSERT_EQ(mbedtls_ecp_check_pubkey(&curve.group, &point.p), 0);
}

// The way back for keys sent to the chip: 65 bytes are written and the leading format byte is
// dropped.
Bytes writePoint(Curve& curve, Point& point)
{
    Bytes out(65);
    std::size_t length = 0;
    mbedtls_ecp_point_write_binary(&curve.group, &point.p, MBEDTLS_ECP_PF_UNCOMPRESSED, &length,
                                   out.data(), out.size());
    return Bytes(out.begin() + 1, out.end());
}

// ---- packets and power ----

TEST(AteccCrc, MatchesThePublishedVectors)
{
    struct Vector {
        Bytes bytes;  // with the CRC, low byte first
    };
    // The count 0x23 is 35: itself, 32 bytes of pattern and two bytes of CRC.
    Bytes unlockedRandom{0x23};
    for (int i = 0; i < 8; ++i)
        unlockedRandom.insert(unlockedRandom.end(), {0xFF, 0xFF, 0x00, 0x00});
    unlockedRandom.insert(unlockedRandom.end(), {0x41, 0x1A});
    const Vector vectors[] = {
        {{0x07, 0x30, 0x00, 0x00, 0x00, 0x03, 0x5D}},
        {{0x07, 0x1B, 0x00, 0x00, 0x00, 0x24, 0xCD}},
        {{0x07, 0x02, 0x80, 0x00, 0x00, 0x09, 0xAD}},
        {{0x04, 0x00, 0x03, 0x40}},
        {{0x04, 0x11, 0x33, 0x43}},
        {unlockedRandom},
    };
    for (const Vector& v : vectors) {
        // The CRC covers everything before its own two bytes. For 04 11 33 43 it runs over 04 11
        // and must give 0x4333.
        const std::uint16_t crc = sim::ateccCrc(Bytes(v.bytes.begin(), v.bytes.end() - 2));
        EXPECT_EQ(crc, le16(v.bytes, v.bytes.size() - 2)) << testing::PrintToString(v.bytes);
    }
}

TEST_F(AteccModel, WakeNeedsSixtyMicrosecondsLowThenAnswersItsStatusAfterWake)
{
    // The fixture leaves the chip awake, so it has to sleep before a wake can be tested.
    wire.sleep();
    EXPECT_FALSE(wire.receive(4));
    wire.pulse(Atecc::kWakeLowNs - 1000);  // a short low level does not wake it
    // Waits the full wake-up time, so the silence that follows is due to the short pulse and not
    // to asking too early.
    passModelTime(Atecc::kWakeHighNs);
    EXPECT_FALSE(wire.receive(4));
    wire.pulse(Atecc::kWakeLowNs);
    EXPECT_FALSE(wire.receive(4)) << "answers before its wake-up time";
    passModelTime(Atecc::kWakeHighNs);
    EXPECT_EQ(wire.receive(4), (Bytes{0x04, 0x11, 0x33, 0x43}));
    // Word address 00 rewinds the output; an awake chip ignores another pulse.
    EXPECT_TRUE(wire.send({0x00}));
    // Had the chip taken this pulse as a wake, it would be silent for its wake-up time. The two
    // short reads after it also show that the output position survives a STOP.
    wire.pulse(Atecc::kWakeLowNs * 2);
    EXPECT_EQ(wire.receive(2), (Bytes{0x04, 0x11}));
    EXPECT_EQ(wire.receive(2), (Bytes{0x33, 0x43}));
}

TEST_F(AteccModel, IdleKeepsTempKeySleepAndTheWatchdogLoseIt)
{
    // GenDig on a configuration block needs a valid TempKey, so it shows whether one survived.
    auto tempKeyValid = [&] { return wire.status(kGenDig, 0x00, 0) == kOk; };
    // Nonce mode 3 loads the 32 bytes into TempKey as they are, which gives a known valid TempKey
    // without a random draw.
    ASSERT_EQ(wire.status(kNonce, 0x03, 0, Bytes(32, 0x11)), kOk);
    wire.idle();
    EXPECT_FALSE(wire.receive(1)) << "an idle chip does not answer";
    wire.wake();
    EXPECT_TRUE(tempKeyValid());

    wire.sleep();
    wire.wake();
    EXPECT_FALSE(tempKeyValid());

    ASSERT_EQ(wire.status(kNonce, 0x03, 0, Bytes(32, 0x11)), kOk);
    // Reloaded just before, so the loss seen below comes from the watchdog and not from the
    // earlier sleep.
    passModelTime(Atecc::kWatchdogNs);
    EXPECT_FALSE(wire.receive(1)) << "the watchdog put it to sleep";
    wire.wake();
    EXPECT_FALSE(tempKeyValid());

    // A command that would outlast the watchdog is not started.
    wire.sleep();
    wire.wake();
    // wake() has already used kWakeHighNs, which leaves 10 ms of the watchdog period. Random takes
    // 15 ms on this kind and so cannot finish; the chip answers 0xEE.
    passModelTime(Atecc::kWatchdogNs - Atecc::kWakeHighNs - 10 * kMs);
    EXPECT_EQ(wire.status(kRandom, 0, 0), 0xEE);
}

TEST_F(AteccModel, NacksWhileBusyForTheCommandsExecutionTime)
{
    struct Case {
        AteccKind kind;
        std::uint8_t opcode;
        std::uint64_t typicalMs;
    };
    constexpr std::uint64_t kMargin = 300000;  // what the test's own code may take under QEMU
    const Case cases[] = {
        {AteccKind::Atecc608B, kRandom, 15},
        {AteccKind::Atecc508A, kRandom, 1},
        {AteccKind::Atecc608A, kInfo, 1},
        {AteccKind::Atecc508A, kNonce, 1},
    };
    for (const Case& c : cases) {
        fresh(c.kind);
        // Nonce needs its 20 bytes of NumIn, or it would be refused as a bad packet and its time
        // would not be measured.
        const Bytes data = c.opcode == kNonce ? Bytes(20, 0) : Bytes{};
        ASSERT_TRUE(wire.send(cat({{0x03}, packet(c.opcode, 0, 0, data)})));
        // receive(1) tries the address once, so a busy chip must add exactly one to this count.
        const std::uint32_t before = chip.nackedAddresses();
        // Stops 0.3 ms short of the end: for a 15 ms command the chip is asked at 14.7 ms and must
        // still be busy.
        passModelTime(c.typicalMs * kMs - kMargin);
        EXPECT_FALSE(wire.receive(1));
        EXPECT_EQ(chip.nackedAddresses(), before + 1);
        passModelTime(kMargin);
        EXPECT_TRUE(wire.receive(1));
    }
}

TEST_F(AteccModel, RefusesBadPacketsAndParameters)
{
    Bytes corrupt = packet(kInfo, 0, 0);
    // Byte 5 is the low CRC byte of a packet without data.
    corrupt[5] ^= 1;
    EXPECT_EQ(wire.command(corrupt), Bytes{kBadCrc});
    Bytes shortCount = packet(kInfo, 0, 0);
    // The count now promises 8 bytes where 7 are sent.
    shortCount[0] = 8;
    EXPECT_EQ(wire.command(shortCount), Bytes{kBadCrc});
    EXPECT_FALSE(wire.send({0x04})) << "no such word address";

    struct Case {
        std::uint8_t opcode, p1;
        std::uint16_t p2;
        Bytes data;
    };
    // The chip is new here, with zones unlocked and no TempKey, yet the answer is kParse and not
    // kExec: parameters are judged before state. In the slot 9 case, 72 bytes fill blocks 0 and 1
    // and only 8 bytes of block 2, so a 32-byte read does not fit.
    const Case parseErrors[] = {
        {0x7E, 0, 0, {}},                       // no such command
        {kRead, 0x03, 0, {}},                   // zone 3
        {kRead, 0x00, 0x20, {}},                // past the configuration zone
        {kRead, 0x82, 0x09 << 3 | 0x0200, {}},  // block 2 of a 72-byte slot
        {kNonce, 0x02, 0, Bytes(20, 0)},        // no mode 2
        {kNonce, 0x00, 0, Bytes(19, 0)},        // NumIn is 20 bytes
        {kNonce, 0x03, 0, Bytes(20, 0)},        // pass-through takes 32
        {kWrite, 0x00, 5, Bytes(3, 0)},
        {kInfo, 0x07, 0, {}},
        {kGenKey, 0x02, 0, {}},
        {kSign, 0x00, 0, {}},  // only the external message mode
        {kSelfTest, 0x40, 0, {}},
    };
    for (const Case& c : parseErrors)
        EXPECT_EQ(wire.status(c.opcode, c.p1, c.p2, c.data), kParse)
            << int(c.opcode) << " " << int(c.p1);
}

TEST_F(AteccModel, InfoAndSelfTestTellTheKindsApart)
{
    struct Case {
        AteccKind kind;
        Bytes revision;
        std::uint8_t selfTest;
    };
    const Case cases[] = {
        {AteccKind::Atecc508A, {0x00, 0x00, 0x50, 0x00}, kParse},
        {AteccKind::Atecc608A, {0x00, 0x00, 0x60, 0x02}, kOk},
        {AteccKind::Atecc608B, {0x00, 0x00, 0x60, 0x03}, kOk},
    };
    for (const Case& c : cases) {
        fresh(c.kind);
        EXPECT_EQ(wire.run(kInfo, 0, 0), c.revision);
        EXPECT_EQ(wire.status(kSelfTest, 0x3D, 0), c.selfTest);
        EXPECT_EQ(wire.status(kSelfTest, 0x01, 0), c.selfTest);
        const Bytes head = wire.run(kRead, 0x80, 0);
        // Bytes 4-7 of the configuration repeat the revision that Info reports.
        EXPECT_EQ(Bytes(head.begin() + 4, head.begin() + 8), c.revision);
        // These serial number bytes are the ones the MAC helpers have written in; if the model's
        // serial changed there, the MAC tests would fail as well.
        EXPECT_EQ(head[0], 0x01);
        EXPECT_EQ(head[1], 0x23);
        EXPECT_EQ(head[12], 0xEE);
    }
}

// ---- zones and locks ----

TEST_F(AteccModel, RandomIsAFixedPatternUntilTheConfigurationIsLocked)
{
    Bytes pattern;
    for (int i = 0; i < 8; ++i)
        pattern.insert(pattern.end(), {0xFF, 0xFF, 0x00, 0x00});
    EXPECT_EQ(wire.run(kRandom, 0, 0), pattern);
    EXPECT_EQ(wire.run(kNonce, 0, 0, Bytes(20, 0)), pattern)
        << "the Nonce draws from the same generator";
    configure();
    const Bytes first = wire.run(kRandom, 0, 0);
    const Bytes second = wire.run(kRandom, 0, 0);
    // Without the size check a one-byte error reply would pass as different from the pattern.
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, pattern);
    EXPECT_NE(first, second);
}

TEST_F(AteccModel, ConfigurationWritesAndTheLockSummaries)
{
    const Bytes word{0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(wire.status(kWrite, 0x00, 5, word), kOk);  // bytes 20-23
    const Bytes written = config();
    EXPECT_EQ(Bytes(written.begin() + 20, written.begin() + 24), word);
    EXPECT_EQ(wire.status(kWrite, 0x00, 1, word), kExec) << "bytes 0-15 never change";
    EXPECT_EQ(wire.status(kWrite, 0x00, 21, word), kExec)
        << "UserExtra and the locks have their own commands";
    // Address 0x10 is block 2, bytes 64-95, which takes in bytes 84-87.
    EXPECT_EQ(wire.status(kWrite, 0x80, 0x10, Bytes(32, 0)), kExec)
        << "block 2 holds the lock bytes";
    EXPECT_EQ(wire.status(kWrite, 0x82, kSlot8Block0, Bytes(32, 1)), kExec)
        << "data before the configuration lock";
    EXPECT_EQ(wire.status(kLock, 0x81, 0), kExec) << "data cannot lock first";

    const std::uint16_t summary = sim::ateccCrc(config());
    // The wrong summary is tried first, because a lock cannot be undone to test it afterwards.
    EXPECT_EQ(wire.status(kLock, 0x00, static_cast<std::uint16_t>(summary ^ 1)), kExec);
    EXPECT_EQ(wire.status(kLock, 0x00, summary), kOk);
    // Byte 87 is the configuration's lock byte; it reads zero once locked.
    EXPECT_EQ(config()[87], 0x00);
    EXPECT_EQ(wire.status(kLock, 0x00, summary), kExec) << "locking twice";
    EXPECT_EQ(wire.status(kWrite, 0x00, 5, word), kExec);

    // Data before its lock: written in the clear, never read back.
    const Bytes plain(32, 0x3C);
    EXPECT_EQ(wire.status(kWrite, 0x82, kSlot8Block0, plain), kOk);
    EXPECT_EQ(wire.status(kWrite, 0x02, 9 << 3, Bytes(4, 1)), kOk);
    EXPECT_EQ(wire.status(kWrite, 0x01, 0, Bytes(4, 0x0A)), kOk);  // OTP
    EXPECT_EQ(wire.run(kRead, 0x02, 9 << 3), Bytes{kExec});
    EXPECT_EQ(wire.run(kRead, 0x01, 0), Bytes{kExec});

    // The data summary: every slot but the private keys (the factory plan's 0-7), then OTP.
    Bytes image;
    for (unsigned s = 8; s < 16; ++s) {
        // Cells that were not written count as 0xFF. The summary needs whole slots in slot order,
        // so each is built at full size and only the written bytes are changed.
        Bytes cells(sim::AteccState::slotSize(s), 0xFF);
        if (s == 8)
            std::copy(plain.begin(), plain.end(), cells.begin());
        if (s == 9)
            std::fill_n(cells.begin(), 4, 1);
        image.insert(image.end(), cells.begin(), cells.end());
    }
    Bytes otp(64, 0xFF);
    std::fill_n(otp.begin(), 4, 0x0A);
    image.insert(image.end(), otp.begin(), otp.end());
    const std::uint16_t dataSummary = sim::ateccCrc(image);
    // Mode 0x01 leaves bit 7 clear, so the summary is compared, unlike in personalize().
    EXPECT_EQ(wire.status(kLock, 0x01, static_cast<std::uint16_t>(dataSummary + 1)), kExec);
    EXPECT_EQ(wire.status(kLock, 0x01, dataSummary), kOk);
    EXPECT_EQ(wire.status(kLock, 0x81, 0), kExec) << "locking twice";
    EXPECT_EQ(wire.run(kRead, 0x02, 9 << 3), (Bytes{1, 1, 1, 1}));
    EXPECT_EQ(wire.run(kRead, 0x01, 0), (Bytes(4, 0x0A)));
    EXPECT_EQ(wire.status(kWrite, 0x01, 0, Bytes(4, 0)), kExec) << "OTP is read-only once locked";

    // One slot: Lockable, once.
    EXPECT_EQ(wire.status(kLock, 0x82 | 9 << 2, 0), kOk);
    // Bytes 88-89 carry one bit per slot, and a cleared bit means locked. The lock mode above is
    // 0x80 | 0x02 | 9 << 2 = 0xA6, with the slot number from bit 2 up.
    EXPECT_EQ(le16(config(), 88) & (1u << 9), 0u);
    EXPECT_EQ(wire.status(kLock, 0x82 | 9 << 2, 0), kExec);
    EXPECT_EQ(wire.status(kWrite, 0x02, 9 << 3, Bytes(4, 2)), kExec) << "a locked slot";
}

// ---- TempKey, authorization and keys ----

TEST_F(AteccModel, CheckMacAuthorizesTheKeysThatRequireIt)
{
    configure();
    personalize();
    EXPECT_EQ(wire.status(kGenKey, 0x04, 0, Bytes(3, 0)), kExec) << "no authorization yet";
    // The key is wrong but the call is well formed, so this is a miscompare and not an execution
    // error.
    EXPECT_EQ(authorize(Bytes(32, 0x00)), kMiscompare);
    EXPECT_EQ(wire.status(kGenKey, 0x04, 0, Bytes(3, 0)), kExec);
    EXPECT_EQ(authorize(kAuthKey), kOk);
    EXPECT_EQ(wire.run(kGenKey, 0x04, 0, Bytes(3, 0)).size(), 64u);
    EXPECT_EQ(authorize(Bytes(32, 0x01)), kMiscompare)
        << "a failed CheckMac ends the authorization";
    EXPECT_EQ(wire.status(kGenKey, 0x00, 0, Bytes(3, 0)), kExec);

    // Mode bit 2 must match the SourceFlag of the TempKey it uses.
    ASSERT_EQ(wire.status(kNonce, 0x03, 0, Bytes(32, 0)), kOk);
    // Mode 1 asks for a TempKey from a random nonce, while this one was passed in, so the command
    // stops before any comparison.
    EXPECT_EQ(wire.status(kCheckMac, 0x01, kAuthSlot, Bytes(77, 0)), kExec);
    // Loaded again so that the next result does not depend on what the refused command did to
    // TempKey.
    ASSERT_EQ(wire.status(kNonce, 0x03, 0, Bytes(32, 0)), kOk);
    // With bit 2 set the source matches and the comparison takes place; the all-zero response then
    // fails it.
    EXPECT_EQ(wire.status(kCheckMac, 0x05, kAuthSlot, Bytes(77, 0)), kMiscompare);
    EXPECT_EQ(wire.status(kCheckMac, 0x05, kAuthSlot, Bytes(77, 0)), kExec)
        << "CheckMac consumed TempKey";

    // The authorization survives idle, as TempKey does, and not sleep.
    EXPECT_EQ(authorize(kAuthKey), kOk);
    wire.idle();
    wire.wake();
    EXPECT_EQ(wire.run(kGenKey, 0x00, 0, Bytes(3, 0)).size(), 64u);
    wire.sleep();
    wire.wake();
    EXPECT_EQ(wire.status(kGenKey, 0x00, 0, Bytes(3, 0)), kExec);
}

TEST_F(AteccModel, GenKeyAndSignGiveAKeyPairThatMbedTlsVerifies)
{
    configure();
    EXPECT_EQ(wire.status(kGenKey, 0x04, 0), kExec) << "ReqAuth holds before the data lock too";
    personalize();
    EXPECT_EQ(wire.run(kInfo, 0x01, 0), (Bytes{0, 0, 0, 0}));
    ASSERT_EQ(authorize(kAuthKey), kOk);
    // Mode 0x00 derives the public key from a private key already in the slot, while 0x04 creates
    // a new one.
    EXPECT_EQ(wire.status(kGenKey, 0x00, 0, Bytes(3, 0)), kExec) << "no key yet";
    const Bytes created = wire.run(kGenKey, 0x04, 0, Bytes(3, 0));
    ASSERT_EQ(created.size(), 64u);
    EXPECT_EQ(wire.run(kGenKey, 0x00, 0), created);
    EXPECT_EQ(wire.run(kInfo, 0x01, 0), (Bytes{0, 0, 0, 1}));
    // Slot 2 is planned as a key slot too but has had no GenKey, so validity depends on the key
    // and not on the configuration.
    EXPECT_EQ(wire.run(kInfo, 0x01, 2), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(wire.run(kRead, 0x82, 0), Bytes{kExec}) << "private keys are never read";
    EXPECT_EQ(wire.status(kWrite, 0x82, 0, Bytes(32, 0)), kExec) << "nor written";

    const Bytes digest = sha256({'f', 'i', 'r', 'm', 'w', 'a', 'r', 'e'});
    EXPECT_EQ(wire.status(kSign, 0x80, 0), kExec) << "no message in TempKey";
    // Sign takes TempKey as the finished digest, so the hash is made here and the same 32 bytes go
    // to the verification.
    ASSERT_EQ(wire.status(kNonce, 0x03, 0, digest), kOk);
    const Bytes signature = wire.run(kSign, 0x80, 0);
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_EQ(wire.status(kSign, 0x80, 0), kExec) << "Sign consumed TempKey";

    Curve curve;
    Point q;
    readPoint(curve, q, created);
    Mpi r, s;
    // The signature is R then S, 32 bytes each, big-endian.
    mbedtls_mpi_read_binary(&r.v, signature.data(), 32);
    mbedtls_mpi_read_binary(&s.v, signature.data() + 32, 32);
    EXPECT_EQ(mbedtls_ecdsa_verify(&curve.group, digest.data(), digest.size(), &q.p, &r.v, &s.v),
              0);
    Bytes other = digest;
    // One changed bit must fail, which shows that the check above does depend on the message.
    other[0] ^= 1;
    EXPECT_NE(mbedtls_ecdsa_verify(&curve.group, other.data(), other.size(), &q.p, &r.v, &s.v), 0);

    // A new key replaces the old one.
    const Bytes again = wire.run(kGenKey, 0x04, 0, Bytes(3, 0));
    // An error reply would also differ from the old key, so the length is checked first. The
    // authorization given at the start still holds here.
    EXPECT_EQ(again.size(), 64u);
    EXPECT_NE(again, created);
}

// Sets up both ends of a key agreement. prepare() locks the chip it finds, so a test for another
// kind calls fresh() before it.
class AteccEcdh : public AteccModel {
protected:
    // A peer key pair made here, the chip's key in slot 0, and the secret mbedTLS computes.
    void prepare()
    {
        configure();
        personalize();
        ASSERT_EQ(authorize(kAuthKey), kOk);
        chipPublic = wire.run(kGenKey, 0x04, 0, Bytes(3, 0));
        ASSERT_EQ(chipPublic.size(), 64u);
        Curve curve;
        Mpi d, z;
        Point q, chipPoint;
        ASSERT_EQ(mbedtls_ecp_gen_keypair(&curve.group, &d.v, &q.p, testRandom, nullptr), 0);
        peerPublic = writePoint(curve, q);
        readPoint(curve, chipPoint, chipPublic);
        // Here the peer's private key meets the chip's public key; the chip combines its own
        // private key with peerPublic, and both must reach the same 32 bytes.
        ASSERT_EQ(mbedtls_ecdh_compute_shared(&curve.group, &z.v, &chipPoint.p, &d.v, testRandom,
                                              nullptr),
                  0);
        secret = z.bytes();
    }
    Bytes chipPublic, peerPublic, secret;
};

TEST_F(AteccEcdh, On508TheSecretGoesToTheNextSlotAndIsReadEncrypted)
{
    // Must come before prepare(), since a new chip has neither the slot plan nor a key.
    fresh(AteccKind::Atecc508A);
    prepare();
    EXPECT_EQ(wire.status(kEcdh, 0x0C, 0, peerPublic), kParse) << "the 508 knows mode 0 only";
    EXPECT_EQ(wire.status(kEcdh, 0x00, 0, peerPublic), kOk);
    EXPECT_EQ(wire.run(kRead, 0x82, 1 << 3), Bytes{kExec}) << "slot 1 is read encrypted only";
    EXPECT_EQ(encryptedRead(1 << 3), secret);
}

TEST_F(AteccEcdh, On608TheOutputIsEncryptedWithTheIoProtectionKey)
{
    prepare();
    EXPECT_EQ(wire.status(kEcdh, 0x0C, 0, peerPublic), kExec)
        << "ECDH protection forbids a clear reply";
    // In 0x0E, bits 3:2 = 3 send the result back in the reply and bit 1 asks for encryption; 0x0C
    // above is the same without it. The reply is 32 bytes of cipher text and 32 of nonce.
    const Bytes reply = wire.run(kEcdh, 0x0E, 0, peerPublic);
    ASSERT_EQ(reply.size(), 64u);
    const Bytes nonce(reply.begin() + 32, reply.end());
    // Only the first 16 bytes of the nonce enter the pad, although 32 are sent.
    const Bytes pad = sha256(cat({kAuthKey, Bytes(nonce.begin(), nonce.begin() + 16)}));
    EXPECT_EQ(xorBytes(Bytes(reply.begin(), reply.begin() + 32), pad), secret);

    // Mode bits 3:2 = 1: into the odd slot after the key, like the 508's SlotConfig choice.
    EXPECT_EQ(wire.status(kEcdh, 0x04, 0, peerPublic), kOk);
    EXPECT_EQ(encryptedRead(1 << 3), secret);

    Bytes offCurve = peerPublic;
    // X stays and Y changes by one, which takes the point off the curve.
    offCurve[63] ^= 1;
    EXPECT_EQ(wire.status(kEcdh, 0x0E, 0, offCurve), kExec);
    wire.sleep();
    wire.wake();
    EXPECT_EQ(wire.status(kEcdh, 0x0E, 0, peerPublic), kExec) << "authorization is lost in sleep";
}

TEST_F(AteccModel, EncryptedWritesAndReadsOfTheDataSlots)
{
    configure();
    personalize();
    const Bytes plain(32, 0x77);
    EXPECT_EQ(wire.status(kWrite, 0x82, kSlot8Block0, plain), kExec)
        << "slot 8 takes encrypted writes only";
    // The wrong MAC goes first, and the good write then shows that the refusal left the slot
    // writable.
    EXPECT_EQ(encryptedWrite(kSlot8Block0, plain, true), kExec) << "a wrong MAC";
    EXPECT_EQ(encryptedWrite(kSlot8Block0, plain), kOk);
    EXPECT_EQ(wire.run(kRead, 0x82, kSlot8Block0), Bytes{kExec})
        << "no clear read of a secret slot";
    EXPECT_EQ(encryptedRead(kSlot8Block0), plain);

    // Only a GenDig with the slot's ReadKey makes the pad, and it pads one block.
    randomNonce();
    // TempKey is valid here but came from a nonce alone, without the slot's ReadKey mixed in.
    EXPECT_EQ(wire.run(kRead, 0x82, kSlot8Block0), Bytes{kExec});
    genDigSlot15();
    EXPECT_EQ(wire.run(kRead, 0x82, kSlot8Block0).size(), 32u);
    // The first read used up the pad; reusing it would encrypt two blocks with the same bytes.
    EXPECT_EQ(wire.run(kRead, 0x82, kSlot8Block0), Bytes{kExec});

    // A block further in, and the key of slot 15 itself.
    const std::uint16_t block12 = static_cast<std::uint16_t>(12 << 8 | 8 << 3);
    EXPECT_EQ(encryptedWrite(block12, Bytes(32, 0x12)), kOk);
    EXPECT_EQ(encryptedRead(block12), Bytes(32, 0x12));
    // Slot 15 is its own ReadKey, so the key can be read back only by someone who already has it.
    EXPECT_EQ(encryptedRead(kAuthKeyAddress), kAuthKey);
    EXPECT_EQ(wire.status(kWrite, 0x82, kAuthKeyAddress, Bytes(32, 0)), kExec)
        << "slot 15 is never written again";
}

}  // namespace
