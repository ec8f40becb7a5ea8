// The chip device: configuration and personalization, authorization with the key of slot 15,
// key generation, signing and random numbers.
#include <algorithm>
#include <cstring>

#include <mbedtls/md.h>

#include "atca_protocol.h"
#include "qorv/error.h"
#include "qorv/log.h"
#include "qorv/osa.h"
#include "qorv/random.h"
#include "qorv/text.h"

namespace qorv {
namespace {

// Four blocks of 32 bytes make up the 128-byte configuration zone that read_config() fills
// m_config with.
constexpr unsigned kConfigBlocks = 4;
// Rereads come on top of the first read, so a block is read at most four times before
// read_config() gives up on it.
constexpr unsigned kConfigRereads = 3;
constexpr unsigned kIdentifyAttempts = 3;
// retry_genkey() sleeps between tries but not before the first, so ten tries add at most nine
// pauses of 10 ms.
constexpr unsigned kGenKeyAttempts = 10;
constexpr unsigned kGenKeyRetryMs = 10;
constexpr std::uint8_t kRevision608 = 0x60;
constexpr std::uint8_t kFirstRevision608B = 0x03;

// SlotConfig and KeyConfig that configure() writes, one pair per slot.
struct slot_setup {
    std::uint16_t slot_config;
    std::uint16_t key_config;
};
// In the low byte 0xCF both slot_ecdh_allowed (0x04) and slot_ecdh_to_next_slot (0x08) are set,
// which is why each key slot needs the kEcdhResult slot after it. In 0x0FF3 the low byte 0xF3 has
// key_private set, and 0xF3 & key_type_mask is 0x10, key_type_p256.
constexpr slot_setup kKeySlot{0x20CF, 0x0FF3};     // P-256, sign and ECDH, auth by slot 15
constexpr slot_setup kEcdhResult{0x8FCF, 0x003C};  // receives the ECDH secret of the key before
constexpr slot_setup kDataSlot{0x4FCF, 0x003C};    // secret, read and written encrypted
constexpr slot_setup kAuthSlot{0x8FCF, 0x001C};    // the authorization (and I/O) key

// Slots 0 to 7 are pairs, an even key slot and the odd slot that receives its ECDH secret; 8 to 14
// hold data and 15 the authorization key. kSlotPlan must agree with this split, since it decides
// which operations a slot accepts.
slot_setup setup_of(int slot)
{
    if (slot < 8)
        return slot % 2 == 0 ? kKeySlot : kEcdhResult;
    return slot < atcadev::auth_slot ? kDataSlot : kAuthSlot;
}

// The configuration zone stores 16-bit fields low byte first: 0x20CF goes in as CF 20.
void put_u16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

bool all_zero(const unsigned char* data, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        if (data[i] != 0)
            return false;
    return true;
}

// A plain zero-initialised global: no construction guard, which the card's runtime does not lock.
atcadev* g_instance = nullptr;

// The slot plan, fixed before any task runs.
const cryptodev::slot_map_t kSlotPlan = {
    {cryptodev::slot_type::ECP256V1, {0, 2, 4, 6}},
    {cryptodev::slot_type::EEPROM, {8, 9, 10, 11, 12, 13, 14}},
    {cryptodev::slot_type::MISC, {atcadev::auth_slot}},
};

}  // namespace

const char* atcadev::kind_name(chip_kind kind)
{
    switch (kind) {
    case chip_kind::atecc508a:
        return "ATECC508A";
    case chip_kind::atecc608a:
        return "ATECC608A";
    case chip_kind::atecc608b:
        return "ATECC608B";
    default:
        return "<unknown>";
    }
}

// Only the first call's bus is used; later calls get the same device whatever they pass.
atcadev* atcadev::get_instance(osa_i2cbus* bus)
{
    // Lives for the rest of the run: hardware keys refer to it without owning it.
    if (g_instance == nullptr)
        g_instance = new atcadev(bus);
    return g_instance;
}

atcadev::atcadev(osa_i2cbus* bus)
    : m_bus(bus)
{}

// The cached keys were built with a pointer to this device, so they go while it is still whole.
// The authorization key is wiped because freeing memory does not clear it.
atcadev::~atcadev()
{
    m_keys = {};
    wipe(m_authkey.data(), static_cast<unsigned>(m_authkey.size()));
}

cryptodev::slot_map_t atcadev::slot_map()
{
    return kSlotPlan;
}

std::string atcadev::kind()
{
    return "ATECC";
}

bool atcadev::has_binding_data()
{
    return false;
}

// Before read_config() has succeeded the lock byte in m_config says nothing about the chip, hence
// the test of m_opened. Any value other than 0x55 counts as locked.
bool atcadev::is_configured()
{
    return m_opened && m_config[atca::cfg_lock_config] != atca::lock_open;
}

// A cached flag: read_config(), reread_lock_words() and login() derive it from the lock byte in
// m_config, so it is false until the configuration has been read.
bool atcadev::is_personalized()
{
    return m_data_locked;
}

// --- configuration zone ------------------------------------------------------------------------

void atcadev::read_config()
{
    for (unsigned block = 0; block < kConfigBlocks; ++block) {
        unsigned char* slice = &m_config[block * atca::block_size];
        for (unsigned attempt = 0;; ++attempt) {
            // The address counts 4-byte words, not bytes: block 3 starts at word 24, which is byte
            // 96. A read that fails ends the whole call at once; only an answer of all zeros is
            // tried again.
            if (read_zone(atca::zone_config, static_cast<std::uint16_t>(block * 8), true, slice) !=
                0)
                QORV_THROW("Cannot read configuration block %u", block);
            // No block of a real chip is all zeros, so such an answer is taken for a bad read even
            // though the command reported success.
            if (!all_zero(slice, atca::block_size))
                break;
            if (attempt == kConfigRereads)
                QORV_THROW("Configuration block %u reads as all zeroes", block);
            QORV_LOG(log_detail, "Config slice was all zeroes, reread");
        }
    }

    // SelfTest tells the families apart: a 508A does not know the command and answers with a parse
    // error, while a 608 runs it. Any other result is retried, and the third one in a row throws.
    for (unsigned attempt = 1;; ++attempt) {
        const int result = selftest(atca::selftest_rng);
        if (result == atca::status_ok) {
            unsigned char revision[atca::word_size] = {};
            // If the revision cannot be read, the chip is still known to be a 608 and is taken for
            // a 608A. A 608B needs 0x60 in the third revision byte and at least 0x03 in the
            // fourth.
            const bool known = info(atca::info_revision, 0, revision);
            m_kind = known && revision[2] == kRevision608 && revision[3] >= kFirstRevision608B
                         ? chip_kind::atecc608b
                         : chip_kind::atecc608a;
            break;
        }
        if (result == atca::status_parse_error) {
            m_kind = chip_kind::atecc508a;
            break;
        }
        if (attempt == kIdentifyAttempts)
            QORV_THROW("unexpected SelfTest error %u", static_cast<unsigned>(result));
        QORV_LOG(log_warning, "unexpected SelfTest error %u, %u", attempt,
                 static_cast<unsigned>(result));
    }

    // Set only after all blocks and the chip kind are known, so a throw during the first read
    // leaves the device unopened, and is_dataslot_locked() and get_random() will read again.
    m_data_locked = m_config[atca::cfg_lock_value] != atca::lock_open;
    m_opened = true;
    QORV_LOG(log_info, "chip revision %s", kind_name(m_kind));
}

// Lock bytes, SlotLocked and ChipOptions change with every lock: words 21 and 22.
void atcadev::reread_lock_words()
{
    // Words 21 and 22 are bytes 84 to 91, read straight into their place in m_config so that the
    // rest of the image stays as it was. m_data_locked has to be derived again afterwards, as it
    // is only a copy of the lock byte's state.
    for (unsigned word = atca::cfg_user_extra / atca::word_size;
         word <= atca::cfg_chip_options / atca::word_size; ++word)
        if (read_zone(atca::zone_config, static_cast<std::uint16_t>(word), false,
                      &m_config[word * atca::word_size]) != 0)
            QORV_THROW("Cannot read configuration word %u", word);
    m_data_locked = m_config[atca::cfg_lock_value] != atca::lock_open;
}

void atcadev::configure()
{
    QORV_LOG(log_detail, "%s", "atcadev::configure#1");
    QORV_LOG(log_detail, "configure");
    if (!m_opened)
        QORV_THROW("device not open");
    // A locked configuration can never be written again, so this is refused before m_config is
    // changed and stops matching the chip.
    if (is_configured())
        QORV_THROW("config locked");

    // Byte 90 keeps its other bits and only gains the I/O key enable, while byte 91 is replaced as
    // a whole. On a 508A both bytes stay as they were read.
    if (m_kind == chip_kind::atecc608a || m_kind == chip_kind::atecc608b) {
        m_config[atca::cfg_chip_options] |= atca::options_io_key_enable;
        m_config[atca::cfg_chip_options + 1] = atca::options_io_key_15_encrypted;
    }
    // Not written, but part of the image that the lock's summary covers.
    m_config[atca::cfg_otp_mode] = m_kind == chip_kind::atecc508a ? atca::otp_mode_508 : 0;
    m_config[atca::cfg_chip_mode] = 0;
    // Each slot has two bytes in both tables: slot 15's SlotConfig is at bytes 50 and 51, its
    // KeyConfig at 126 and 127.
    for (int slot = 0; slot < 16; ++slot) {
        const slot_setup setup = setup_of(slot);
        put_u16(&m_config[atca::cfg_slot_config + 2 * slot], setup.slot_config);
        put_u16(&m_config[atca::cfg_key_config + 2 * slot], setup.key_config);
    }

    QORV_LOG(log_info, "writing config...");
    // Writing starts at word 5 and leaves out word 21 (bytes 84 to 87), which holds UserExtra and
    // the lock bytes. Word 22, with SlotLocked and ChipOptions, is written.
    for (unsigned at = atca::cfg_first_written; at < config_size; at += atca::word_size) {
        if (at >= atca::cfg_end_written_low && at < atca::cfg_slot_locked)
            continue;
        write_zone(atca::zone_config, static_cast<std::uint16_t>(at / atca::word_size),
                   byte_span(&m_config[at], atca::word_size));
    }
    QORV_LOG(log_info, "locking config...");
    // The CRC runs over the whole image, including the bytes that were read and not written, so
    // m_config must equal the chip's zone byte for byte at this point. The lock cannot be undone.
    lock_zone(atca::lock_config, atca_crc16(m_config.data(), config_size));
}

void atcadev::personalize()
{
    if (m_data_locked)
        QORV_LOG(log_warning, "data already locked");
    // Outside the try block on purpose of effect: a missing key throws to the caller, whereas an
    // error from the write or the lock below is only logged. A normal return is therefore no proof
    // of success.
    require_authkey();
    try {
        QORV_LOG(log_info, "writing authkey...");
        // A data-zone address holds the slot number from bit 3 up, so slot 15 is address 120. The
        // key goes in before the lock, because locking is permanent and every later authorization
        // depends on this slot.
        write_zone(atca::zone_data, static_cast<std::uint16_t>(auth_slot * 8),
                   byte_span(m_authkey.data(), m_authkey.size()));
        QORV_LOG(log_info, "locking data...");
        lock_zone(atca::lock_data_unchecked, 0);
    } catch (const error& e) {
        QORV_LOG(log_error, "Personalization failed (%s)", e.what());
    }
}

// The data and OTP zones share one lock byte, and this sends the same command as personalize(). It
// therefore locks the data zone too, without writing the authorization key first.
void atcadev::lock_otp()
{
    QORV_LOG(log_info, "locking OTP data...");
    lock_zone(atca::lock_data_unchecked, 0);
}

// Locks one slot for good. Slot 15 is refused along with numbers out of range, and the lock state
// is checked first, which also reads the configuration if that has not been done yet.
void atcadev::lock_slot(int slot)
{
    if (slot < 0 || slot >= auth_slot)
        QORV_THROW("invalid slot");
    if (is_dataslot_locked(slot))
        QORV_THROW("slot is already locked");
    // The slot number sits above the two lowest bits of the mode: slot 9 gives 0x24 | 0x82 = 0xA6.
    // The highest slot allowed, 14, gives 0xBA, so the value fits in a byte.
    lock_zone(static_cast<std::uint8_t>(slot << 2 | atca::lock_slot_unchecked), 0);
    QORV_LOG(log_info, "Locked slot %d", slot);
}

bool atcadev::is_dataslot_locked(int slot)
{
    if (slot < 0 || slot >= 16)
        QORV_THROW("invalid dataslot");
    if (!m_opened)
        read_config();
    // The two bytes form one 16-bit mask, low byte first, in which a cleared bit means locked.
    // With FF FD at bytes 88 and 89 the mask is 0xFDFF, bit 9 is 0, and slot 9 is locked.
    const unsigned bits = m_config[atca::cfg_slot_locked] | m_config[atca::cfg_slot_locked + 1]
                                                                << 8;
    return (bits & (1U << slot)) == 0;
}

bool atcadev::is_keyslot_locked(int slot)
{
    return is_dataslot_locked(key_slot(slot));
}

// Accepts only the even slots of the key pairs and returns the number unchanged. Callers halve it
// to index m_keys, so slot 6 is entry 3; calling this first keeps that index in range.
int atcadev::key_slot(int slot) const
{
    if (slot < 0 || slot >= static_cast<int>(2 * key_count) || slot % 2 != 0)
        QORV_THROW("invalid keyslot");
    return slot;
}

// Returns the codes of the base class: 0 empty, 1 ready, 2 locked. An odd slot below the data
// slots always counts as empty, since it only receives ECDH results.
int atcadev::sstatus(int slot)
{
    if (slot >= 0 && slot < static_cast<int>(2 * key_count)) {
        if (slot % 2 != 0)
            return 0;
        // A lost answer is no empty slot: an empty key slot gets a new key.
        unsigned char valid[atca::word_size] = {};
        if (!info(atca::info_key_valid, static_cast<std::uint16_t>(slot), valid))
            QORV_THROW("Cannot read the key state of slot %d", slot);
        if (all_zero(valid, sizeof valid))
            return 0;
        return is_keyslot_locked(slot) ? 2 : 1;
    }
    if (slot < data_slot || slot > auth_slot)
        return 0;
    // This goes before the test of m_data_locked because it may have to read the configuration,
    // which sets that flag. The slot's content is not examined: once the data zone is locked, an
    // unlocked slot counts as ready.
    if (is_dataslot_locked(slot))
        return 2;
    return m_data_locked ? 1 : 0;
}

// --- authorization -----------------------------------------------------------------------------

void atcadev::set_authkey(byte_span key)
{
    // Checked before the old key is wiped, so a key of the wrong size leaves the previous one in
    // use. The key is only stored here; whether the chip accepts it shows at the first
    // authorization.
    if (key.size() != atca::block_size)
        QORV_THROW("authkey must be %u bytes, got %u", atca::block_size,
                   static_cast<unsigned>(key.size()));
    wipe(m_authkey.data(), static_cast<unsigned>(m_authkey.size()));
    m_authkey.assign(key.begin(), key.end());
    m_authkey_set = true;
}

void atcadev::require_authkey() const
{
    if (!m_authkey_set)
        QORV_THROW("authkey not set");
}

// Puts a fresh random value into the chip's TempKey and computes the same value here, so that it
// never crosses the bus. On failure tempkey is not written, so the caller must look at the result
// before using it.
bool atcadev::random_nonce(unsigned char* tempkey)
{
    unsigned char numin[atca::numin_size];
    unsigned char randout[atca::block_size];
    random::sysrand()->fill(numin, sizeof numin);
    if (!nonce(atca::nonce_random, byte_span(numin, sizeof numin), randout, sizeof randout))
        return false;
    const unsigned char tail[] = {atca::op_nonce, atca::nonce_random, 0x00};
    // The chip hashes its random answer, NumIn and then the opcode, mode and a zero, here 16 00
    // 00. Parts, order and lengths must match exactly, or both sides hold different values and the
    // authorization fails.
    atca::sha256({byte_span(randout, sizeof randout), byte_span(numin, sizeof numin),
                  byte_span(tail, sizeof tail)},
                 tempkey);
    wipe(randout, sizeof randout);
    return true;
}

// Proves knowledge of the key without sending it: both sides hash key and TempKey, and only the
// digest goes out in CheckMac. Each call uses up a new nonce and overwrites TempKey in the chip.
bool atcadev::authorize(byte_span key, std::uint16_t key_id)
{
    unsigned char tempkey[atca::block_size];
    bool ok = random_nonce(tempkey);
    if (ok) {
        // CheckMac's input after key and challenge, with empty OtherData.
        unsigned char serial[24] = {};
        // The 24 bytes are OtherData and zeros with the serial-number bytes in between: 4 + 8 + 3
        // bytes come before sn8 at 15, then 4 more before sn0 and sn1 at 20 and 21, then 2. With
        // key and challenge the chip hashes 88 bytes.
        serial[15] = atca::sn8;
        serial[20] = atca::sn0;
        serial[21] = atca::sn1;
        unsigned char response[atca::block_size];
        atca::sha256({key, byte_span(tempkey, sizeof tempkey), byte_span(serial, sizeof serial)},
                     response);
        // The challenge is left empty because the mode tells the chip to take it from TempKey.
        ok = checkmac(atca::checkmac_tempkey_challenge, key_id, {},
                      byte_span(response, sizeof response));
        wipe(response, sizeof response);
    }
    wipe(tempkey, sizeof tempkey);
    QORV_LOG(ok ? log_detail : log_warning, "Authorization %s", ok ? "succeeded" : "FAILED");
    return ok;
}

bool atcadev::login()
{
    QORV_LOG(log_detail, "%s", "login");
    // An unopened device counts as not locked, since m_config holds nothing from the chip yet.
    m_data_locked = m_opened && m_config[atca::cfg_lock_value] != atca::lock_open;
    QORV_LOG(log_info, "Authkey is %sset", m_authkey_set ? "" : "not ");
    QORV_LOG(log_info, "Data is %slocked", m_data_locked ? "" : "not ");
    // A missing key gives false here, where the key and signing operations throw through
    // require_authkey().
    if (!m_authkey_set) {
        QORV_LOG(log_info, "Cannot login, authentication key is not set");
        return false;
    }
    return authorize(byte_span(m_authkey.data(), m_authkey.size()), auth_slot);
}

// --- keys --------------------------------------------------------------------------------------

bool atcadev::is_pkey_valid(int slot)
{
    // The answer is a 0 or 1 flag in an otherwise zero 4-byte word.
    unsigned char value[atca::word_size] = {};
    // A failed Info command also gives false, so false does not prove the slot empty. sstatus()
    // throws in that case, because its answer may decide whether a new key is made.
    return info(atca::info_key_valid, static_cast<std::uint16_t>(key_slot(slot)), value) &&
           !all_zero(value, sizeof value);
}

// Every try repeats the authorization, as the key slots demand it and a failed GenKey does not
// tell whether it still holds. The key is required up front, so a missing one throws at once
// instead of failing ten times. public_key is meaningful only when the result is true.
bool atcadev::retry_genkey(std::uint8_t mode, int slot, unsigned char* public_key)
{
    require_authkey();
    for (unsigned attempt = 0; attempt < kGenKeyAttempts; ++attempt) {
        if (attempt > 0)
            osa_sleep_ms(kGenKeyRetryMs);
        if (authorize(byte_span(m_authkey.data(), m_authkey.size()), auth_slot) &&
            genkey(mode, static_cast<std::uint16_t>(slot), public_key))
            return true;
    }
    return false;
}

void atcadev::create(int slot)
{
    // Throws for an odd or out-of-range slot before the chip is asked anything.
    const int index = key_slot(slot) / 2;
    if (is_keyslot_locked(slot))
        QORV_THROW("slot locked");
    QORV_LOG(log_info, "generating private key...");
    unsigned char public_key[atca::public_key_size];
    if (!retry_genkey(atca::genkey_private, slot, public_key))
        QORV_THROW("GenKey failing constantly");
    // The cached object belongs to the key that was just replaced, so the next get_pkey() must
    // build a new one. Pointers handed out earlier for this slot end here.
    m_keys[index].reset();
}

// In this mode GenKey computes the public key from the private key in the slot and leaves that key
// as it is. It needs the authorization all the same.
cryptodev::bytes atcadev::pubkey(int slot)
{
    if (slot_type_of(slot) != slot_type::ECP256V1)
        QORV_THROW("Not an EC slot (%d)", slot);
    QORV_LOG(log_detail, "Reading public key");
    bytes public_key(atca::public_key_size);
    if (!retry_genkey(atca::genkey_public, slot, public_key.data()))
        QORV_THROW("GenKey failing constantly");
    return public_key;
}

// Built on first use and owned by the device: callers must not delete the pointer or keep it
// across create() on the same slot. The chip is asked for a valid key only when nothing is cached.
pkey* atcadev::get_pkey(int slot)
{
    const int index = key_slot(slot) / 2;
    if (!m_keys[index]) {
        if (!is_pkey_valid(slot))
            QORV_THROW("slot %u does not contain a valid EC private key",
                       static_cast<unsigned>(slot));
        m_keys[index] = std::make_unique<hwpkey>(this, slot);
        QORV_LOG(log_detail, "creating pkey %p (%p)", static_cast<void*>(m_keys[index].get()),
                 static_cast<void*>(this));
    }
    return m_keys[index].get();
}

// The digest must be exactly 32 bytes, which sign(), sign_raw() and check() each see to. The
// result is the chip's 64-byte R‖S wrapped as DER.
cryptodev::bytes atcadev::sign_digest(int slot, byte_span digest)
{
    if (slot_type_of(slot) != slot_type::ECP256V1)
        QORV_THROW("Not an EC slot (%d)", slot);
    require_authkey();
    // The order is fixed: authorizing fills TempKey with a random value, so the digest can only be
    // loaded after it, and Sign takes its message from TempKey. Nothing that uses TempKey may come
    // between the load and the signature.
    if (!authorize(byte_span(m_authkey.data(), m_authkey.size()), auth_slot))
        QORV_THROW("authorization failed");
    if (!nonce(atca::nonce_passthrough, digest, nullptr, 0))
        QORV_THROW("Cannot load the digest into the chip");
    unsigned char raw[atca::signature_size];
    if (!sign_command(static_cast<std::uint16_t>(slot), raw))
        QORV_THROW("Sign failed on slot %d", slot);
    hexdump(raw, sizeof raw, "Raw signature");
    bytes wrapped = asn1_wrap_p256v1_signature(byte_span(raw, sizeof raw));
    hexdump(wrapped.data(), static_cast<unsigned>(wrapped.size()), "Wrapped signature");
    return wrapped;
}

cryptodev::bytes atcadev::sign(int slot, byte_span data)
{
    unsigned char digest[atca::block_size];
    // The message is hashed here, so its length is not bound by the size of a chip packet.
    QORV_CHECK_MBEDTLS(
        mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), data.data(), data.size(), digest));
    hexdump(digest, sizeof digest, "Signing SHA-256 hash");
    return sign_digest(slot, byte_span(digest, sizeof digest));
}

cryptodev::bytes atcadev::sign_raw(int slot, byte_span hash)
{
    if (hash.size() != atca::block_size)
        QORV_THROW("Can only sign a digest of %u bytes, got %u", atca::block_size,
                   static_cast<unsigned>(hash.size()));
    return sign_digest(slot, hash);
}

cryptodev::bytes atcadev::ecdh(int slot, const mbedtls_ecp_point& peer)
{
    return get_pkey(slot)->ecdh(peer);
}

// Signs 32 random bytes in the chip and verifies the signature with the slot's public key. An
// invalid slot or a bad signature gives false, but a failing authorization or Sign command throws
// from sign_digest().
bool atcadev::check(int slot)
{
    QORV_LOG(log_detail, "Verifying public key");
    // An odd slot is checked through the key before it: 5 becomes 4. Negative numbers are kept as
    // they are, since -1 / 2 is 0 and would turn into the valid slot 0.
    const int keyslot = slot >= 0 ? 2 * (slot / 2) : slot;
    // The range test must come first: it guards the index into m_keys and keeps key_slot() from
    // throwing inside is_pkey_valid().
    if (keyslot < 0 || keyslot >= static_cast<int>(2 * key_count) ||
        (!m_keys[keyslot / 2] && !is_pkey_valid(keyslot))) {
        QORV_LOG(log_warning, "Invalid slot, keyslot (%d, %d)", slot, keyslot);
        return false;
    }
    unsigned char challenge[atca::block_size];
    random::sysrand()->fill(challenge, sizeof challenge);
    hexdump(challenge, sizeof challenge, "Sign random data");
    const bytes signature = sign_digest(keyslot, byte_span(challenge, sizeof challenge));
    hexdump(signature.data(), static_cast<unsigned>(signature.size()), "signature");
    const int ret = mbedtls_pk_verify(get_pkey(keyslot)->pk_context(), MBEDTLS_MD_SHA256, challenge,
                                      sizeof challenge, signature.data(), signature.size());
    QORV_LOG(log_detail, "Verify returned %d", ret);
    return ret == 0;
}

// --- random numbers ----------------------------------------------------------------------------

cryptodev::bytes atcadev::get_random(unsigned n)
{
    bytes out;
    try {
        // The configuration must be read before is_configured() can tell anything. A chip that
        // cannot be read gives an empty result, not an exception.
        if (!m_opened)
            read_config();
    } catch (const error&) {
        return out;
    }
    // An unlocked chip answers a fixed pattern: no entropy at all.
    if (!is_configured()) {
        QORV_LOG(log_warning, "Crypto chip configuration is not locked, it has no random numbers");
        return out;
    }
    // Reserving the full size keeps the inserts from moving the buffer, which would leave random
    // bytes behind in freed memory where the wipe below does not reach.
    out.reserve(n);
    unsigned char block[atca::block_size];
    while (out.size() < n) {
        const bool got = random_command(block);
        if (!got || atca::is_unlocked_random_pattern(block)) {
            if (got)
                QORV_LOG(log_warning,
                         "Crypto chip answered the unlocked pattern, it has no random numbers");
            // The caller gets all n bytes or none: what was already collected is wiped and
            // dropped.
            wipe(block, sizeof block);
            wipe(out.data(), static_cast<unsigned>(out.size()));
            return {};
        }
        // The last block may be used in part: for n = 40 the first round takes 32 bytes and the
        // second 8.
        const unsigned take =
            std::min<unsigned>(atca::block_size, n - static_cast<unsigned>(out.size()));
        out.insert(out.end(), block, block + take);
    }
    wipe(block, sizeof block);
    return out;
}

// --- information -------------------------------------------------------------------------------

bool atcadev::device_info(std::string& info)
{
    try {
        // Always reads the chip anew, so the report shows its present state. If that fails, the
        // catch below replaces the text and returns false instead of throwing.
        read_config();
        info = fmt("Atmel %s at 0x%x", kind_name(m_kind), m_address);
        if (m_opened)
            info += ": opened";
        if (is_configured())
            info += ", configured";
        if (is_personalized())
            info += ", personalized";
        info += atca_dump_config(m_config.data(), true);
        return true;
    } catch (const std::exception& e) {
        QORV_LOG(log_warning, "Caught error '%s'", e.what());
        info = "No crypto chip";
        return false;
    }
}

// Prints the image held in memory without asking the chip, so it is as old as the last read or
// change of m_config.
void atcadev::print_config(const std::string& text)
{
    QORV_LOG(log_info, "%s%s", text.c_str(), atca_dump_config(m_config.data(), true).c_str());
}

}  // namespace qorv
