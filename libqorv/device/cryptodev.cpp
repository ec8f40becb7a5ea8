// The software crypto device: every slot is a file below "/flash0/CC", a lock is an empty marker
// file beside it. Keys are held as DER private keys, so this device protects nothing; it gives
// the library the device's interface where no chip is fitted, and the chip driver everything the
// chip does not do itself.
#include "qorv/cryptodev.h"

#include <array>
#include <cstdint>
#include <memory>

#include <mbedtls/asn1.h>
#include <mbedtls_private/pk_wrap.h>

#include "cal/cal_file.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/hw_pkey.h"
#include "qorv/log.h"
#include "qorv/pkey.h"
#include "qorv/random.h"
#include "qorv/text.h"
#include "qorv/wipe.h"

namespace qorv {
namespace {

using slot_type = cryptodev::slot_type;

constexpr const char* kSlotDirectory = "/flash0/CC";
constexpr const char* kLockSuffix = ".lock";
constexpr int kSymkeySlot = 2;  // the AES_256 slot that encrypt, decrypt and mac use
constexpr unsigned kSymkeySize = 32;
constexpr unsigned kSlotsPerInfoLine = 4;

// The chip driver's sstatus() returns the same values as bare numbers, and slot_info() reads both,
// so they must stay in step.
enum slot_status : int { status_empty = 0, status_ready = 1, status_locked = 2 };

struct slot_type_row {
    const char* name;
    int max_size;  // -1: no limit
};

// Indexed by the numeric value of slot_type, so the rows must stay in the enum's order, and a new
// type needs its row at the matching place.
constexpr std::array<slot_type_row, 7> kSlotTypes{{
    {"ECP256V1", 32},
    {"X509", -1},
    {"AES_256", 32},
    {"RANDOM", 65536},
    {"TIMESTAMP", 8},
    {"EEPROM", 1024},
    {"MISC", 64},
}};

// Guards the table index against values cast from outside the enum.
bool known(slot_type type)
{
    const int value = static_cast<int>(type);
    return value >= 0 && value < static_cast<int>(kSlotTypes.size());
}

// Built before the first task starts, so no task ever races its construction.
const cryptodev::slot_map_t kEmulatedSlots{
    {slot_type::ECP256V1, {1}},  {slot_type::AES_256, {2}},      {slot_type::RANDOM, {3}},
    {slot_type::TIMESTAMP, {4}}, {slot_type::EEPROM, {5, 6, 7}},
};

// A slot file's bytes, wiped when they go: a key slot holds a private key.
class slot_content {
public:
    explicit slot_content(const std::string& path)
        : m_bytes(readfile(path.c_str()))
    {}
    ~slot_content() { wipe(m_bytes.data(), static_cast<unsigned>(m_bytes.size())); }
    slot_content(const slot_content&) = delete;
    slot_content& operator=(const slot_content&) = delete;

    // The reference is good only while the slot_content lives; afterwards the bytes are wiped and
    // freed.
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace

const char* cryptodev::slot_type_name(slot_type type)
{
    if (!known(type))
        QORV_THROW("Unknown slot type %d", static_cast<int>(type));
    return kSlotTypes[static_cast<std::size_t>(type)].name;
}

// An unknown type gives -1, the same value as a type without a limit, whereas slot_type_name()
// throws for it.
int cryptodev::max_size_of(slot_type type)
{
    return known(type) ? kSlotTypes[static_cast<std::size_t>(type)].max_size : -1;
}

cryptodev::cryptodev()
{
    QORV_LOG(log_detail, "%s constructor", "cryptodev");
}

cryptodev::~cryptodev()
{
    QORV_LOG(log_detail, "~cryptodev");
    wipe(m_pbs.data(), static_cast<unsigned>(m_pbs.size()));
}

// A type that the device does not offer gives an empty list, not an error. The list is a copy, so
// changing it does not touch the slot plan.
std::vector<int> cryptodev::slots(slot_type type)
{
    const slot_map_t map = slot_map();
    const auto found = map.find(type);
    return found == map.end() ? std::vector<int>{} : found->second;
}

// Each call makes a new object that the caller owns, unlike the chip's get_pkey(), which hands out
// a cached one. It is given this device, which must therefore outlive it.
pkey* cryptodev::get_pk(int slot)
{
    return new hw_pkey("", this, slot);
}

namespace {

// The key is read from its file for every operation and nothing is cached, so a new key takes
// effect at once. The DER bytes are wiped on return, so the pkey must not go on referring to them.
std::unique_ptr<pkey> load_key(cryptodev& dev, int slot)
{
    const slot_content der(dev.slotfn(slot));
    return std::make_unique<pkey>(der.bytes().data(), static_cast<unsigned>(der.bytes().size()));
}

}  // namespace

// Differs from sign_raw() only in the third argument: true here, where the input is the message,
// and false there, where it is already a hash.
cryptodev::bytes cryptodev::sign(int slot, byte_span data)
{
    QORV_LOG(log_detail, "%s", "sign");
    return load_key(*this, slot)
        ->signature(data.data(), static_cast<unsigned>(data.size()), true, true);
}

cryptodev::bytes cryptodev::sign_raw(int slot, byte_span hash)
{
    QORV_LOG(log_detail, "%s", "sign_raw");
    return load_key(*this, slot)
        ->signature(hash.data(), static_cast<unsigned>(hash.size()), false, true);
}

cryptodev::bytes cryptodev::ecdh(int slot, const mbedtls_ecp_point& peer)
{
    QORV_LOG(log_detail, "%s", "ecdh");
    return load_key(*this, slot)->ecdh(peer);
}

cryptodev::bytes cryptodev::pubkey(int slot)
{
    QORV_LOG(log_detail, "cryptodev::%s", "pubkey");
    return load_key(*this, slot)->pubkey();
}

void cryptodev::reserved_1()
{
    QORV_THROW("Not implemented yet");
}

bool cryptodev::check(int)
{
    QORV_LOG(log_detail, "%s", "check");
    return false;
}

cryptodev::bytes cryptodev::reserved_2(int)
{
    return {};
}

bool cryptodev::derives_keys()
{
    return true;
}

// Replaces whatever the slot's file holds; the lock is checked in create(), not here. The returned
// copy is the key itself, and the caller has to wipe it.
cryptodev::bytes cryptodev::create_symkey(int slot)
{
    bytes key(kSymkeySize);
    random::sysrand()->fill(key.data(), kSymkeySize);
    writefile(slotfn(slot).c_str(), key.data(), kSymkeySize);
    return key;
}

cryptodev::bytes cryptodev::encrypt_with(int, byte_span, bool)
{
    return {};
}

cryptodev::bytes cryptodev::decrypt_with(int, byte_span, bool)
{
    return {};
}

cryptodev::bytes cryptodev::mac_with(int, const std::string&)
{
    return {};
}

void cryptodev::reserved_3()
{
    QORV_THROW("not implemented");
}

cryptodev::bytes cryptodev::encrypt(byte_span data, bool pad)
{
    return encrypt_with(kSymkeySlot, data, pad);
}

cryptodev::bytes cryptodev::decrypt(byte_span data, bool pad)
{
    return decrypt_with(kSymkeySlot, data, pad);
}

cryptodev::bytes cryptodev::mac(const std::string& text)
{
    return mac_with(kSymkeySlot, text);
}

void cryptodev::reserved_4()
{
    QORV_THROW("not implemented");
}

cryptodev::bytes cryptodev::get_random(int slot, unsigned n)
{
    // The slot only selects the kind of operation and no file is read. A number missing from the
    // slot map passes as well, since slot_type_of() reports it as RANDOM.
    if (slot_type_of(slot) != slot_type::RANDOM)
        QORV_THROW("Slot %d is not of type %s", slot, slot_type_name(slot_type::RANDOM));
    bytes out(n);
    random::sysrand()->fill(out.data(), n);
    return out;
}

// Asks the platform's entropy source directly, not the generator that the overload with a slot
// uses. The result may be shorter than n, so callers must check its size.
cryptodev::bytes cryptodev::get_random(unsigned n)
{
    bytes out(n);
    std::size_t got = 0;
    const int result = random::platform_entropy(nullptr, out.data(), n, &got);
    if (result != 0)
        QORV_THROW("Could not get platform entropy (%d)", result);
    // The source may deliver less without reporting an error: for n = 64 and 48 bytes delivered
    // the result is cut to 48, so that the untouched zeros at the end do not pass for entropy.
    if (got < n) {
        QORV_LOG(log_warning, "Requested %u, got only %u bytes of entropy", n,
                 static_cast<unsigned>(got));
        out.resize(got);
    }
    return out;
}

void cryptodev::reserved_5(int)
{}

int cryptodev::reserved_6()
{
    return 0;
}

// Replaces the whole content of the slot; there is no offset and no appending. Key slots are
// refused, as their files are written by create().
void cryptodev::write(int slot, byte_span data)
{
    if (slot_type_of(slot) != slot_type::EEPROM)
        QORV_THROW("Write operation not supported for this slot type");
    writefile(slotfn(slot).c_str(), data.data(), static_cast<unsigned>(data.size()));
}

// The length n matters only for a RANDOM slot. An EEPROM slot returns its whole file, be it
// shorter or longer than n.
cryptodev::bytes cryptodev::read(int slot, unsigned n)
{
    switch (slot_type_of(slot)) {
    case slot_type::RANDOM:
        return get_random(slot, n);
    case slot_type::EEPROM: {
        const std::vector<std::uint8_t> data = readfile(slotfn(slot).c_str());
        return bytes(data.begin(), data.end());
    }
    default:
        QORV_THROW("Read operation not supported for this slot type");
    }
}

// Searches the map of the actual device. An unknown number gives RANDOM with a warning, not an
// error: operations that need a key or EEPROM slot then refuse it, but read(99, 16) returns 16
// random bytes.
cryptodev::slot_type cryptodev::slot_type_of(int slot)
{
    for (const auto& [type, numbers] : slot_map())
        for (const int number : numbers)
            if (number == slot)
                return type;
    QORV_LOG(log_warning, "Unknown slot number %x", static_cast<unsigned>(slot));
    return slot_type::RANDOM;
}

// The marker counts only if the slot file itself exists; a marker on its own leaves the slot
// empty. Building the path also creates the directory, so even this query can touch the file
// system.
int cryptodev::sstatus(int slot)
{
    const std::string path = slotfn(slot);
    if (!file_exists(path))
        return status_empty;
    return file_exists(path + kLockSuffix) ? status_locked : status_ready;
}

// Locking an empty slot or one already locked does nothing and reports nothing. For slot 5 the
// marker is "/flash0/CC/slot_05.EEPROM.lock"; its existence is the lock and its content is never
// read.
void cryptodev::lock(int slot)
{
    const std::string path = slotfn(slot);
    const std::string marker = path + kLockSuffix;
    if (!file_exists(path) || file_exists(marker))
        return;
    FCB* file = CalFopen(marker.c_str(), "wb");
    // Has to throw, because without the marker the slot would stay open to create() while the
    // caller believes it locked.
    if (file == nullptr)
        QORV_THROW("Couldn't create '%s'", marker.c_str());
    CalFclose(file);
}

void cryptodev::lock_otp()
{
    QORV_LOG(log_detail, "%s", "lock");
}

int cryptodev::max_size(int slot)
{
    return max_size_of(slot_type_of(slot));
}

// Reports the limit of the slot's type, not the length of the file: an EEPROM slot holding 10
// bytes gives 1024. An empty slot gives 0.
int cryptodev::used_size(int slot)
{
    return sstatus(slot) != status_empty ? max_size(slot) : 0;
}

void cryptodev::create(int slot)
{
    // Tested before anything is generated, since both creators below overwrite the slot's file.
    if (sstatus(slot) == status_locked)
        QORV_THROW("Cannot change locked value");
    const slot_type type = slot_type_of(slot);
    switch (type) {
    case slot_type::ECP256V1: {
        // The key is already in its file; the returned copy is of no use here and is wiped so that
        // it does not stay in memory.
        bytes der = create_keypair(slot);
        wipe(der.data(), static_cast<unsigned>(der.size()));
        break;
    }
    case slot_type::AES_256: {
        bytes key = create_symkey(slot);
        wipe(key.data(), static_cast<unsigned>(key.size()));
        break;
    }
    // The other types have no key to generate, so nothing is changed and no error is raised.
    default:
        QORV_LOG(log_detail, "Cannot slot of type '%s', just read or write", slot_type_name(type));
        break;
    }
}

void cryptodev::configure()
{}

void cryptodev::sleep()
{
    QORV_LOG(log_detail, "%s", "sleep");
}

void cryptodev::personalize()
{
    QORV_LOG(log_detail, "%s", "personalize");
}

bool cryptodev::login()
{
    return false;
}

bool cryptodev::has_binding_data()
{
    return false;
}

std::string cryptodev::kind()
{
    return "software emulated";
}

bool cryptodev::device_info(std::string& info)
{
    std::string slots;
    slot_info(slots);
    info = "Simulated device, provides slots:\n" + slots;
    return true;
}

void cryptodev::reserved_7(int)
{}

void cryptodev::slot_name(int slot, std::string& name)
{
    name = fmt("Slot %d", slot);
}

void cryptodev::print_config(const std::string& text)
{
    QORV_LOG(log_detail, "Config: %s (%u)", text.c_str(), static_cast<unsigned>(text.size()));
}

void cryptodev::reserved_8()
{
    QORV_THROW("Not implemented yet");
}

unsigned cryptodev::binding_data(unsigned char*, unsigned)
{
    return 0;
}

bool cryptodev::is_configured()
{
    return false;
}

bool cryptodev::is_personalized()
{
    return false;
}

pkey* cryptodev::get_pkey(int)
{
    QORV_LOG(log_detail, "%s", "get_pkey");
    return nullptr;
}

void cryptodev::set_authkey(byte_span)
{
    QORV_LOG(log_detail, "%s", "set_authkey");
}

void cryptodev::read_config()
{}

void cryptodev::reserved_9()
{}

// The old value is wiped first because assign() may move to new storage and leave it behind in
// freed memory. For the same reason the argument must not be a span from get_pbs(): it would be
// cleared before it is copied.
void cryptodev::set_pbs(byte_span pbs)
{
    wipe(m_pbs.data(), static_cast<unsigned>(m_pbs.size()));
    m_pbs.assign(pbs.begin(), pbs.end());
}

// A view into the device's own buffer, valid until the next set_pbs() or the end of the device.
cryptodev::byte_span cryptodev::get_pbs()
{
    return {m_pbs.data(), m_pbs.size()};
}

// Changes the caller's table in place, so that Mbed TLS calls the hw_pkey functions for each
// signature made through it. The other entries stay as they are, so the table must be filled in
// beforehand.
void cryptodev::set_signing_callbacks(mbedtls_pk_info_t& info)
{
    QORV_LOG(log_detail, "hw_pkey::%s", "set_signing_callbacks");
    info.sign_func = hw_pkey_ecdsa_sign;
#if defined(MBEDTLS_ECDSA_C) && defined(MBEDTLS_ECP_RESTARTABLE)
    // The member exists only in builds with restartable ECDSA, hence the same condition as in the
    // library.
    info.sign_rs_func = hw_pkey_ecdsa_sign_rs;
#endif
}

std::uint16_t cryptodev::hwaddr(int, int)
{
    QORV_LOG(log_detail, "%s", "hwaddr");
    return 0;
}

cryptodev::bytes cryptodev::read_data(unsigned char)
{
    QORV_LOG(log_detail, "%s", "read_data");
    return {};
}

unsigned cryptodev::write_data(unsigned char, byte_span)
{
    QORV_LOG(log_detail, "%s", "write_data");
    return 0;
}

void cryptodev::write_slot(int, byte_span)
{
    QORV_LOG(log_detail, "%s", "write_slot");
}

unsigned cryptodev::slot_size(int)
{
    QORV_LOG(log_detail, "%s", "slot_size");
    return 0;
}

cryptodev::bytes cryptodev::read_slot(int, unsigned)
{
    QORV_LOG(log_detail, "%s", "read_slot");
    return {};
}

void cryptodev::lock_slot(int)
{
    QORV_LOG(log_detail, "%s", "lock_slot");
}

bool cryptodev::is_pkey_valid(int)
{
    QORV_LOG(log_detail, "%s", "is_pkey_valid");
    return false;
}

// A fixed answer that does not look at the marker file; the state of an emulated slot comes from
// sstatus().
bool cryptodev::is_dataslot_locked(int)
{
    QORV_LOG(log_detail, "%s", "is_dataslot_locked");
    return false;
}

bool cryptodev::is_keyslot_locked(int)
{
    QORV_LOG(log_detail, "%s", "is_keyslot_locked");
    return false;
}

cryptodev::slot_map_t cryptodev::slot_map()
{
    return kEmulatedSlots;
}

// The slot's type is part of the name, so giving a slot another type in the map makes its old file
// invisible. Slot 1 is "/flash0/CC/slot_01.ECP256V1".
std::string cryptodev::slotfn(int slot)
{
    std::string path =
        fmt("%s/slot_%02d.%s", kSlotDirectory, slot, slot_type_name(slot_type_of(slot)));
    // The directory is made here so that each caller can open or write the path right away; a
    // failure becomes an exception at this point.
    const int result = mkdir_for_path(path.c_str());
    if (result != 0)
        lib::throw_system_error(result, __FILE__, __LINE__);
    return path;
}

cryptodev::bytes cryptodev::create_keypair(int slot)
{
    QORV_LOG(log_detail, "%s", "create_keypair");
    // Checked before a key is generated; an unknown slot fails here too, as it counts as RANDOM.
    if (slot_type_of(slot) != slot_type::ECP256V1)
        QORV_THROW("Slot %d is not of type %s", slot, slot_type_name(slot_type::ECP256V1));
    const std::unique_ptr<pkey> key(pkey::generate(false));
    const auto der = key->as_bin();
    writefile(slotfn(slot).c_str(), der.data(), static_cast<unsigned>(der.size()));
    // The result is the unencrypted private key, so the caller must wipe it, as create() does.
    return bytes(der.begin(), der.end());
}

// Appends one line per slot type to info without clearing it. An entry reads
// number:used/limit:state, so an empty EEPROM slot 6 appears as 0x6:0/1024:empty.
void cryptodev::slot_info(std::string& info)
{
    for (const auto& [type, numbers] : slot_map()) {
        if (numbers.empty())
            continue;
        info += fmt("  %-10s: [", slot_type_name(type));
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            const int slot = numbers[i];
            if (i > 0) {
                info += ", ";
                // Breaks the line before the fifth entry, the ninth and so on, and indents the
                // continuation below the list.
                if (i % kSlotsPerInfoLine == 0)
                    info += fmt("\n%14s", "");
            }
            info += fmt("0x%X:", static_cast<unsigned>(slot));
            // Caught for each slot on its own, so that one unreadable slot is marked and the
            // others are still listed.
            try {
                const int status = sstatus(slot);
                info += fmt("%u/%u:", static_cast<unsigned>(used_size(slot)),
                            static_cast<unsigned>(max_size(slot)));
                info += status == status_locked  ? "locked"
                        : status == status_ready ? "ready"
                                                 : "empty";
            } catch (const error& e) {
                QORV_LOG(log_info, "Error with slot #%X (%s)", static_cast<unsigned>(slot),
                         e.what());
                info += "<A/D>";
            }
        }
        info += "]\n";
    }
}

cryptodev::bytes cryptodev::asn1_wrap_p256v1_signature(byte_span raw)
{
    constexpr std::size_t kHalf = 32;
    // The exact length matters because first() and last() below take 32 bytes each, R and then S.
    if (raw.size() != 2 * kHalf)
        QORV_THROW("Does not look like a raw signature, wrong length (%u)",
                   static_cast<unsigned>(raw.size()));
    constexpr unsigned char kHighBit = 0x80;
    // INTEGERs are signed and minimal: strip leading zeros, add one back before a high bit.
    // Both fit short-form lengths: at most 2 + 33 bytes each.
    const auto integer = [](byte_span value) {
        // Stops at the last byte even if it is zero, because an INTEGER needs at least one: 32
        // zero bytes become 02 01 00.
        std::size_t start = 0;
        while (start + 1 < value.size() && value[start] == 0)
            ++start;
        bytes out{MBEDTLS_ASN1_INTEGER, 0};
        // Without the extra zero a value starting with 0x80 or more would read as negative. Such a
        // half takes 33 bytes and the header 02 21; one starting 00 7F shrinks to 31 bytes and 02
        // 1F.
        if (value[start] & kHighBit)
            out.push_back(0);
        out.insert(out.end(), value.begin() + static_cast<std::ptrdiff_t>(start), value.end());
        // The length was left at 0 above and is filled in now that stripping and padding are done;
        // the two header bytes do not count.
        out[1] = static_cast<unsigned char>(out.size() - 2);
        return out;
    };
    const bytes r = integer(raw.first(kHalf));
    const bytes s = integer(raw.last(kHalf));
    // At most 35 + 35 = 70 bytes follow, below the 128 from which DER needs a longer length field,
    // so one byte is enough.
    bytes der{MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE,
              static_cast<unsigned char>(r.size() + s.size())};
    der.insert(der.end(), r.begin(), r.end());
    der.insert(der.end(), s.begin(), s.end());
    return der;
}

// Builds a key object from a stored record and passes no device along. The caller owns the result.
hw_pkey* cryptodev::gen_pkey(const char* name, byte_span record)
{
    QORV_LOG(log_detail, "Create simulated HW key");
    return new hw_pkey(name, record);
}

}  // namespace qorv
