// A security-module record: six texts in the system's FlatBuffers format (SecurityModule). The
// system stores, lists and serialises it and reads none of the texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qorv/storable.h"

namespace qorv {

class secmod : public storable {
public:
    static constexpr unsigned text_count = 6;

    secmod();
    // A null pointer with a non-zero length is refused.
    secmod(const unsigned char* data, unsigned len);
    ~secmod() override;
    secmod(const secmod&) = default;
    secmod& operator=(const secmod&) = default;

    // The record, built again from the texts; valid until the next call.
    qorv_gsl::span<const unsigned char> as_bin() const override;
    // "secmod:" and the Base64 of the record.
    std::string as_string() const override;
    st_item_type type() const override { return st_secmod; }

    // Texts 1 to 6 are indexes 0 to 5.
    const std::string& text(unsigned index) const { return m_texts.at(index); }
    void set_text(unsigned index, const std::string& t) { m_texts.at(index) = t; }

private:
    std::array<std::string, text_count> m_texts;
    mutable std::vector<std::uint8_t> m_record;
};

}  // namespace qorv
