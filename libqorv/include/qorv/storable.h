// The base of everything a keystore holds. An item answers its type code, its text form, its
// stored bytes and the SHA-256 of those bytes; the codes are stored in the keystore index, so
// they never change.
#pragma once

#include <cstdint>
#include <string>

#include "qorv/fingerprint.h"
#include "qorv/span.h"

namespace qorv {

enum st_item_type : std::uint8_t {
    st_certificate = 0,
    st_srequest = 1,
    st_pkey = 2,
    st_policy = 3,
    st_blob = 4,
    st_secret = 5,
    st_secmod = 7,
    st_hw_pkey_legacy = 8,  // an older hardware key record, still read as a private key
    st_hw_pkey = 9,
    st_none = 10,
};

// The class a stored type is matched under: hardware key records are private keys.
constexpr st_item_type item_type_class(st_item_type t)
{
    return t == st_hw_pkey_legacy || t == st_hw_pkey ? st_pkey : t;
}

class storable {
public:
    storable();
    explicit storable(st_item_type type);

    virtual std::string as_string() const;
    // Valid until the next call on this item.
    virtual const char* c_str() const;
    // Bytes the item keeps; empty for an item without a stored form.
    virtual qorv_gsl::span<const unsigned char> as_bin() const;
    // Throws for an item without stored bytes.
    virtual fingerprint hash() const;
    virtual st_item_type type() const;
    virtual ~storable();

    storable(const storable&) = default;
    storable& operator=(const storable&) = default;

private:
    mutable std::string m_text;
    std::uint8_t m_type;
};

}  // namespace qorv
