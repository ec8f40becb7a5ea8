// The library's view of a secure element: numbered slots of a few types that hold P-256 keys,
// symmetric keys and data, and sign, compute ECDH secrets and give random numbers. This class is
// itself a complete software device that keeps its slots in files below "/flash0/CC"; the chip
// driver derives from it and replaces what the chip does. The order of the virtual operations
// is the interface's own and stays as it is, reserved places included.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>

#include "qorv/secure_allocator.h"
#include "qorv/span.h"

namespace qorv {

class pkey;
class hw_pkey;

class cryptodev {
public:
    enum class slot_type : int {
        ECP256V1 = 0,  // P-256 private key
        X509 = 1,
        AES_256 = 2,
        RANDOM = 3,
        TIMESTAMP = 4,
        EEPROM = 5,  // free data
        MISC = 6,
    };
    using bytes = std::vector<unsigned char>;
    using byte_span = qorv_gsl::span<const unsigned char>;
    using slot_map_t = std::map<slot_type, std::vector<int>>;

    // Throws "Unknown slot type %d" above MISC.
    static const char* slot_type_name(slot_type type);
    // The largest content of a slot of the type in bytes; -1 for no limit or an unknown type.
    static int max_size_of(slot_type type);

    cryptodev();
    cryptodev(const cryptodev&) = delete;
    cryptodev& operator=(const cryptodev&) = delete;
    virtual ~cryptodev();

    virtual std::vector<int> slots(slot_type type);
    // A new hw_pkey on this device and slot; the caller owns it.
    virtual pkey* get_pk(int slot);
    // ASN.1 DER ECDSA signature of SHA-256(data).
    virtual bytes sign(int slot, byte_span data);
    // ASN.1 DER ECDSA signature of a 32-byte digest, which is signed as it is.
    virtual bytes sign_raw(int slot, byte_span hash);
    virtual bytes ecdh(int slot, const mbedtls_ecp_point& peer);
    virtual bytes pubkey(int slot);
    virtual void reserved_1();
    virtual bool check(int slot);
    virtual bytes reserved_2(int slot);
    virtual bool derives_keys();
    virtual bytes create_symkey(int slot);
    virtual bytes encrypt_with(int key_slot, byte_span data, bool pad);
    virtual bytes decrypt_with(int key_slot, byte_span data, bool pad);
    virtual bytes mac_with(int key_slot, const std::string& text);
    virtual void reserved_3();
    virtual bytes encrypt(byte_span data, bool pad);
    virtual bytes decrypt(byte_span data, bool pad);
    virtual bytes mac(const std::string& text);
    virtual void reserved_4();
    // From the system random generator; the slot must be of type RANDOM.
    virtual bytes get_random(int slot, unsigned n);
    // Entropy of the device itself; may answer fewer bytes than asked, or none.
    virtual bytes get_random(unsigned n);
    virtual void reserved_5(int slot);
    virtual int reserved_6();
    virtual void write(int slot, byte_span data);
    virtual bytes read(int slot, unsigned n);
    virtual slot_type slot_type_of(int slot);
    // 0 empty, 1 ready, 2 locked.
    virtual int sstatus(int slot);
    virtual void lock(int slot);
    virtual void lock_otp();
    virtual int max_size(int slot);
    virtual int used_size(int slot);
    virtual void create(int slot);
    virtual void configure();
    virtual void sleep();
    virtual void personalize();
    virtual bool login();
    virtual bool has_binding_data();
    virtual std::string kind();
    virtual bool device_info(std::string& info);
    virtual void reserved_7(int slot);
    virtual void slot_name(int slot, std::string& name);
    virtual void print_config(const std::string& text);
    virtual void reserved_8();
    // Bytes appended to the platform-binding salt; at most n into buffer.
    virtual unsigned binding_data(unsigned char* buffer, unsigned n);
    virtual bool is_configured();
    virtual bool is_personalized();
    // The device's own key object of a slot, or null; the device keeps it.
    virtual pkey* get_pkey(int slot);
    virtual void set_authkey(byte_span key);
    virtual void read_config();
    virtual void reserved_9();
    virtual void set_pbs(byte_span pbs);
    virtual byte_span get_pbs();
    // Puts hw_pkey_ecdsa_sign and its restartable twin into a copy of the EC key description.
    virtual void set_signing_callbacks(mbedtls_pk_info_t& info);
    virtual std::uint16_t hwaddr(int slot, int offset);
    virtual bytes read_data(unsigned char slot);
    // The number of slots used.
    virtual unsigned write_data(unsigned char slot, byte_span data);
    virtual void write_slot(int slot, byte_span data);
    virtual unsigned slot_size(int slot);
    virtual bytes read_slot(int slot, unsigned n);
    virtual void lock_slot(int slot);
    virtual bool is_pkey_valid(int slot);
    virtual bool is_dataslot_locked(int slot);
    virtual bool is_keyslot_locked(int slot);
    virtual slot_map_t slot_map();

    // The slot's file, "/flash0/CC/slot_%02d.<type name>"; makes the directories.
    std::string slotfn(int slot);
    // Generates a P-256 key into an ECP256V1 slot and answers its DER form.
    bytes create_keypair(int slot);
    // One line per slot type that has slots: number, used/largest size and status of each.
    void slot_info(std::string& info);

    // The ECDSA-Sig-Value DER of a 64-byte r‖s.
    static bytes asn1_wrap_p256v1_signature(byte_span raw);
    // A hardware key from its 8-byte record (u32 device 0, u32 slot, little-endian).
    static hw_pkey* gen_pkey(const char* name, byte_span record);

private:
    std::vector<unsigned char, SecureBAAllocator<unsigned char>> m_pbs;
};

// The system's device: the crypto chip when one answers on the I2C bus, else null. Looked for
// once; the software device is never the system's device.
cryptodev* cryptodev_instance();

}  // namespace qorv
