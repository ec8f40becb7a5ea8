// The manifest: the signed JSON document that lists a firmware image's component files with
// their kinds, encodings, load addresses, sizes and hashes. Its JSON keys, the code texts and the
// hash text form ("SHA256-" and the Base64 of the digest) are what packers write and the boot
// paths read: they must never change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qorv/span.h"

namespace qorv {

enum comp_alg : std::uint8_t {
    comp_none = 0,
    comp_lzma = 1,  // LZMA-alone stream with its size in the header
};

enum enc_alg : std::uint8_t {
    enc_none = 0,
    enc_aes_cbc = 1,  // ENCF file, AES-256-CBC with HMAC-SHA256 per block
};

class manifest {
public:
    enum c_type : std::uint8_t {
        type_elf = 0,
        type_bin = 1,  // flat binary at its address; the address is the entry
        type_bit = 2,  // logic bitstream, handed to the bitstream callback
        type_data = 3,
        type_boot = 4,
        type_pol = 5,
        type_key = 6,
        type_vecc = 7,
    };

    struct component {
        c_type type = type_elf;
        std::uint8_t compression = comp_lzma;
        std::uint8_t encryption = enc_none;
        std::int64_t address = 0;
        std::int64_t size = 0;   // plain content as loaded
        std::string name;        // relative to the image's base directory
        std::string phash;       // hash text of the plain content
        std::string ehash;       // hash text of the file as stored or sent; empty when absent
        std::int64_t csize = 0;  // file as stored; 0 when absent
        bool vecc = false;
    };

    // Named "<anon>".
    manifest();
    // Parses the bytes (see parse_manifest); the name starts empty and becomes the version.
    explicit manifest(qorv_gsl::span<const unsigned char> bytes);
    ~manifest();
    manifest(const manifest&) = default;
    manifest& operator=(const manifest&) = default;

    void load(qorv_gsl::span<const unsigned char> bytes);
    // The components become those of this text. Throws qorv::error for text that is not a
    // manifest (or nests too deep), an unknown type, compression, encryption or vecc value, and
    // for a component with a missing or mistyped member, a number that is no signed 32-bit
    // integer or a negative size. An error leaves the components read before the failing one.
    void parse_manifest(const std::string& text);

    // The first component named exactly `name`, or null.
    const component* find_component(const char* name) const;

    const std::vector<component>& components() const { return m_components; }
    const std::string& name() const { return m_name; }
    void set_name(const std::string& name) { m_name = name; }
    const std::string& version() const { return m_version; }
    const std::string& enckey() const { return m_enckey; }

    // The path holds "META/" and ends with ".mf".
    static bool is_manifest(const std::string& path);
    // name is base followed by exactly one of ".crt", ".sig", ".key", ".cpol".
    static bool is_side_file(const std::string& base, const std::string& name);
    // "SHA256-" and the Base64 of the data's SHA-256.
    static std::string compute_hash(qorv_gsl::span<const unsigned char> data);
    // The directory that component names are relative to: the path cut after the "/" that
    // begins its first "/META/" ("/flash0/META/Tolmar.mf" gives "/flash0/"); a path without
    // "/META/" is used whole.
    static std::string base_directory(const std::string& path);

    // Code tables; the text of an unknown code is empty, the code of an unknown text is false.
    static const char* type_text(c_type type);
    static bool type_code(const std::string& text, c_type& type);

private:
    std::vector<component> m_components;
    std::string m_name;
    std::string m_version;
    std::string m_enckey;
};

}  // namespace qorv
