/*
 * Plays a SPI NOR chip one bus byte at a time. select() opens a command, the first byte given to
 * exchange() is decoded by begin(), later bytes build the address and data or are answered from
 * registers and cells, and deselect() carries out the command through finish(). Commands therefore
 * change registers and cells only when chip select rises. Cells change at that moment, while the
 * busy time runs on in virtual time and begin() ignores nearly everything but status reads. The
 * write-enable latch ties commands together: write enable sets it, mayModify() and
 * writeRegisters() test it, and startOperation() uses it up.
 */
#include "nor_flash.h"

#include "sim/fault.h"
#include "sim/model_clock.h"
#include "sim/run.h"

#include <algorithm>
#include <array>

namespace sim {
namespace {

constexpr std::uint32_t kMiB = 1u << 20;
// The first address that three address bytes cannot reach; bit 0 of the extended address register
// adds this much.
constexpr std::uint32_t kThreeByteSpan = 1u << 24;
constexpr std::uint32_t kAddressBytes = 3;
constexpr std::uint32_t kByteBits = 8;

// The first entry is the part a new chip starts as. Capacities must be powers of two, because
// fullAddress() masks with capacity - 1. A capacity above 16 MiB turns on the extended address
// register. In these rows the third id byte is the exponent of the size: 0x18 is 24, and 2^24
// bytes are 16 MiB.
constexpr NorPart kParts[] = {
    {"w25q128", NorFamily::Winbond, {0xEF, 0x40, 0x18}, 16 * kMiB},
    {"w25q256", NorFamily::Winbond, {0xEF, 0x40, 0x19}, 32 * kMiB},
    {"is25lp128", NorFamily::Issi, {0x9D, 0x60, 0x18}, 16 * kMiB},
    {"is25lp256", NorFamily::Issi, {0x9D, 0x60, 0x19}, 32 * kMiB},
    {"mx25l128", NorFamily::Macronix, {0xC2, 0x20, 0x18}, 16 * kMiB},
    {"mx25l256", NorFamily::Macronix, {0xC2, 0x20, 0x19}, 32 * kMiB},
    {"m01-128", NorFamily::Manufacturer01, {0x01, 0x20, 0x18}, 16 * kMiB},
};

// Opcodes.
constexpr std::uint8_t kWriteStatus = 0x01;
constexpr std::uint8_t kPageProgram = 0x02;
constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kWriteDisable = 0x04;
constexpr std::uint8_t kReadStatus1 = 0x05;
constexpr std::uint8_t kWriteEnable = 0x06;
constexpr std::uint8_t kFastRead = 0x0B;
constexpr std::uint8_t kWriteStatus3 = 0x11;
// Reads status 3 on Winbond and the configuration register on Macronix; registerValue() picks by
// family.
constexpr std::uint8_t kReadStatus3OrConfig = 0x15;
constexpr std::uint8_t kSectorErase = 0x20;
constexpr std::uint8_t kClearStatus = 0x30;
constexpr std::uint8_t kWriteStatus2 = 0x31;
constexpr std::uint8_t kQuadPageProgram = 0x32;
// Reads status 2 on Winbond and the configuration register on manufacturer 0x01.
constexpr std::uint8_t kReadStatus2OrConfig = 0x35;
constexpr std::uint8_t kQuadPageProgramMacronix = 0x38;
constexpr std::uint8_t kReadSecurity = 0x2B;
constexpr std::uint8_t kChipErase = 0x60;
constexpr std::uint8_t kIdentify = 0x9F;
constexpr std::uint8_t kWriteExtendedAddress = 0xC5;
constexpr std::uint8_t kChipEraseAlt = 0xC7;
constexpr std::uint8_t kReadExtendedAddress = 0xC8;
constexpr std::uint8_t kBlockErase = 0xD8;
constexpr std::uint8_t kQuadIoRead = 0xEB;

// Register bits.
constexpr std::uint8_t kVolatileStatus = NorFlash::kStatusBusy | NorFlash::kStatusWriteEnabled;
constexpr std::uint8_t kWinbondQuadEnable = 1u << 1;          // status 2
constexpr std::uint8_t kWinbondStatus2Writable = 0x43;        // SRL, QE, CMP
constexpr std::uint8_t kWinbondSecurityLocks = 0x38;          // LB1-3: one-time programmable
constexpr std::uint8_t kWinbondWriteProtectSelect = 1u << 2;  // status 3
constexpr std::uint8_t kWinbondStatus3Writable = 0x66;        // WPS, DRV, ADP
constexpr std::uint8_t kWinbond128Protect = 0x1C;             // BP2-0
constexpr std::uint8_t kFourBitProtect = 0x3C;                // BP3-0
constexpr std::uint8_t kQuadEnableBit6 = 1u << 6;             // ISSI and Macronix status
constexpr std::uint8_t kMacronixOtpConfig = 1u << 3;          // TB
constexpr std::uint8_t kMacronixDummyShift = 6;
constexpr std::uint8_t kProgramFail = 1u << 5;  // Macronix security register
constexpr std::uint8_t kEraseFail = 1u << 6;
constexpr std::uint8_t kM01EraseError = 1u << 5;  // manufacturer 0x01 status 1
constexpr std::uint8_t kM01ProgramError = 1u << 6;
constexpr std::uint8_t kM01Protect = 0x1C;
constexpr std::uint8_t kM01StatusWritable = 0x9C;
constexpr std::uint8_t kM01Quad = 1u << 1;         // configuration register
constexpr std::uint8_t kM01ConfigWritable = 0xC3;  // FREEZE, QUAD, LC
constexpr std::uint8_t kM01ConfigOtp = 0x2C;       // TBPARM, BPNV, TBPROT
constexpr std::uint8_t kLatencyShift = 6;
constexpr std::uint8_t kStatus1Writable = 0xFC;
constexpr std::uint8_t kEarWritable = 0x01;
// Winbond parts start with quad mode on. The other families start with it off, so a quad command
// faults there until the bit is written.
constexpr std::uint8_t kWinbondFactoryStatus2 = kWinbondQuadEnable;
constexpr std::uint8_t kWinbondFactoryStatus3 = 0x60;  // full drive strength

// Bytes between the address and the data of a quad I/O read (mode byte included), by the dummy
// cycle setting: two cycles a byte on four lines.
constexpr std::array<std::uint32_t, 4> kMacronixQuadGap = {3, 2, 4, 5};
constexpr std::array<std::uint32_t, 4> kM01QuadGap = {3, 3, 4, 5};
constexpr std::uint32_t kStandardQuadGap = 3;
// A mode byte with bits 5:4 = 10 would keep the chip in continuous read.
constexpr std::uint8_t kModeBitsMask = 0x30;
// A mode byte of 0xA0 gives 0xA0 & 0x30 = 0x20 and is refused; 0x00 and 0xFF give 0x00 and 0x30
// and pass.
constexpr std::uint8_t kContinuousMode = 0x20;

// `extended` matters only to the two extended address opcodes. An opcode missing here makes
// begin() fault, so a new command must be added both here and in the switch of begin().
bool hasOpcode(NorFamily family, bool extended, std::uint8_t opcode)
{
    switch (opcode) {
    case kWriteStatus:
    case kPageProgram:
    case kRead:
    case kWriteDisable:
    case kReadStatus1:
    case kWriteEnable:
    case kFastRead:
    case kSectorErase:
    case kChipErase:
    case kIdentify:
    case kChipEraseAlt:
    case kBlockErase:
    case kQuadIoRead:
        return true;
    case kWriteExtendedAddress:
    case kReadExtendedAddress:
        return extended && family != NorFamily::Manufacturer01;
    // These two opcodes share a case but not a family list: ISSI has the quad page program 0x32
    // but not the register read 0x35.
    case kReadStatus2OrConfig:
    case kQuadPageProgram:
        return family == NorFamily::Winbond || family == NorFamily::Manufacturer01 ||
               (opcode == kQuadPageProgram && family == NorFamily::Issi);
    case kReadStatus3OrConfig:
        return family == NorFamily::Winbond || family == NorFamily::Macronix;
    case kWriteStatus2:
    case kWriteStatus3:
        return family == NorFamily::Winbond;
    case kQuadPageProgramMacronix:
    case kReadSecurity:
        return family == NorFamily::Macronix;
    case kClearStatus:
        return family == NorFamily::Manufacturer01;
    default:
        return false;
    }
}

// The reads begin() obeys while the chip is busy. On the other families 0x35 and 0x15 read the
// configuration register, so they do not count as status reads and are ignored until the chip is
// idle.
bool isStatusRead(NorFamily family, std::uint8_t opcode)
{
    return opcode == kReadStatus1 ||
           (family == NorFamily::Winbond &&
            (opcode == kReadStatus2OrConfig || opcode == kReadStatus3OrConfig));
}

// Bits that only go from 0 to 1.
std::uint8_t setOnly(std::uint8_t old, std::uint8_t written, std::uint8_t otp)
{
    // With old 0x08, written 0x30 and otp 0x38 the result is 0x38, and writing 0x00 afterwards
    // leaves it at 0x38. Written bits outside `otp` are dropped, so callers merge the ordinary
    // bits into `old` first.
    return old | (written & otp);
}

}  // namespace

// The match is exact, including case. The result points into the static table, so it stays valid
// for the whole run.
const NorPart* norPartByName(std::string_view name)
{
    for (const NorPart& part : kParts)
        if (name == part.name)
            return &part;
    return nullptr;
}

// Only the label pointer is kept, not its text, so the string must outlive the chip.
NorFlash::NorFlash(const char* label)
    : m_label(label)
    , m_part(&kParts[0])
{
    fit(kParts[0]);
}

// Keeps a pointer to `part`, which must outlive its use here, as the table entries do. The store
// callback stays attached but is not told that the cells went blank.
void NorFlash::fit(const NorPart& part)
{
    m_part = &part;
    m_cells.assign(part.capacity, kBlank);
    m_status1 = 0;
    m_status2 = part.family == NorFamily::Winbond ? kWinbondFactoryStatus2 : 0;
    m_status3 = part.family == NorFamily::Winbond ? kWinbondFactoryStatus3 : 0;
    m_config = 0;
    m_security = 0;
    reset();
}

void NorFlash::load(std::span<const std::uint8_t> image)
{
    // Blanking comes first so that no old content remains behind a short image. An image larger
    // than the chip is cut off at the capacity, and the store callback is not called.
    std::fill(m_cells.begin(), m_cells.end(), kBlank);
    std::copy_n(image.begin(), std::min(image.size(), m_cells.size()), m_cells.begin());
}

// Replaces any earlier callback; an empty function turns reporting off. Content already in the
// cells is not reported.
void NorFlash::onStore(std::function<void(std::uint32_t, const std::uint8_t*, std::uint32_t)> store)
{
    m_store = std::move(store);
}

void NorFlash::reset()
{
    m_ear = 0;
    m_latch = false;
    m_errorHold = false;
    m_busyUntil = 0;
    m_selected = false;
    m_command = Command::None;
    // The command log and the counters restart too, so tests must read them before a reset.
    m_commands.clear();
    m_ignoredWhileBusy = 0;
    m_refused = 0;
    m_operationStart = 0;
    m_operationNs = 0;
    // Injected faults are dropped as well, so they have to be set after fit() or reset().
    m_wrenIgnored = false;
    m_keepLatch = false;
    m_failNext = false;
    m_status1 &= static_cast<std::uint8_t>(~(kM01EraseError | kM01ProgramError | kVolatileStatus));
}

// Writes the registers directly, without the latch, the writable masks or the one-time bits that
// writeRegisters() applies.
void NorFlash::setRegisters(std::uint8_t status1, std::uint8_t status2,
                            std::uint8_t status3OrConfig)
{
    // Bits 0 and 1 are not stored because status1() derives them from the busy state and the
    // latch: 0x43 is kept as 0x40.
    m_status1 = status1 & static_cast<std::uint8_t>(~kVolatileStatus);
    m_status2 = status2;
    if (m_part->family == NorFamily::Winbond)
        m_status3 = status3OrConfig;
    else
        m_config = status3OrConfig;
}

bool NorFlash::busy() const
{
    // The timed part ends by itself once the virtual clock reaches m_busyUntil. The error hold has
    // no end time and stays until clear status or a reset.
    return m_errorHold || clock::now() < m_busyUntil;
}

std::uint8_t NorFlash::status1() const
{
    // startOperation() has already dropped the latch, yet a busy chip must still show it set.
    // During a page program on a chip with no other status bits set this reads 0x03, and 0x00 once
    // the 400000 ns are over.
    if (busy())
        return m_status1 | kVolatileStatus;
    return m_status1 | (m_latch ? kStatusWriteEnabled : 0);
}

bool NorFlash::quadEnabled() const
{
    switch (m_part->family) {
    case NorFamily::Winbond:
        return (m_status2 & kWinbondQuadEnable) != 0;
    case NorFamily::Issi:
    case NorFamily::Macronix:
        return (m_status1 & kQuadEnableBit6) != 0;
    case NorFamily::Manufacturer01:
        return (m_config & kM01Quad) != 0;
    }
    return false;
}

// Any protect bit set refuses every program and erase: the model does not work out which part
// of the array a protect setting covers, a configured chip has none.
bool NorFlash::protectedBySomething() const
{
    switch (m_part->family) {
    case NorFamily::Winbond:
        // The 32 MiB part has one more protect bit. Status 0x20 therefore protects a w25q256 (mask
        // 0x3C) but not a w25q128 (mask 0x1C).
        return (m_status1 & (hasExtendedAddress() ? kFourBitProtect : kWinbond128Protect)) != 0 ||
               (m_status3 & kWinbondWriteProtectSelect) != 0;
    case NorFamily::Issi:
    case NorFamily::Macronix:
        return (m_status1 & kFourBitProtect) != 0;
    case NorFamily::Manufacturer01:
        return (m_status1 & kM01Protect) != 0;
    }
    // A family value outside the enum counts as protected, so it refuses changes.
    return true;
}

void NorFlash::select()
{
    // Index 0 marks the next byte as the opcode. Address and data are cleared so that nothing
    // carries over from the previous command.
    m_selected = true;
    m_command = Command::None;
    m_index = 0;
    m_address = 0;
    m_data.clear();
}

void NorFlash::begin(std::uint8_t opcode)
{
    m_opcode = opcode;
    const bool extended = hasExtendedAddress();
    // Tested before the busy state, so an opcode foreign to the chip faults even when a busy chip
    // would have ignored it.
    if (!hasOpcode(m_part->family, extended, opcode))
        fault("%s (%s): opcode 0x%02X is not in this chip's command set", m_label, m_part->name,
              opcode);
    // Clear status gets through only while an error holds the chip busy; during an ordinary
    // operation it is ignored like other commands.
    const bool obeyedWhileBusy =
        isStatusRead(m_part->family, opcode) || (m_errorHold && opcode == kClearStatus);
    // An ignored command answers 0xFF to its remaining bytes and finish() does nothing for it, so
    // the latch and the registers stay as they were. It is counted but not logged in m_commands.
    if (busy() && !obeyedWhileBusy) {
        ++m_ignoredWhileBusy;
        m_command = Command::Ignored;
        return;
    }
    m_commands.push_back(opcode);
    switch (opcode) {
    case kIdentify:
        m_command = Command::Identify;
        break;
    case kReadStatus1:
    case kReadStatus2OrConfig:
    case kReadStatus3OrConfig:
    case kReadSecurity:
    case kReadExtendedAddress:
        m_command = Command::ReadRegister;
        break;
    case kWriteStatus:
    case kWriteStatus2:
    case kWriteStatus3:
    case kWriteExtendedAddress:
        m_command = Command::WriteRegister;
        break;
    case kRead:
    case kFastRead:
    case kQuadIoRead:
        if (opcode == kQuadIoRead && !quadEnabled())
            fault("%s (%s): quad I/O read with quad mode disabled", m_label, m_part->name);
        m_command = Command::Read;
        break;
    case kPageProgram:
    case kQuadPageProgram:
    case kQuadPageProgramMacronix:
        if (opcode != kPageProgram && !quadEnabled())
            fault("%s (%s): quad page program with quad mode disabled", m_label, m_part->name);
        m_command = Command::Program;
        break;
    case kSectorErase:
    case kBlockErase:
    case kChipErase:
    case kChipEraseAlt:
        m_command = Command::Erase;
        break;
    // Leaves write enable, write disable and clear status, which have no further bytes to handle
    // and act in finish().
    default:
        m_command = Command::Simple;
        break;
    }
}

std::uint8_t NorFlash::registerValue(std::uint8_t opcode) const
{
    switch (opcode) {
    case kReadStatus1:
        return status1();
    case kReadStatus2OrConfig:
        return m_part->family == NorFamily::Winbond ? m_status2 : m_config;
    case kReadStatus3OrConfig:
        return m_part->family == NorFamily::Winbond ? m_status3 : m_config;
    case kReadSecurity:
        return m_security;
    // Only the extended address read is left, since begin() routes no other opcode here.
    default:
        return m_ear;
    }
}

// Index of the first data byte, with the opcode at index 0. A plain read starts at 4 and a fast
// read at 5, after one dummy byte.
std::uint32_t NorFlash::readDataStart() const
{
    switch (m_opcode) {
    case kRead:
        return 1 + kAddressBytes;
    case kFastRead:
        return 2 + kAddressBytes;
    default:
        break;
    }
    // Winbond and ISSI keep this gap, so their quad data starts at index 7. A Macronix
    // configuration of 0x80 selects entry 2, a gap of 4, and data starts at index 8. Shifting an
    // 8-bit register right by 6 gives 0 to 3, which stays inside the tables.
    std::uint32_t gap = kStandardQuadGap;
    if (m_part->family == NorFamily::Macronix)
        gap = kMacronixQuadGap[m_config >> kMacronixDummyShift];
    else if (m_part->family == NorFamily::Manufacturer01)
        gap = kM01QuadGap[m_config >> kLatencyShift];
    return 1 + kAddressBytes + gap;
}

// With the extended address register at 1, the bus address 0x001000 becomes 0x1001000. Parts of 16
// MiB skip that step.
std::uint32_t NorFlash::fullAddress() const
{
    std::uint32_t address = m_address;
    if (hasExtendedAddress())
        address |= static_cast<std::uint32_t>(m_ear & kEarWritable) * kThreeByteSpan;
    return address & (m_part->capacity - 1);
}

// Returns the byte the chip sends while `mosi` comes in. Bytes with nothing to send give 0xFF, as
// if the line were left high.
std::uint8_t NorFlash::exchange(std::uint8_t mosi)
{
    if (!m_selected)
        fault("%s: data clocked while the chip is not selected", m_label);
    const std::uint32_t index = m_index++;
    if (index == 0) {
        begin(mosi);
        return kBlank;
    }
    const bool addressPhase = index <= kAddressBytes;
    switch (m_command) {
    case Command::Identify:
        // After the three id bytes the chip sends zeros.
        return index <= sizeof m_part->id ? m_part->id[index - 1] : 0;
    case Command::ReadRegister:
        // Evaluated again for each byte, so a host can poll status within one chip select and see
        // the busy bit fall as the clock moves on.
        return registerValue(m_opcode);
    case Command::WriteRegister:
        m_data.push_back(mosi);
        return kBlank;
    case Command::Read: {
        if (addressPhase) {
            m_address = (m_address << kByteBits) | mosi;
            return kBlank;
        }
        // Index 4, the first byte after the address, is the mode byte.
        if (m_opcode == kQuadIoRead && index == 1 + kAddressBytes &&
            (mosi & kModeBitsMask) == kContinuousMode)
            fault("%s (%s): quad I/O read with a continuous-read mode byte 0x%02X", m_label,
                  m_part->name, mosi);
        const std::uint32_t start = readDataStart();
        if (index < start)
            return kBlank;
        ++stats().nor.readBytes;
        // A read runs on across the 16 MiB line of a larger part and wraps only at the end of the
        // chip: on a 16 MiB part the byte after 0xFFFFFF comes from address 0.
        return m_cells[(fullAddress() + (index - start)) % m_part->capacity];
    }
    case Command::Program:
    case Command::Erase:
        if (addressPhase)
            m_address = (m_address << kByteBits) | mosi;
        else
            m_data.push_back(mosi);
        return kBlank;
    default:
        return kBlank;
    }
}

void NorFlash::deselect()
{
    if (!m_selected)
        fault("%s: chip select raised twice", m_label);
    m_selected = false;
    if (m_index > 0)
        finish();
    m_command = Command::None;
}

void NorFlash::finish()
{
    // m_index also counts the opcode, so a full address means at least four bytes.
    const bool addressComplete = m_index > kAddressBytes;
    switch (m_command) {
    case Command::WriteRegister:
        writeRegisters();
        break;
    case Command::Program:
        if (!addressComplete)
            fault("%s: page program ended inside its address", m_label);
        // A program without data is dropped before mayModify() is asked, so it neither uses up the
        // latch nor counts as refused.
        if (!m_data.empty() && mayModify())
            program();
        break;
    case Command::Erase: {
        const bool chip = m_opcode == kChipErase || m_opcode == kChipEraseAlt;
        // A chip erase must be exactly one byte long and a sector or block erase exactly four; a
        // missing or extra byte faults.
        if (chip ? m_index != 1 : m_index != 1 + kAddressBytes)
            fault("%s: erase 0x%02X ended after %u bytes", m_label, m_opcode,
                  static_cast<unsigned>(m_index));
        if (!mayModify())
            break;
        if (chip)
            erase(0, m_part->capacity);
        else {
            const std::uint32_t size = m_opcode == kBlockErase ? kBlockSize : kSectorSize;
            // Any address inside the unit selects it: 0x12345 erases the sector at 0x12000 or the
            // block at 0x10000.
            erase(fullAddress() & ~(size - 1), size);
        }
        break;
    }
    case Command::Simple:
        if (m_opcode == kWriteEnable)
            m_latch = !m_wrenIgnored;
        else if (m_opcode == kWriteDisable)
            m_latch = false;
        else if (m_opcode == kClearStatus) {
            // Clearing the error bits must also end the hold, or the chip would stay busy for
            // good. The remaining busy time and the latch go with it.
            m_status1 &= static_cast<std::uint8_t>(~(kM01EraseError | kM01ProgramError));
            m_errorHold = false;
            m_busyUntil = 0;
            m_latch = false;
        }
        break;
    default:
        break;
    }
}

void NorFlash::writeRegisters()
{
    // An opcode with no data byte changes nothing and leaves the latch set.
    if (m_data.empty())
        return;
    const NorFamily family = m_part->family;
    if (m_opcode == kWriteExtendedAddress) {
        // ISSI's bank register is volatile and needs no latch; the others want write enable.
        if (family != NorFamily::Issi) {
            if (!m_latch) {
                ++m_refused;
                return;
            }
            m_latch = false;
        }
        // Takes effect at once, with no busy time, so the next command already uses the new upper
        // address bit.
        m_ear = m_data[0] & kEarWritable;
        return;
    }
    // Unlike mayModify(), this does not look at the protect bits; otherwise a protected chip could
    // not be unprotected.
    if (!m_latch) {
        ++m_refused;
        return;
    }
    const std::uint8_t first = m_data[0];
    const bool second = m_data.size() > 1;
    // Takes only the `writable` bits from the new value. Status 2 at 0x38 written with 0x02 under
    // mask 0x43 becomes 0x3A: the lock bits stay and quad enable is set.
    const auto keepVolatile = [](std::uint8_t old, std::uint8_t value, std::uint8_t writable) {
        return static_cast<std::uint8_t>((old & ~writable) | (value & writable));
    };
    switch (m_opcode) {
    case kWriteStatus:
        if (family == NorFamily::Manufacturer01) {
            // The mask leaves out the error bits, so a status write cannot clear them; that takes
            // clear status.
            m_status1 = keepVolatile(m_status1, first, kM01StatusWritable);
            // The second byte is optional, and a one-byte write leaves the configuration register
            // alone.
            if (second)
                m_config = setOnly(keepVolatile(m_config, m_data[1], kM01ConfigWritable), m_data[1],
                                   kM01ConfigOtp);
        } else {
            // ISSI takes only this first byte; a second one is ignored.
            m_status1 = keepVolatile(m_status1, first, kStatus1Writable);
            if (second && family == NorFamily::Winbond)
                m_status2 = setOnly(keepVolatile(m_status2, m_data[1], kWinbondStatus2Writable),
                                    m_data[1], kWinbondSecurityLocks);
            if (second && family == NorFamily::Macronix)
                m_config = setOnly(keepVolatile(m_config, m_data[1],
                                                static_cast<std::uint8_t>(~kMacronixOtpConfig)),
                                   m_data[1], kMacronixOtpConfig);
        }
        break;
    case kWriteStatus2:
        m_status2 = setOnly(keepVolatile(m_status2, first, kWinbondStatus2Writable), first,
                            kWinbondSecurityLocks);
        break;
    // Only the status 3 write is left here.
    default:
        m_status3 = keepVolatile(m_status3, first, kWinbondStatus3Writable);
        break;
    }
    startOperation(kRegisterWriteNs);
}

// Shared by register writes, programs and erases. It opens the busy time and consumes the latch,
// so the next change needs a new write enable.
void NorFlash::startOperation(std::uint64_t duration)
{
    m_operationStart = clock::now();
    m_operationNs = duration;
    m_busyUntil = m_operationStart + duration;
    // m_keepLatch works once: it leaves the latch set for this operation and is then cleared.
    m_latch = m_keepLatch;
    m_keepLatch = false;
}

bool NorFlash::mayModify()
{
    if (!m_latch || protectedBySomething()) {
        ++m_refused;
        // A refusal also costs the latch, even when only the protect bits stood in the way. The
        // chip does not go busy, so the host sees an idle chip with unchanged cells.
        m_latch = false;
        return false;
    }
    return true;
}

void NorFlash::program()
{
    const std::uint32_t address = fullAddress();
    const std::uint32_t page = address & ~(kPageSize - 1);
    // The page buffer wraps: bytes past the end of the page land at its start.
    std::array<std::uint8_t, kPageSize> buffer;
    // Columns that get no data stay 0xFF, which leaves their cells unchanged when ANDed in.
    buffer.fill(kBlank);
    // Four bytes at 0x1FE land in columns 0xFE, 0xFF, 0x00 and 0x01 of the page at 0x100. With
    // more than 256 bytes, later ones replace earlier ones in the same column.
    for (std::size_t i = 0; i < m_data.size(); ++i)
        buffer[(address + i) % kPageSize] = m_data[i];
    stats().nor.programmedBytes += m_data.size();
    ++stats().nor.programs;
    // True when the power cut falls on this write.
    if (writeBegins()) {
        for (std::uint32_t column = 0; column < kPageSize; ++column) {
            std::uint8_t& cell = m_cells[page + column];
            // Only bits that are 1 in the cell and 0 in the data can change. Cell 0xF0 with data
            // 0x3C gives 0xC0, and a random subset of those bits is cleared; a full program would
            // leave 0x30.
            const std::uint8_t changing = cell & static_cast<std::uint8_t>(~buffer[column]);
            cell &= static_cast<std::uint8_t>(~(changing & static_cast<std::uint8_t>(random()())));
        }
        // The torn page must reach the backing store before the run ends, or the next start would
        // see the old content.
        store(page, kPageSize);
        endRun(RunEnd::PowerCut);
    }
    // Started before the failure test, so a failing program also takes its time and consumes the
    // latch.
    startOperation(kPageProgramNs);
    // The fail flags describe the latest program or erase only.
    m_security = 0;
    // A failed program leaves the cells untouched and does not call the store.
    if (m_failNext) {
        m_failNext = false;
        if (m_part->family == NorFamily::Macronix)
            m_security |= kProgramFail;
        if (m_part->family == NorFamily::Manufacturer01) {
            m_status1 |= kM01ProgramError;
            m_errorHold = true;
        }
        return;
    }
    for (std::uint32_t column = 0; column < kPageSize; ++column)
        m_cells[page + column] &= buffer[column];
    store(page, kPageSize);
}

void NorFlash::erase(std::uint32_t start, std::uint32_t length)
{
    ++stats().nor.erases;
    if (writeBegins()) {
        for (std::uint32_t i = 0; i < length; ++i) {
            std::uint8_t& cell = m_cells[start + i];
            // The mirror of a torn program: only 0 bits may rise. Cell 0x0F with random 0x30
            // becomes 0x3F.
            cell |= static_cast<std::uint8_t>(~cell & static_cast<std::uint8_t>(random()()));
        }
        store(start, length);
        endRun(RunEnd::PowerCut);
    }
    // Longer erases are timed by their number of blocks. A chip erase of 32 MiB covers 512 blocks
    // of 150 ms, or 76.8 s of virtual time.
    const std::uint64_t duration =
        length == kSectorSize ? kSectorEraseNs : kBlockEraseNs * (length / kBlockSize);
    startOperation(duration);
    m_security = 0;
    // As in program(), the failure is used up once, the cells stay as they were, and a
    // manufacturer 0x01 part stays busy until clear status.
    if (m_failNext) {
        m_failNext = false;
        if (m_part->family == NorFamily::Macronix)
            m_security |= kEraseFail;
        if (m_part->family == NorFamily::Manufacturer01) {
            m_status1 |= kM01EraseError;
            m_errorHold = true;
        }
        return;
    }
    std::fill_n(m_cells.begin() + start, length, kBlank);
    store(start, length);
}

// Passes a pointer straight into m_cells at the changed range. Without a callback the change stays
// in memory only.
void NorFlash::store(std::uint32_t start, std::uint32_t length)
{
    if (m_store)
        m_store(start, m_cells.data() + start, length);
}

}  // namespace sim
