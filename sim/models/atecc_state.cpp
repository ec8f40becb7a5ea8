#include "atecc_state.h"

#include <algorithm>

namespace sim {
namespace {

// atecc.bin: magic, format version, kind, then the zones as the chip holds them, the valid-key
// bits (little-endian), the factory seed and the power-up count (little-endian).
constexpr std::uint32_t kMagic = 0x43435441;  // "ATCC" as it lies in the file
constexpr std::uint32_t kFormatVersion = 1;

constexpr std::uint32_t kKeySlots = 8;
constexpr std::uint32_t kKeySlotSize = 36;
constexpr std::uint32_t kBigSlot = 8;
constexpr std::uint32_t kBigSlotSize = 416;
constexpr std::uint32_t kSmallSlotSize = 72;

// Configuration bytes.
constexpr std::size_t kSerialHigh = 0;  // SN[0..3]
constexpr std::size_t kRevision = 4;
constexpr std::size_t kSerialLow = 8;  // SN[4..8]
constexpr std::size_t kAesEnable = 13;
constexpr std::size_t kI2cEnable = 14;
constexpr std::size_t kI2cAddress = 16;
constexpr std::size_t kOtpModeOrCountMatch = 18;
constexpr std::size_t kSlotConfig = 20;
constexpr std::size_t kCounters = 52;
constexpr std::size_t kCounterSize = 8;
constexpr std::size_t kLastKeyUse = 68;
constexpr std::size_t kLastKeyUseSize = 16;
constexpr std::size_t kLockValue = 86;
constexpr std::size_t kLockConfig = 87;
constexpr std::size_t kSlotLocked = 88;
constexpr std::size_t kKeyConfig = 96;

constexpr std::uint8_t kStockSerial0 = 0x01;
constexpr std::uint8_t kStockSerial1 = 0x23;
constexpr std::uint8_t kStockSerial8 = 0xEE;
constexpr std::uint8_t kI2cMode = 0x01;
constexpr std::uint8_t kFactoryAddress = 0x60 << 1;
constexpr std::uint8_t kOtpReadOnly = 0x55;
constexpr std::uint8_t kErased = 0xFF;

// A generic factory plan: slots 0-7 P-256 private keys that GenKey may fill and that may sign and
// do ECDH; slots 8-15 plain data, read and written in the clear.
constexpr std::uint16_t kFactoryKeySlotConfig = 0x2087;
constexpr std::uint16_t kFactoryKeyKeyConfig = 0x0033;
constexpr std::uint16_t kFactoryDataSlotConfig = 0x0000;
constexpr std::uint16_t kFactoryDataKeyConfig = 0x003C;
// A monotonic counter at zero.
constexpr std::array<std::uint8_t, kCounterSize> kCounterZero{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};

constexpr std::array<std::uint8_t, 4> kRevision508A{0x00, 0x00, 0x50, 0x00};
constexpr std::array<std::uint8_t, 4> kRevision608A{0x00, 0x00, 0x60, 0x02};
constexpr std::array<std::uint8_t, 4> kRevision608B{0x00, 0x00, 0x60, 0x03};

void putWord16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out)
        : m_out(out)
    {}
    void u8(std::uint8_t v) { m_out.push_back(v); }
    void u16(std::uint16_t v)
    {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v)
    {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void bytes(std::span<const std::uint8_t> b) { m_out.insert(m_out.end(), b.begin(), b.end()); }

private:
    std::vector<std::uint8_t>& m_out;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in)
        : m_in(in)
    {}
    std::uint8_t u8() { return m_in[m_at++]; }
    std::uint16_t u16()
    {
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | u8() << 8);
    }
    std::uint32_t u32()
    {
        const std::uint32_t low = u16();
        return low | std::uint32_t{u16()} << 16;
    }
    template <std::size_t N>
    void bytes(std::array<std::uint8_t, N>& out)
    {
        std::copy_n(m_in.begin() + static_cast<std::ptrdiff_t>(m_at), N, out.begin());
        m_at += N;
    }

private:
    std::span<const std::uint8_t> m_in;
    std::size_t m_at = 0;
};

struct KindName {
    AteccKind kind;
    const char* name;
};
constexpr KindName kKindNames[] = {
    {AteccKind::Atecc508A, "508a"},
    {AteccKind::Atecc608A, "608a"},
    {AteccKind::Atecc608B, "608b"},
};

}  // namespace

std::optional<AteccKind> ateccKindByName(std::string_view name)
{
    for (const KindName& entry : kKindNames)
        if (name == entry.name)
            return entry.kind;
    return std::nullopt;
}

const char* ateccKindName(AteccKind kind)
{
    for (const KindName& entry : kKindNames)
        if (kind == entry.kind)
            return entry.name;
    return "?";
}

std::uint16_t ateccCrc(std::span<const std::uint8_t> bytes)
{
    constexpr std::uint16_t kPolynomial = 0x8005;
    std::uint16_t crc = 0;
    for (std::uint8_t byte : bytes) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            const bool in = (byte >> bit & 1) != 0;
            const bool top = (crc >> 15) != 0;
            crc = static_cast<std::uint16_t>(crc << 1);
            if (in != top)
                crc ^= kPolynomial;
        }
    }
    return crc;
}

std::uint32_t AteccState::slotSize(std::uint32_t slot)
{
    return slot < kKeySlots ? kKeySlotSize : slot == kBigSlot ? kBigSlotSize : kSmallSlotSize;
}

std::uint32_t AteccState::slotOffset(std::uint32_t slot)
{
    std::uint32_t offset = 0;
    for (std::uint32_t s = 0; s < slot; ++s)
        offset += slotSize(s);
    return offset;
}

std::span<std::uint8_t> AteccState::slot(std::uint32_t index)
{
    return std::span<std::uint8_t>(data).subspan(slotOffset(index), slotSize(index));
}

std::span<const std::uint8_t> AteccState::slot(std::uint32_t index) const
{
    return std::span<const std::uint8_t>(data).subspan(slotOffset(index), slotSize(index));
}

AteccState AteccState::factoryNew(AteccKind kind, std::span<const std::uint8_t, kSeedSize> seed)
{
    AteccState chip;
    chip.kind = kind;
    std::copy(seed.begin(), seed.end(), chip.seed.begin());
    std::array<std::uint8_t, 4> revision = kind == AteccKind::Atecc508A   ? kRevision508A
                                           : kind == AteccKind::Atecc608A ? kRevision608A
                                                                          : kRevision608B;
    const bool is608 = kind != AteccKind::Atecc508A;
    auto& c = chip.config;
    c[kSerialHigh + 0] = kStockSerial0;
    c[kSerialHigh + 1] = kStockSerial1;
    c[kSerialHigh + 2] = seed[0];
    c[kSerialHigh + 3] = seed[1];
    std::copy(revision.begin(), revision.end(), c.begin() + kRevision);
    std::copy_n(seed.begin() + 2, 4, c.begin() + kSerialLow);
    c[kSerialLow + 4] = kStockSerial8;
    c[kAesEnable] = is608 ? 1 : 0;
    c[kI2cEnable] = kI2cMode;
    c[kI2cAddress] = kFactoryAddress;
    c[kOtpModeOrCountMatch] = is608 ? 0 : kOtpReadOnly;
    for (std::uint32_t s = 0; s < kSlots; ++s) {
        const bool key = s < kKeySlots;
        putWord16(&c[kSlotConfig + 2 * s], key ? kFactoryKeySlotConfig : kFactoryDataSlotConfig);
        putWord16(&c[kKeyConfig + 2 * s], key ? kFactoryKeyKeyConfig : kFactoryDataKeyConfig);
    }
    std::copy(kCounterZero.begin(), kCounterZero.end(), c.begin() + kCounters);
    std::copy(kCounterZero.begin(), kCounterZero.end(), c.begin() + kCounters + kCounterSize);
    if (!is608)
        std::fill_n(c.begin() + kLastKeyUse, kLastKeyUseSize, kErased);
    c[kLockValue] = kUnlocked;
    c[kLockConfig] = kUnlocked;
    c[kSlotLocked] = kErased;
    c[kSlotLocked + 1] = kErased;
    chip.otp.fill(kErased);
    chip.data.fill(kErased);
    return chip;
}

std::vector<std::uint8_t> AteccState::encode() const
{
    std::vector<std::uint8_t> out;
    out.reserve(AteccState::kImageSize);
    Writer w(out);
    w.u32(kMagic);
    w.u32(kFormatVersion);
    w.u8(static_cast<std::uint8_t>(kind));
    w.bytes(config);
    w.bytes(otp);
    w.bytes(data);
    w.u16(validKeys);
    w.bytes(seed);
    w.u32(powerUps);
    return out;
}

std::optional<AteccState> AteccState::decode(std::span<const std::uint8_t> image)
{
    if (image.size() != AteccState::kImageSize)
        return std::nullopt;
    Reader r(image);
    if (r.u32() != kMagic || r.u32() != kFormatVersion)
        return std::nullopt;
    AteccState chip;
    const std::uint8_t kind = r.u8();
    if (kind < static_cast<std::uint8_t>(AteccKind::Atecc508A) ||
        kind > static_cast<std::uint8_t>(AteccKind::Atecc608B))
        return std::nullopt;
    chip.kind = static_cast<AteccKind>(kind);
    r.bytes(chip.config);
    r.bytes(chip.otp);
    r.bytes(chip.data);
    chip.validKeys = r.u16();
    r.bytes(chip.seed);
    chip.powerUps = r.u32();
    return chip;
}

}  // namespace sim
