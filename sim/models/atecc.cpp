/*
 * Simulates an ATECC508A or 608 secure element at the level of its I2C transactions. A low pulse
 * on SDA wakes the chip, addressed() opens a transaction, receive() gathers bytes, and stop() acts
 * on them; a command packet then goes through execute() and run() to its handler, and the framed
 * reply waits for transmit(). Handlers return reply bytes or throw a Refusal, which execute()
 * turns into a status byte. Lasting state lives in m_nvm and is handed to the store callback after
 * changes, while TempKey, authorization and the bus state are lost on sleep. TempKey links
 * commands: Nonce fills it, GenDig mixes a key into it, and Read, Write, CheckMac, Sign or ECDH
 * then use it.
 */
#include "atecc.h"

#include "sim/model_clock.h"
#include "sim/run.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/sha256.h>

#include <algorithm>
#include <iterator>

namespace sim {

// One checked packet without its count and CRC. `data` is a view into the packet that execute()
// holds, so a handler must copy what it wants to keep.
struct Atecc::Command {
    std::uint8_t opcode;
    std::uint8_t param1;
    std::uint16_t param2;
    std::span<const std::uint8_t> data;
};

namespace {

using Bytes32 = std::array<std::uint8_t, 32>;
using Reply = Atecc::Reply;

constexpr std::uint64_t kNanosPerMs = 1000000;
constexpr std::size_t kMaxPacket = 155;  // the chip's input buffer
constexpr std::size_t kMinPacket = 7;    // count, opcode, param1, param2 (2), CRC (2)
constexpr std::size_t kCrcSize = 2;
constexpr std::size_t kHeaderSize = 5;  // count, opcode, param1, param2

// Word addresses, the first byte of every write.
constexpr std::uint8_t kWordReset = 0x00;
constexpr std::uint8_t kWordSleep = 0x01;
constexpr std::uint8_t kWordIdle = 0x02;
constexpr std::uint8_t kWordCommand = 0x03;

// Opcodes.
constexpr std::uint8_t kRead = 0x02;
constexpr std::uint8_t kWrite = 0x12;
constexpr std::uint8_t kGenDig = 0x15;
constexpr std::uint8_t kNonce = 0x16;
constexpr std::uint8_t kLock = 0x17;
constexpr std::uint8_t kRandom = 0x1B;
constexpr std::uint8_t kCheckMac = 0x28;
constexpr std::uint8_t kInfo = 0x30;
constexpr std::uint8_t kGenKey = 0x40;
constexpr std::uint8_t kSign = 0x41;
constexpr std::uint8_t kEcdh = 0x43;
constexpr std::uint8_t kSelfTest = 0x77;

// Configuration zone bytes.
constexpr std::size_t kSerial0 = 0;
constexpr std::size_t kSerial1 = 1;
// Serial byte 8 lies at offset 12 because the four revision bytes at 4 to 7 split the serial
// number.
constexpr std::size_t kSerial8 = 12;
constexpr std::size_t kRevision = 4;
constexpr std::size_t kSlotConfig = 20;
constexpr std::size_t kUserExtra = 84;
constexpr std::size_t kLockValue = 86;
constexpr std::size_t kLockConfig = 87;
constexpr std::size_t kSlotLocked = 88;
constexpr std::size_t kChipOptions = 90;
constexpr std::size_t kKeyConfig = 96;
constexpr std::size_t kNeverWritten = 16;  // bytes 0-15: serial number, revision, I2C mode
constexpr std::uint8_t kLocked = 0x00;

// SlotConfig.
constexpr std::uint16_t kScReadKeyMask = 0x000F;
constexpr std::uint16_t kScNoMac = 1u << 4;
constexpr std::uint16_t kScEncryptRead = 1u << 6;
constexpr std::uint16_t kScIsSecret = 1u << 7;
constexpr unsigned kScWriteKeyShift = 8;
constexpr unsigned kScWriteConfigShift = 12;
constexpr std::uint16_t kWriteConfigClear = 0x0;
constexpr std::uint16_t kWriteConfigPubInvalid = 0x1;
// Tested as a single bit, so every write configuration with this bit set, such as 0x5 or 0x6, asks
// for encrypted writes.
constexpr std::uint16_t kWriteConfigEncrypted = 0x4;  // x1xx
// SlotConfig of a private key slot.
constexpr std::uint16_t kScExternalSign = 1u << 0;
constexpr std::uint16_t kScEcdh = 1u << 2;
constexpr std::uint16_t kScEcdhToSlot = 1u << 3;
constexpr std::uint16_t kScGenKey = 1u << 13;

// KeyConfig.
constexpr std::uint16_t kKcPrivate = 1u << 0;
constexpr unsigned kKcTypeShift = 2;
constexpr std::uint16_t kKcTypeMask = 0x7;
constexpr std::uint16_t kKeyTypeP256 = 4;
constexpr std::uint16_t kKcLockable = 1u << 5;
constexpr std::uint16_t kKcReqRandom = 1u << 6;
constexpr std::uint16_t kKcReqAuth = 1u << 7;
constexpr unsigned kKcAuthKeyShift = 8;
constexpr std::uint16_t kKeyIdMask = 0xF;

// ChipOptions (608).
constexpr std::uint16_t kCoIoKeyEnable = 1u << 1;
constexpr unsigned kCoEcdhProtectionShift = 8;
constexpr std::uint16_t kCoProtectionMask = 0x3;
constexpr std::uint16_t kEcdhOutputClear = 0;
constexpr std::uint16_t kEcdhOutputEncrypted = 1;
constexpr unsigned kCoIoKeyShift = 12;

// Read and Write param1.
constexpr std::uint8_t kZoneMask = 0x03;
constexpr std::uint8_t kZoneConfig = 0;
constexpr std::uint8_t kZoneOtp = 1;
constexpr std::uint8_t kZoneData = 2;
constexpr std::uint8_t kSize32 = 0x80;
constexpr std::uint8_t kEncrypted = 0x40;
constexpr std::size_t kBlockSize = 32;
constexpr std::size_t kWordSize = 4;
// param2: configuration and OTP block × 8 + word; data block × 256 + slot × 8 + word.
constexpr std::uint16_t kAddressWordMask = 0x7;
constexpr unsigned kAddressBlockShift = 3;
constexpr unsigned kDataSlotShift = 3;
constexpr std::uint16_t kDataSlotMask = 0xF;
constexpr unsigned kDataBlockShift = 8;

// Lock param1.
constexpr std::uint8_t kLockModeMask = 0x03;
constexpr std::uint8_t kLockConfigZone = 0;
constexpr std::uint8_t kLockDataZone = 1;
constexpr std::uint8_t kLockSlot = 2;
constexpr unsigned kLockSlotShift = 2;
constexpr std::uint8_t kLockSlotMask = 0x3C;
constexpr std::uint8_t kLockReserved = 0x40;
constexpr std::uint8_t kLockNoCrc = 0x80;

// Nonce.
constexpr std::uint8_t kNonceRandom = 0;
constexpr std::uint8_t kNonceRandomNoSeedUpdate = 1;
constexpr std::uint8_t kNoncePassThrough = 3;
constexpr std::size_t kNumInSize = 20;

// GenDig, CheckMac.
constexpr std::size_t kGenDigOtherSize = 4;
constexpr std::uint8_t kCmTempKeyChallenge = 1u << 0;
constexpr std::uint8_t kCmTempKeyKey = 1u << 1;
constexpr std::uint8_t kCmSourceFlag = 1u << 2;
constexpr std::uint8_t kCmOtpZeros = 1u << 5;
constexpr std::size_t kCheckMacDataSize = 32 + 32 + 13;
constexpr std::size_t kMacZeros = 25;

// GenKey, Sign, ECDH, Info, SelfTest.
constexpr std::uint8_t kGenKeyPublic = 0x00;
constexpr std::uint8_t kGenKeyPrivate = 0x04;
constexpr std::size_t kGenKeyOtherSize = 3;
constexpr std::uint8_t kSignExternal = 0x80;
constexpr std::uint8_t kEcdhKeyFromTempKey = 1u << 0;
constexpr std::uint8_t kEcdhEncrypt = 1u << 1;
constexpr unsigned kEcdhDestinationShift = 2;
constexpr std::uint8_t kEcdhModes608 = 0x0F;
constexpr std::uint8_t kDestinationBySlotConfig = 0;
constexpr std::uint8_t kDestinationSlot = 1;
constexpr std::uint8_t kDestinationTempKey = 2;
constexpr std::uint8_t kDestinationReply = 3;
constexpr std::uint8_t kDestinationMask = 0x3;
constexpr std::size_t kIoNoncePart = 16;
constexpr std::uint8_t kInfoRevision = 0;
constexpr std::uint8_t kInfoKeyValid = 1;
constexpr std::uint8_t kSelfTestModes = 0x3F;  // 5 SHA, 4 AES, 3 ECDH, 2 ECDSA, 1, 0 RNG
constexpr std::size_t kPointSize = 64;
constexpr std::uint8_t kUncompressedPoint = 0x04;
constexpr std::size_t kOtpInCheckMac = 8;

// Random while the configuration is unlocked.
constexpr std::array<std::uint8_t, 4> kUnlockedRandom{0xFF, 0xFF, 0x00, 0x00};

// Execution time in milliseconds for each chip kind; execute() keeps the chip unreachable for that
// long.
struct Timing {
    std::uint8_t opcode;
    std::uint8_t ms508;  // typical; 0: the 508A does not know the command
    std::uint8_t ms608;
};

// This table also decides which commands exist. An opcode without a row, or with 0 for the chip
// kind, gets a parse error before run() is reached, so a new command needs a row here as well as a
// case there.
constexpr std::array kTimings{
    Timing{kRead, 1, 1},     Timing{kWrite, 7, 8},  Timing{kGenDig, 5, 11},
    Timing{kNonce, 1, 17},   Timing{kLock, 8, 15},  Timing{kRandom, 1, 15},
    Timing{kCheckMac, 5, 8}, Timing{kInfo, 1, 1},   Timing{kGenKey, 11, 59},
    Timing{kSign, 42, 60},   Timing{kEcdh, 38, 28}, Timing{kSelfTest, 0, 110},
};

// A command the chip refuses, with the status byte it answers.
struct Refusal {
    std::uint8_t status;
};

[[noreturn]] void refuse(std::uint8_t status)
{
    throw Refusal{status};
}
[[noreturn]] void parseError()
{
    refuse(Atecc::kParseError);
}
[[noreturn]] void executionError()
{
    refuse(Atecc::kExecutionError);
}

// For requests that are well formed but forbidden by locks, slot rules or missing state. Unlike a
// parse error from wellFormed(), this refusal costs the command's execution time.
void require(bool condition)
{
    condition ? void() : executionError();
}
void wellFormed(bool condition)
{
    condition ? void() : parseError();
}

// Little-endian: the bytes 0x34, 0x12 give 0x1234. Configuration words, packet parameters and the
// CRC are read this way.
std::uint16_t word16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

Bytes32 sha256(std::span<const std::uint8_t> message)
{
    Bytes32 digest{};
    // The last argument 0 selects SHA-256; 1 would select SHA-224.
    mbedtls_sha256(message.data(), message.size(), digest.data(), 0);
    return digest;
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

Reply status(std::uint8_t code)
{
    return Reply{code};
}

// mbedTLS objects for P-256, freed on every path.
class Mpi {
public:
    Mpi() { mbedtls_mpi_init(&m_value); }
    ~Mpi() { mbedtls_mpi_free(&m_value); }
    Mpi(const Mpi&) = delete;
    Mpi& operator=(const Mpi&) = delete;
    mbedtls_mpi* get() { return &m_value; }

private:
    mbedtls_mpi m_value;
};

class Point {
public:
    Point() { mbedtls_ecp_point_init(&m_value); }
    ~Point() { mbedtls_ecp_point_free(&m_value); }
    Point(const Point&) = delete;
    Point& operator=(const Point&) = delete;
    mbedtls_ecp_point* get() { return &m_value; }

private:
    mbedtls_ecp_point m_value;
};

class P256 {
public:
    P256()
    {
        mbedtls_ecp_group_init(&m_group);
        if (mbedtls_ecp_group_load(&m_group, MBEDTLS_ECP_DP_SECP256R1) != 0)
            refuse(Atecc::kEccFault);
    }
    ~P256() { mbedtls_ecp_group_free(&m_group); }
    P256(const P256&) = delete;
    P256& operator=(const P256&) = delete;
    mbedtls_ecp_group* get() { return &m_group; }

private:
    mbedtls_ecp_group m_group;
};

// mbedTLS reports success as 0; any other result leaves the handler as an ECC fault.
void eccStep(int result)
{
    result == 0 ? void() : refuse(Atecc::kEccFault);
}

// Keys are stored big-endian, as mbedtls_mpi_read_binary expects and mbedtls_mpi_write_binary
// produces in genKey().
void readScalar(Mpi& d, std::span<const std::uint8_t, 32> bytes)
{
    eccStep(mbedtls_mpi_read_binary(d.get(), bytes.data(), bytes.size()));
}

std::array<std::uint8_t, kPointSize> writePoint(P256& curve, Point& point)
{
    std::array<std::uint8_t, kPointSize + 1> uncompressed{};
    std::size_t length = 0;
    eccStep(mbedtls_ecp_point_write_binary(curve.get(), point.get(), MBEDTLS_ECP_PF_UNCOMPRESSED,
                                           &length, uncompressed.data(), uncompressed.size()));
    std::array<std::uint8_t, kPointSize> xy{};
    // Drops the leading format byte of the 65-byte encoding, leaving the 64 bytes of X and Y that
    // the chip's replies carry.
    std::copy(uncompressed.begin() + 1, uncompressed.end(), xy.begin());
    return xy;
}

}  // namespace

// Gives the object a factory-new 608B to work with until manufacture() or load() replaces it.
// Nothing is stored here.
Atecc::Atecc()
{
    const std::array<std::uint8_t, AteccState::kSeedSize> seed{};
    m_nvm = AteccState::factoryNew(AteccKind::Atecc608B, seed);
}

// Replaces the chip's whole lasting state and stores it at once. load() does the same replacement
// without storing, since its state comes from the caller.
void Atecc::manufacture(AteccKind kind, std::span<const std::uint8_t, AteccState::kSeedSize> seed)
{
    m_nvm = AteccState::factoryNew(kind, seed);
    resetVolatile();
    m_randomBlocks = 0;
    m_nacked = 0;
    store();
}

void Atecc::load(const AteccState& state)
{
    m_nvm = state;
    resetVolatile();
    m_randomBlocks = 0;
    m_nacked = 0;
}

void Atecc::onStore(std::function<void(const std::vector<std::uint8_t>&)> store)
{
    m_store = std::move(store);
}

// The raised count must be stored, or the next run from the same state would repeat this one's
// random blocks. With a new count the block number can start again at 0.
void Atecc::powerUp()
{
    resetVolatile();
    // Each power-up draws a fresh random sequence; the count lives with the chip.
    ++m_nvm.powerUps;
    m_randomBlocks = 0;
    m_nacked = 0;
    store();
}

// Clears what the chip loses on sleep. m_randomBlocks is left out on purpose: the power-up count
// does not change on sleep, so restarting the block number would repeat earlier random output.
void Atecc::resetVolatile()
{
    m_power = Power::Asleep;
    m_readyAt = 0;
    m_commandAt = 0;
    m_watchdogAt = 0;
    m_tempKey = TempKey{};
    m_authorized = false;
    m_authKey = 0;
    m_writing = false;
    m_wordAddress = -1;
    m_input.clear();
    m_output.clear();
    m_outputAt = 0;
}

void Atecc::store()
{
    // Hands over the complete encoded state each time; without a callback the change stays in
    // memory.
    if (m_store)
        m_store(m_nvm.encode());
}

bool Atecc::awake() const
{
    // Compares with the deadline because m_power can still say Awake after it has passed, until a
    // bus event runs watchdog().
    return m_power == Power::Awake && clock::now() < m_watchdogAt;
}

bool Atecc::busy() const
{
    return awake() && clock::now() < m_readyAt;
}

// ---- power and the I2C protocol ----

void Atecc::watchdog()
{
    // No event is scheduled for the deadline. The methods that open a transaction or see a wake
    // pulse call this first, so an expired chip falls asleep before they look at its state.
    if (m_power == Power::Awake && clock::now() >= m_watchdogAt)
        sleep();
}

void Atecc::sleep()
{
    resetVolatile();  // the random generator runs on
}

void Atecc::sdaWasLow(std::uint64_t nanoseconds, std::uint64_t releasedAt)
{
    // Without this, a chip past its deadline would still count as awake and ignore the pulse meant
    // to wake it.
    watchdog();
    if (nanoseconds < kWakeLowNs || m_power == Power::Awake)
        return;              // an awake chip ignores the pulse
    m_power = Power::Awake;  // from idle with TempKey, from sleep without
    // The chip refuses its address until kWakeHighNs after the line was released. The watchdog
    // runs from the same release and later commands do not extend it.
    m_readyAt = releasedAt + kWakeHighNs;
    m_watchdogAt = releasedAt + kWatchdogNs;
    // Leaves the wake status as the first reply, so a driver can confirm the wake with a plain
    // read.
    setOutput(status(kAfterWake));
}

// Opens a read or write transaction. A sleeping, idle or busy chip does not answer, which is how a
// driver that polls the address learns when a command is done.
bool Atecc::addressed(bool read)
{
    watchdog();
    if (m_power != Power::Awake || clock::now() < m_readyAt) {
        ++m_nacked;
        return false;
    }
    // The first accepted read after a command closes the time measurement. Zero marks that none is
    // open, so further reads of the same reply add nothing, and refused polls leave it running.
    if (read && m_commandAt != 0) {
        stats().cryptoChipNs += clock::now() - m_commandAt;
        m_commandAt = 0;
    }
    m_writing = !read;
    // -1 means that the next byte written is the word address rather than data.
    m_wordAddress = -1;
    m_input.clear();
    return true;
}

// Takes one written byte; false refuses it. The first byte of a transaction selects the word
// address, and values above 3 are refused. Packet bytes are only collected here, since execution
// waits for stop().
bool Atecc::receive(std::uint8_t byte)
{
    if (!m_writing)
        return false;
    if (m_wordAddress < 0) {
        if (byte > kWordCommand)
            return false;
        m_wordAddress = byte;
        // Rewinds the reply, so the driver can read the same answer again from its first byte.
        if (byte == kWordReset)
            m_outputAt = 0;
        return true;
    }
    if (m_wordAddress != kWordCommand)
        return true;  // what follows another word address is ignored
    if (m_input.size() >= kMaxPacket)
        return false;
    m_input.push_back(byte);
    return true;
}

std::uint8_t Atecc::transmit()
{
    // Reads continue where the last one stopped; past the reply the line stays high.
    return m_outputAt < m_output.size() ? m_output[m_outputAt++] : 0xFF;
}

// A write takes effect here rather than byte by byte. The end of a read changes nothing, and
// neither does a command address without a packet.
void Atecc::stop()
{
    if (!m_writing)
        return;
    m_writing = false;
    if (m_wordAddress == kWordSleep) {
        sleep();
    } else if (m_wordAddress == kWordIdle) {
        // Unlike sleep(), this does not go through resetVolatile(), which would erase TempKey.
        m_power = Power::Idle;  // TempKey and authorization stay; the watchdog stops
        m_output.clear();
        m_outputAt = 0;
    } else if (m_wordAddress == kWordCommand && !m_input.empty()) {
        execute();
    }
}

// Frames a reply as count, data and CRC, low byte first. The count includes itself and the CRC, so
// a one-byte status becomes a packet of 4 bytes.
void Atecc::setOutput(const Reply& reply)
{
    m_output.clear();
    m_output.push_back(static_cast<std::uint8_t>(reply.size() + 1 + kCrcSize));
    append(m_output, reply);
    // Computed before its own bytes are appended; it covers the count and the data.
    const std::uint16_t crc = ateccCrc(m_output);
    m_output.push_back(static_cast<std::uint8_t>(crc));
    m_output.push_back(static_cast<std::uint8_t>(crc >> 8));
    m_outputAt = 0;
}

// Checks the packet, runs the command immediately and delays just the visibility of its reply.
// State changes therefore happen at the stop condition, while addressed() refuses the driver until
// m_readyAt.
void Atecc::execute()
{
    const std::vector<std::uint8_t> packet = std::move(m_input);
    // A moved-from vector has no specified content, so it is emptied explicitly.
    m_input.clear();
    const std::size_t body = packet.size() - kCrcSize;
    // The size test must stay first: for a packet of fewer than 2 bytes `body` has wrapped around,
    // and the later operands would index with it. A packet's count byte must equal its full
    // length, CRC included.
    if (packet.size() < kMinPacket || packet[0] != packet.size() ||
        ateccCrc(std::span(packet.data(), body)) != word16(&packet[body])) {
        setOutput(status(kCommunicationError));
        return;
    }
    const Command command{packet[1], packet[2], word16(&packet[3]),
                          std::span(packet).subspan(kHeaderSize, body - kHeaderSize)};
    const auto timing = std::find_if(kTimings.begin(), kTimings.end(),
                                     [&](const Timing& t) { return t.opcode == command.opcode; });
    const std::uint8_t ms = timing == kTimings.end() ? 0 : is608() ? timing->ms608 : timing->ms508;
    if (ms == 0) {
        setOutput(status(kParseError));
        return;
    }
    const std::uint64_t done = clock::now() + ms * kNanosPerMs;
    // Refused before run(), so a command whose reply would come after the watchdog deadline
    // changes no state.
    if (done >= m_watchdogAt) {
        setOutput(status(kWatchdogAboutToExpire));
        return;
    }
    Reply reply;
    try {
        reply = run(command);
    } catch (const Refusal& refusal) {
        reply = status(refusal.status);
    }
    // A parse error is answered at once, while success and other refusals take the full time. Data
    // replies have at least 4 bytes, so a length of 1 identifies a status.
    if (reply.size() != 1 || reply[0] != kParseError)
        m_readyAt = done;
    m_commandAt = clock::now();
    setOutput(reply);
}

Atecc::Reply Atecc::run(const Command& c)
{
    switch (c.opcode) {
    case kRead:
        return read(c);
    case kWrite:
        return write(c);
    case kLock:
        return lock(c);
    case kNonce:
        return nonce(c);
    case kGenDig:
        return genDig(c);
    case kCheckMac:
        return checkMac(c);
    case kGenKey:
        return genKey(c);
    case kSign:
        return sign(c);
    case kEcdh:
        return ecdh(c);
    case kRandom:
        return random(c);
    case kInfo:
        return info(c);
    case kSelfTest:
        return selfTest(c);
    default:
        parseError();
    }
}

// ---- the zones ----

bool Atecc::configLocked() const
{
    // Any value other than the unlocked one counts as locked, here and for the data zone.
    return m_nvm.config[kLockConfig] != AteccState::kUnlocked;
}
bool Atecc::dataLocked() const
{
    return m_nvm.config[kLockValue] != AteccState::kUnlocked;
}
std::uint16_t Atecc::slotConfig(std::uint32_t slot) const
{
    // Two bytes for each slot: slot 3 is at 20 + 6 = 26.
    return word16(&m_nvm.config[kSlotConfig + 2 * slot]);
}
std::uint16_t Atecc::keyConfig(std::uint32_t slot) const
{
    return word16(&m_nvm.config[kKeyConfig + 2 * slot]);
}
std::uint16_t Atecc::chipOptions() const
{
    // A 508A reports 0, so ecdh() sees no output protection there.
    return is608() ? word16(&m_nvm.config[kChipOptions]) : 0;
}

bool Atecc::slotLocked(std::uint32_t slot) const
{
    // A cleared bit means locked: with 0xFFF7, slot 3 is locked and the others are open.
    return (word16(&m_nvm.config[kSlotLocked]) >> slot & 1) == 0;
}

bool Atecc::isPrivateKey(std::uint32_t slot) const
{
    const std::uint16_t kc = keyConfig(slot);
    // Both the private bit and the P-256 type are needed. For 0x0033 bit 0 is set, and 0x33 >> 2
    // is 12, which masked with 7 gives 4, the P-256 type.
    return (kc & kKcPrivate) != 0 && (kc >> kKcTypeShift & kKcTypeMask) == kKeyTypeP256;
}

// When the slot asks for authorization, the last CheckMac must have succeeded with the key slot
// that KeyConfig names. The authorization is not used up and lasts until another CheckMac or a
// volatile reset.
void Atecc::requireAuthorized(std::uint32_t slot) const
{
    const std::uint16_t kc = keyConfig(slot);
    if ((kc & kKcReqAuth) != 0)
        require(m_authorized && m_authKey == (kc >> kKcAuthKeyShift & kKeyIdMask));
}

void Atecc::requireValidKey(std::uint32_t slot) const
{
    // The configuration alone is not enough: the slot must also have received a key from GenKey,
    // which sets its bit in validKeys.
    require(isPrivateKey(slot) && (m_nvm.validKeys >> slot & 1) != 0);
}

std::span<const std::uint8_t, 32> Atecc::privateKey(std::uint32_t slot) const
{
    return m_nvm.slot(slot).first<32>();
}

// The 28 bytes, 3 of serial number and 25 zeros, in the middle of the GenDig and encrypted Write
// digests. With 32 bytes of key, 4 of command and 32 of data or TempKey the message comes to 96
// bytes.
void Atecc::appendSerialForMac(std::vector<std::uint8_t>& message) const
{
    message.push_back(m_nvm.config[kSerial8]);
    message.push_back(m_nvm.config[kSerial0]);
    message.push_back(m_nvm.config[kSerial1]);
    message.insert(message.end(), kMacZeros, 0);
}

void Atecc::consumeTempKey()
{
    // The value stays in place, so code that uses TempKey must test `valid` first.
    m_tempKey.valid = false;
}

std::array<std::uint8_t, 32> Atecc::randomBlock()
{
    // SHA-256 over the chip's factory seed, its power-up count and a block counter: unpredictable
    // to the system, repeatable from the card's files.
    std::vector<std::uint8_t> input(m_nvm.seed.begin(), m_nvm.seed.end());
    // The increment happens once per call, so consecutive blocks in one power-up hash different
    // numbers. Both counters enter low byte first.
    for (std::uint32_t v : {m_nvm.powerUps, m_randomBlocks++})
        for (unsigned shift = 0; shift < 32; shift += 8)
            input.push_back(static_cast<std::uint8_t>(v >> shift));
    return sha256(input);
}

// The random callback for mbedTLS, with the chip as its context pointer; 0 reports success. A
// request for 40 bytes takes 32 from one block and 8 from the next, and the other 24 are
// discarded.
int Atecc::drawRandom(void* chip, unsigned char* out, std::size_t length)
{
    auto* self = static_cast<Atecc*>(chip);
    while (length > 0) {
        const Bytes32 block = self->randomBlock();
        const std::size_t n = std::min(length, block.size());
        std::copy_n(block.begin(), n, out);
        out += n;
        length -= n;
    }
    return 0;
}

namespace {

// Where a Read or Write lands, after the address checks every zone shares.
struct Location {
    std::size_t offset;
    std::size_t length;
    std::uint32_t slot;
};

// Turns param2 into a byte range and refuses one that runs past the end of its zone or slot, so
// callers can index with the result.
Location locate(std::uint8_t zone, std::uint16_t param2, bool size32)
{
    const std::size_t length = size32 ? kBlockSize : kWordSize;
    // A 32-byte access starts at its block, whatever the word bits say.
    const std::size_t word = size32 ? 0 : (param2 & kAddressWordMask);
    if (zone == kZoneData) {
        // For example 0x0129 with a 4-byte access: the low three bits give word 1, the next four
        // slot 5, and the high byte block 1, so the offset is 32 + 4 = 36.
        const std::uint32_t slot = param2 >> kDataSlotShift & kDataSlotMask;
        const std::size_t offset = (param2 >> kDataBlockShift) * kBlockSize + word * kWordSize;
        wellFormed(offset + length <= AteccState::slotSize(slot));
        return {offset, length, slot};
    }
    const std::size_t zoneSize =
        zone == kZoneConfig ? AteccState::kConfigSize : AteccState::kOtpSize;
    // Here the block starts at bit 3: 0x000A is block 1, word 2, offset 40.
    const std::size_t offset = (param2 >> kAddressBlockShift) * kBlockSize + word * kWordSize;
    wellFormed(offset + length <= zoneSize);
    return {offset, length, 0};
}

}  // namespace

// ---- the commands ----

Atecc::Reply Atecc::read(const Command& c)
{
    const std::uint8_t zone = c.param1 & kZoneMask;
    // The encryption bit is not accepted in a Read; SlotConfig decides whether the reply is
    // encrypted.
    wellFormed((c.param1 & ~(kZoneMask | kSize32)) == 0 && zone <= kZoneData && c.data.empty());
    const bool size32 = (c.param1 & kSize32) != 0;
    const Location at = locate(zone, c.param2, size32);
    if (zone == kZoneConfig)
        return Reply(m_nvm.config.begin() + at.offset,
                     m_nvm.config.begin() + at.offset + at.length);
    // Neither OTP nor data can be read until the data zone is locked.
    require(dataLocked());
    if (zone == kZoneOtp)
        return Reply(m_nvm.otp.begin() + at.offset, m_nvm.otp.begin() + at.offset + at.length);
    const std::uint16_t sc = slotConfig(at.slot);
    require(!isPrivateKey(at.slot));
    const auto cells = m_nvm.slot(at.slot).subspan(at.offset, at.length);
    Reply reply(cells.begin(), cells.end());
    if ((sc & kScEncryptRead) == 0) {
        // A slot marked secret but not set up for encrypted reads cannot be read at all.
        require((sc & kScIsSecret) == 0);
        return reply;
    }
    // Encrypted: a GenDig with the slot's ReadKey made TempKey, which pads this one block.
    require(size32 && m_tempKey.valid && m_tempKey.genDigData &&
            m_tempKey.keyId == (sc & kScReadKeyMask));
    for (std::size_t i = 0; i < kBlockSize; ++i)
        reply[i] ^= m_tempKey.value[i];
    // One GenDig pays for one block. Using the same pad on two blocks would reveal the XOR of
    // their contents.
    consumeTempKey();
    return reply;
}

// The rules depend on the chip's stage: configuration until it is locked, then OTP and slots in
// the clear until the data lock, and afterwards slots alone as their SlotConfig allows. Cells
// change after the checks have passed.
Atecc::Reply Atecc::write(const Command& c)
{
    const std::uint8_t zone = c.param1 & kZoneMask;
    wellFormed((c.param1 & ~(kZoneMask | kSize32 | kEncrypted)) == 0 && zone <= kZoneData);
    const bool size32 = (c.param1 & kSize32) != 0;
    const bool encrypted = (c.param1 & kEncrypted) != 0;
    const Location at = locate(zone, c.param2, size32);
    // An encrypted write carries a 32-byte MAC after the value.
    wellFormed(c.data.size() == at.length + (encrypted ? kBlockSize : 0));
    std::vector<std::uint8_t> value(c.data.begin(),
                                    c.data.begin() + static_cast<std::ptrdiff_t>(at.length));

    if (zone == kZoneConfig) {
        require(!configLocked() && !encrypted);
        // The serial number and revision never change; UserExtra and the lock bytes only
        // through their own commands.
        const bool overlapsExtra = at.offset < kSlotLocked && at.offset + at.length > kUserExtra;
        require(at.offset >= kNeverWritten && !overlapsExtra);
        std::copy(value.begin(), value.end(),
                  m_nvm.config.begin() + static_cast<std::ptrdiff_t>(at.offset));
        store();
        return status(kSuccess);
    }
    // SlotConfig and KeyConfig must be final before they govern what goes into the slots.
    require(configLocked());
    if (zone == kZoneOtp) {
        require(!dataLocked() && !encrypted);
        std::copy(value.begin(), value.end(),
                  m_nvm.otp.begin() + static_cast<std::ptrdiff_t>(at.offset));
        store();
        return status(kSuccess);
    }

    const std::uint16_t sc = slotConfig(at.slot);
    require(!isPrivateKey(at.slot));             // private keys come from GenKey only
    require(size32 || (sc & kScIsSecret) == 0);  // secrets go in whole blocks
    if (dataLocked()) {
        require(!slotLocked(at.slot));
        const std::uint16_t writeConfig = sc >> kScWriteConfigShift;
        if (writeConfig & kWriteConfigEncrypted) {
            const std::uint16_t writeKey = sc >> kScWriteKeyShift & kKeyIdMask;
            require(encrypted && m_tempKey.valid && m_tempKey.genDigData &&
                    m_tempKey.keyId == writeKey);
            for (std::size_t i = 0; i < kBlockSize; ++i)
                value[i] ^= m_tempKey.value[i];
            std::vector<std::uint8_t> message(m_tempKey.value.begin(), m_tempKey.value.end());
            message.insert(message.end(), {kWrite, c.param1, static_cast<std::uint8_t>(c.param2),
                                           static_cast<std::uint8_t>(c.param2 >> 8)});
            appendSerialForMac(message);
            append(message, value);
            const Bytes32 mac = sha256(message);
            // Spent before the MAC is compared, so a wrong MAC costs the caller its TempKey too.
            consumeTempKey();
            require(std::equal(mac.begin(), mac.end(), c.data.begin() + kBlockSize));
        } else {
            require(!encrypted &&
                    (writeConfig == kWriteConfigClear || writeConfig == kWriteConfigPubInvalid));
        }
    } else {
        require(!encrypted);  // before the data lock every slot is written in the clear
    }
    auto cells = m_nvm.slot(at.slot).subspan(at.offset, at.length);
    std::copy(value.begin(), value.end(), cells.begin());
    store();
    return status(kSuccess);
}

// Works in two passes: the first checks the state and collects the bytes to be locked, the second
// sets the lock after their CRC has matched. The order matters because no command here unlocks
// anything again.
Atecc::Reply Atecc::lock(const Command& c)
{
    const std::uint8_t mode = c.param1 & kLockModeMask;
    const std::uint32_t slot = (c.param1 & kLockSlotMask) >> kLockSlotShift;
    wellFormed((c.param1 & kLockReserved) == 0 && mode <= kLockSlot && c.data.empty());
    // The slot bits must be zero when a whole zone is locked.
    wellFormed(mode == kLockSlot || slot == 0);
    const bool checked = (c.param1 & kLockNoCrc) == 0;

    std::vector<std::uint8_t> summary;
    if (mode == kLockConfigZone) {
        require(!configLocked());
        append(summary, m_nvm.config);
    } else if (mode == kLockDataZone) {
        require(configLocked() && !dataLocked());
        // The summary covers every slot but the private keys, then OTP.
        for (std::uint32_t s = 0; s < AteccState::kSlots; ++s)
            if (!isPrivateKey(s))
                append(summary, m_nvm.slot(s));
        append(summary, m_nvm.otp);
    } else {
        require(dataLocked() && (keyConfig(slot) & kKcLockable) != 0 && !slotLocked(slot));
        append(summary, m_nvm.slot(slot));
    }
    // The caller sends the CRC of what it believes is stored, so a wrong write is noticed before
    // it becomes permanent. The kLockNoCrc flag skips the comparison.
    require(!checked || ateccCrc(summary) == c.param2);

    if (mode == kLockConfigZone) {
        m_nvm.config[kLockConfig] = kLocked;
    } else if (mode == kLockDataZone) {
        m_nvm.config[kLockValue] = kLocked;
    } else {
        // Clears one bit and keeps the rest: locking slot 5 turns 0xFFFF into 0xFFDF, stored low
        // byte first.
        const std::uint16_t bits =
            static_cast<std::uint16_t>(word16(&m_nvm.config[kSlotLocked]) & ~(1u << slot));
        m_nvm.config[kSlotLocked] = static_cast<std::uint8_t>(bits);
        m_nvm.config[kSlotLocked + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
    store();
    return status(kSuccess);
}

Atecc::Reply Atecc::random(const Command& c)
{
    wellFormed(c.param1 <= 1 && c.param2 == 0 && c.data.empty());
    if (!configLocked()) {
        // Until the configuration is locked the generator gives a fixed pattern, no entropy.
        Reply pattern;
        // The 4-byte pattern is repeated 8 times to fill the usual 32 bytes.
        for (std::size_t i = 0; i < kBlockSize / kUnlockedRandom.size(); ++i)
            append(pattern, kUnlockedRandom);
        return pattern;
    }
    const Bytes32 block = randomBlock();
    return Reply(block.begin(), block.end());
}

// Starts a TempKey, either with the caller's 32 bytes as they are or with a digest of chip
// randomness and the caller's 20 bytes. The two are marked apart, since GenDig and CheckMac care
// whether the value came from outside.
Atecc::Reply Atecc::nonce(const Command& c)
{
    wellFormed(c.param2 == 0);
    if (c.param1 == kNoncePassThrough) {
        wellFormed(c.data.size() == kBlockSize);
        Bytes32 message{};
        std::copy(c.data.begin(), c.data.end(), message.begin());
        m_tempKey = TempKey{message, true, true, false, 0};
        return status(kSuccess);
    }
    wellFormed((c.param1 == kNonceRandom || c.param1 == kNonceRandomNoSeedUpdate) &&
               c.data.size() == kNumInSize);
    // Goes through the Random command, so while the configuration is unlocked the nonce is built
    // on the fixed pattern.
    Reply randOut = random(Command{kRandom, 0, 0, {}});
    std::vector<std::uint8_t> message(randOut.begin(), randOut.end());
    append(message, c.data);
    message.insert(message.end(), {kNonce, c.param1, 0x00});
    m_tempKey = TempKey{sha256(message), true, false, false, 0};
    // The reply is the random part, not TempKey itself. The caller can repeat the digest from it
    // and its own input and so reach the same TempKey.
    return randOut;
}

// Replaces TempKey with a digest of a stored block and the previous TempKey. The result depends on
// both the slot's key and the nonce, so someone who knows the key can compute it without the key
// crossing the bus.
Atecc::Reply Atecc::genDig(const Command& c)
{
    wellFormed(c.param1 <= kZoneData && (c.data.empty() || c.data.size() == kGenDigOtherSize));
    require(m_tempKey.valid);
    std::vector<std::uint8_t> message;
    bool noMac = false;
    if (c.param1 == kZoneData) {
        wellFormed(c.param2 < AteccState::kSlots);
        require(dataLocked() && !isPrivateKey(c.param2));
        // A key with this flag refuses a TempKey that the caller supplied through pass-through
        // Nonce.
        require((keyConfig(c.param2) & kKcReqRandom) == 0 || !m_tempKey.fromInput);
        noMac = (slotConfig(c.param2) & kScNoMac) != 0;
        append(message, m_nvm.slot(c.param2).first(kBlockSize));
    } else {
        const std::size_t blocks =
            (c.param1 == kZoneConfig ? AteccState::kConfigSize : AteccState::kOtpSize) / kBlockSize;
        wellFormed(c.param2 < blocks);
        const auto& zone = c.param1 == kZoneConfig ? std::span<const std::uint8_t>(m_nvm.config)
                                                   : std::span<const std::uint8_t>(m_nvm.otp);
        append(message, zone.subspan(c.param2 * kBlockSize, kBlockSize));
    }
    // A NoMac key is digested with the four bytes its user supplies in place of the command.
    require(noMac == (c.data.size() == kGenDigOtherSize));
    if (noMac)
        append(message, c.data);
    else
        message.insert(message.end(), {kGenDig, c.param1, static_cast<std::uint8_t>(c.param2),
                                       static_cast<std::uint8_t>(c.param2 >> 8)});
    appendSerialForMac(message);
    append(message, m_tempKey.value);
    m_tempKey.value = sha256(message);
    // Read and Write demand this mark together with the slot number, so a digest over
    // configuration or OTP cannot serve as an encryption pad.
    m_tempKey.genDigData = c.param1 == kZoneData;
    m_tempKey.keyId = c.param2;
    return status(kSuccess);
}

// Recomputes an 88-byte digest from a key, a challenge and the caller's other data, and compares
// it with the caller's response. The 77 data bytes are 32 of challenge, 32 of response and 13 of
// other data. The result is what requireAuthorized() later consults.
Atecc::Reply Atecc::checkMac(const Command& c)
{
    const std::uint8_t modes =
        kCmTempKeyChallenge | kCmTempKeyKey | kCmSourceFlag | (is608() ? 0 : kCmOtpZeros);
    wellFormed((c.param1 & ~modes) == 0 && c.param2 < AteccState::kSlots &&
               c.data.size() == kCheckMacDataSize);
    const bool usesTempKey = (c.param1 & (kCmTempKeyChallenge | kCmTempKeyKey)) != 0;
    // The caller must state correctly where TempKey came from. Without TempKey in the digest the
    // source flag has no effect.
    if (usesTempKey)
        require(m_tempKey.valid && ((c.param1 & kCmSourceFlag) != 0) == m_tempKey.fromInput);
    const auto challenge = c.data.first(kBlockSize);
    const auto response = c.data.subspan(kBlockSize, kBlockSize);
    const auto other = c.data.subspan(2 * kBlockSize);

    std::vector<std::uint8_t> message;
    if (c.param1 & kCmTempKeyKey) {
        append(message, m_tempKey.value);
    } else {
        require(!isPrivateKey(c.param2));
        append(message, m_nvm.slot(c.param2).first(kBlockSize));
    }
    if (c.param1 & kCmTempKeyChallenge)
        append(message, m_tempKey.value);
    else
        append(message, challenge);
    // Other[0..3] ‖ 8 zeros (or OTP[0..7]) ‖ Other[4..6] ‖ SN[8] ‖ Other[7..10] ‖ SN[0..1] ‖
    // Other[11..12]
    append(message, other.subspan(0, 4));
    if (c.param1 & kCmOtpZeros)
        append(message, std::span(m_nvm.otp).first(kOtpInCheckMac));
    else
        message.insert(message.end(), kOtpInCheckMac, 0);
    append(message, other.subspan(4, 3));
    message.push_back(m_nvm.config[kSerial8]);
    append(message, other.subspan(7, 4));
    message.push_back(m_nvm.config[kSerial0]);
    message.push_back(m_nvm.config[kSerial1]);
    append(message, other.subspan(11, 2));
    // Used up whether or not the response matches, so each attempt with TempKey needs a new Nonce.
    if (usesTempKey)
        consumeTempKey();

    const Bytes32 expected = sha256(message);
    // A mismatch also withdraws an authorization that an earlier CheckMac had granted.
    m_authorized = std::equal(expected.begin(), expected.end(), response.begin());
    m_authKey = c.param2;
    return status(m_authorized ? kSuccess : kMiscompare);
}

// One mode creates and stores a private key, the other uses the stored one; both end by computing
// the public key as the reply.
Atecc::Reply Atecc::genKey(const Command& c)
{
    wellFormed((c.param1 == kGenKeyPrivate || c.param1 == kGenKeyPublic) &&
               c.param2 < AteccState::kSlots);
    wellFormed(c.data.empty() || c.data.size() == kGenKeyOtherSize);
    require(configLocked() && isPrivateKey(c.param2));
    P256 curve;
    Mpi d;
    if (c.param1 == kGenKeyPrivate) {
        // The GenKey permission and the slot lock count once the data zone is locked; before that,
        // a private key slot can be filled regardless.
        if (dataLocked())
            require((slotConfig(c.param2) & kScGenKey) != 0 && !slotLocked(c.param2));
        requireAuthorized(c.param2);
        eccStep(mbedtls_ecp_gen_privkey(curve.get(), d.get(), &Atecc::drawRandom, this));
        auto cells = m_nvm.slot(c.param2);
        // Clears the whole slot first, since the key fills its first 32 bytes and a slot can be
        // larger.
        std::fill(cells.begin(), cells.end(), 0);
        eccStep(mbedtls_mpi_write_binary(d.get(), cells.data(), kBlockSize));
        // Set after the key is in the cells and before the store, so the saved state holds both
        // together.
        m_nvm.validKeys = static_cast<std::uint16_t>(m_nvm.validKeys | 1u << c.param2);
        store();
    } else {
        requireValidKey(c.param2);
        requireAuthorized(c.param2);
        readScalar(d, privateKey(c.param2));
    }
    Point q;
    // Multiplies the generator by the private key. mbedTLS takes random numbers to blind the
    // calculation, which advances the chip's random sequence even when an existing key is used.
    eccStep(
        mbedtls_ecp_mul(curve.get(), q.get(), d.get(), &curve.get()->G, &Atecc::drawRandom, this));
    const auto xy = writePoint(curve, q);
    return Reply(xy.begin(), xy.end());
}

// Signs the 32 bytes in TempKey as a digest and replies with r followed by s.
Atecc::Reply Atecc::sign(const Command& c)
{
    wellFormed(c.param1 == kSignExternal && c.param2 < AteccState::kSlots && c.data.empty());
    requireValidKey(c.param2);
    require((slotConfig(c.param2) & kScExternalSign) != 0);
    requireAuthorized(c.param2);
    // The message, a digest, is what Nonce put in TempKey.
    require(m_tempKey.valid);
    P256 curve;
    Mpi d;
    Mpi r;
    Mpi s;
    readScalar(d, privateKey(c.param2));
    const Bytes32 digest = m_tempKey.value;
    // TempKey is spent before signing, so one Nonce yields one signature, and a failed attempt
    // needs a new Nonce as well.
    consumeTempKey();
    eccStep(mbedtls_ecdsa_sign(curve.get(), r.get(), s.get(), d.get(), digest.data(), digest.size(),
                               &Atecc::drawRandom, this));
    Reply signature(2 * kBlockSize);
    // Written at full width: a shorter number gets leading zeros, so s starts at byte 32 in any
    // case.
    eccStep(mbedtls_mpi_write_binary(r.get(), signature.data(), kBlockSize));
    eccStep(mbedtls_mpi_write_binary(s.get(), signature.data() + kBlockSize, kBlockSize));
    return signature;
}

// Multiplies the peer's point by a private key from a slot or from TempKey, then sends the shared
// secret to a slot, to TempKey or into the reply. A 508A accepts no mode bits, so there the slot's
// own configuration picks the destination.
Atecc::Reply Atecc::ecdh(const Command& c)
{
    wellFormed((c.param1 & ~(is608() ? kEcdhModes608 : 0)) == 0);
    wellFormed(c.param2 < AteccState::kSlots && c.data.size() == kPointSize);
    const bool fromTempKey = (c.param1 & kEcdhKeyFromTempKey) != 0;
    const std::uint16_t sc = slotConfig(c.param2);
    P256 curve;
    Mpi d;
    if (fromTempKey) {
        require(m_tempKey.valid);
        readScalar(d, m_tempKey.value);
    } else {
        requireValidKey(c.param2);
        require((sc & kScEcdh) != 0);
        requireAuthorized(c.param2);
        readScalar(d, privateKey(c.param2));
    }
    std::array<std::uint8_t, kPointSize + 1> uncompressed{kUncompressedPoint};
    std::copy(c.data.begin(), c.data.end(), uncompressed.begin() + 1);
    Point peer;
    // A point that is not on the curve is refused before the private key is applied to it; with
    // such a point the result could leak parts of the key.
    require(mbedtls_ecp_point_read_binary(curve.get(), peer.get(), uncompressed.data(),
                                          uncompressed.size()) == 0 &&
            mbedtls_ecp_check_pubkey(curve.get(), peer.get()) == 0);
    Mpi z;
    eccStep(mbedtls_ecdh_compute_shared(curve.get(), z.get(), peer.get(), d.get(),
                                        &Atecc::drawRandom, this));
    Bytes32 secret{};
    eccStep(mbedtls_mpi_write_binary(z.get(), secret.data(), secret.size()));

    // Bits 2 and 3 choose the destination: 0x04 gives a slot, 0x08 TempKey, 0x0C the reply, and 0
    // leaves the choice to SlotConfig.
    std::uint8_t destination =
        static_cast<std::uint8_t>(c.param1 >> kEcdhDestinationShift & kDestinationMask);
    if (destination == kDestinationBySlotConfig)
        destination = (sc & kScEcdhToSlot) != 0 ? kDestinationSlot : kDestinationReply;
    if (destination == kDestinationSlot) {
        // The key in an even slot leaves its result in the odd slot after it.
        require(fromTempKey || c.param2 % 2 == 0);
        // Requiring an even slot also keeps the target in range, as the highest one, 14, leads to
        // 15.
        const std::uint32_t target = fromTempKey ? c.param2 : c.param2 + 1u;
        auto cells = m_nvm.slot(target);
        std::copy(secret.begin(), secret.end(), cells.begin());
        store();
        return status(kSuccess);
    }
    if (destination == kDestinationTempKey) {
        m_tempKey = TempKey{secret, true, false, false, 0};
        return status(kSuccess);
    }
    const std::uint16_t options = chipOptions();
    const std::uint16_t protection = options >> kCoEcdhProtectionShift & kCoProtectionMask;
    const bool encrypt = (c.param1 & kEcdhEncrypt) != 0;
    // ChipOptions can insist on encryption: protection 1 refuses a plain reply, and the values 2
    // and 3 refuse any reply. With 0 the caller may choose.
    require(protection == kEcdhOutputClear || (protection == kEcdhOutputEncrypted && encrypt));
    if (!encrypt)
        return Reply(secret.begin(), secret.end());
    // Encrypted with the I/O protection key: the nonce travels with it, the pad is
    // SHA-256(I/O key || first 16 nonce bytes).
    require((options & kCoIoKeyEnable) != 0);
    const Bytes32 nonce = randomBlock();
    std::vector<std::uint8_t> padInput;
    // The top four bits name the I/O key's slot: 0x6102 means slot 6, with protection 1 and the
    // I/O key enabled.
    append(padInput, m_nvm.slot(options >> kCoIoKeyShift).first(kBlockSize));
    append(padInput, std::span(nonce).first(kIoNoncePart));
    const Bytes32 pad = sha256(padInput);
    Reply reply;
    for (std::size_t i = 0; i < kBlockSize; ++i)
        reply.push_back(static_cast<std::uint8_t>(secret[i] ^ pad[i]));
    // The full 32-byte nonce is sent, making 64 bytes in all, though just its first 16 bytes enter
    // the pad.
    append(reply, nonce);
    return reply;
}

Atecc::Reply Atecc::info(const Command& c)
{
    wellFormed(c.data.empty());
    if (c.param1 == kInfoRevision) {
        wellFormed(c.param2 == 0);
        return Reply(m_nvm.config.begin() + kRevision, m_nvm.config.begin() + kRevision + 4);
    }
    wellFormed(c.param1 == kInfoKeyValid && c.param2 < AteccState::kSlots);
    // A slot that is not set up for a private key is reported as not valid rather than refused.
    // The answer is in the last of the four bytes.
    const bool valid = isPrivateKey(c.param2) && (m_nvm.validKeys >> c.param2 & 1) != 0;
    return Reply{0, 0, 0, static_cast<std::uint8_t>(valid ? 1 : 0)};
}

Atecc::Reply Atecc::selfTest(const Command& c)
{
    // At least one test must be selected. A 508A does not get here, as its time in kTimings is 0;
    // a 608 still spends the 110 ms listed there.
    wellFormed(c.param1 != 0 && (c.param1 & ~kSelfTestModes) == 0 && c.param2 == 0 &&
               c.data.empty());
    return status(kSuccess);  // every test passes: no fault is injected
}

}  // namespace sim
