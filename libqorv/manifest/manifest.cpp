#include "qorv/manifest.h"

#include <mbedtls/base64.h>
#include <mbedtls/md.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "qorv/error.h"
#include "qorv/log.h"
#include "qorv/text.h"

namespace qorv {
namespace {

// The code tables are constant data: nothing to build at start-up, nothing to guard.
template <typename Code>
struct code_text {
    Code code;
    const char* text;
};

constexpr code_text<manifest::c_type> kTypes[] = {
    {manifest::type_elf, "elf"},   {manifest::type_bin, "bin"},   {manifest::type_bit, "bit"},
    {manifest::type_data, "data"}, {manifest::type_boot, "boot"}, {manifest::type_pol, "pol"},
    {manifest::type_key, "key"},   {manifest::type_vecc, "vecc"},
};
constexpr code_text<comp_alg> kCompressions[] = {{comp_none, "none"}, {comp_lzma, "lzma"}};
constexpr code_text<enc_alg> kEncryptions[] = {{enc_none, "none"}, {enc_aes_cbc, "aes-cbc"}};

template <typename Code, std::size_t N>
bool code_of(const code_text<Code> (&table)[N], const std::string& text, Code& code)
{
    for (const code_text<Code>& entry : table) {
        if (text == entry.text) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

constexpr const char* kAnonymous = "<anon>";
constexpr const char* kMetaDirectory = "/META/";
constexpr const char* kMetaMarker = "META/";
constexpr const char* kManifestSuffix = ".mf";
constexpr const char* kSideFileSuffixes[] = {".crt", ".sig", ".key", ".cpol"};
constexpr const char* kVeccOn[] = {"on", "true"};

// A manifest is three levels deep (document, component list, component); other keys may hold
// structure of their own. Deeper text is refused before it is built, so that nothing that walks
// or frees the tree can run out of stack.
constexpr unsigned kMaxNesting = 32;

using json_document = rapidjson::Document;
using json_value = rapidjson::Value;

// Passes the reader's events to the document, and stops the parse when arrays and objects nest
// deeper than kMaxNesting.
class nesting_limit {
public:
    explicit nesting_limit(json_document& document)
        : m_document(document)
    {}

    bool Null() { return m_document.Null(); }
    bool Bool(bool b) { return m_document.Bool(b); }
    bool Int(int i) { return m_document.Int(i); }
    bool Uint(unsigned u) { return m_document.Uint(u); }
    bool Int64(std::int64_t i) { return m_document.Int64(i); }
    bool Uint64(std::uint64_t u) { return m_document.Uint64(u); }
    bool Double(double d) { return m_document.Double(d); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy)
    {
        return m_document.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy)
    {
        return m_document.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy)
    {
        return m_document.Key(text, length, copy);
    }
    bool StartObject() { return enter() && m_document.StartObject(); }
    bool EndObject(rapidjson::SizeType members)
    {
        --m_depth;
        return m_document.EndObject(members);
    }
    bool StartArray() { return enter() && m_document.StartArray(); }
    bool EndArray(rapidjson::SizeType elements)
    {
        --m_depth;
        return m_document.EndArray(elements);
    }

private:
    bool enter() { return ++m_depth <= kMaxNesting; }

    json_document& m_document;
    unsigned m_depth = 0;
};

[[noreturn]] void refuse(const std::string& text)
{
    QORV_THROW("not a valid manifest: %s", text.c_str());
}

// Reads the whole text with the reader's default grammar (one value, nothing but white space
// after it) and without recursion. False when the text is no JSON or nests too deep.
bool parse_json(const std::string& text, json_document& document)
{
    // JSON text never holds a zero byte, and the reader would take one for the end of the text.
    if (text.find('\0') != std::string::npos)
        return false;
    rapidjson::MemoryStream memory(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(memory);
    bool parsed = false;
    auto generator = [&](json_document& handler) {
        nesting_limit limited(handler);
        rapidjson::Reader reader;
        parsed = !reader
                      .Parse<rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag>(
                          input, limited)
                      .IsError();
        return parsed;
    };
    document.Populate(generator);
    return parsed;
}

// The members of one component. A member that is required and missing, or present with another
// JSON type, refuses the whole text before its value is read.
class component_reader {
public:
    component_reader(const json_value& object, const std::string& text)
        : m_object(object)
        , m_text(text)
    {}

    const json_value* find(const char* key) const
    {
        const auto member = m_object.FindMember(key);
        return member == m_object.MemberEnd() ? nullptr : &member->value;
    }

    std::string string(const char* key) const
    {
        const json_value* value = find(key);
        if (value == nullptr)
            refuse(m_text);
        return string_of(*value);
    }

    bool optional_string(const char* key, std::string& out) const
    {
        const json_value* value = find(key);
        if (value == nullptr)
            return false;
        out = string_of(*value);
        return true;
    }

    std::int64_t integer(const char* key) const
    {
        const json_value* value = find(key);
        if (value == nullptr)
            refuse(m_text);
        return integer_of(*value);
    }

    std::int64_t optional_integer(const char* key) const
    {
        const json_value* value = find(key);
        return value == nullptr ? 0 : integer_of(*value);
    }

    // Lengths are byte counts that the loaders allocate, read and hash by.
    std::int64_t length(std::int64_t value) const
    {
        if (value < 0)
            refuse(m_text);
        return value;
    }

private:
    std::string string_of(const json_value& value) const
    {
        if (!value.IsString())
            refuse(m_text);
        return {value.GetString(), value.GetStringLength()};
    }

    // Numbers are signed 32-bit integers: fractions, exponents that leave the integers and
    // values beyond that range are refused.
    std::int64_t integer_of(const json_value& value) const
    {
        if (!value.IsInt())
            refuse(m_text);
        return value.GetInt();
    }

    const json_value& m_object;
    const std::string& m_text;
};

manifest::component read_component(const json_value& element, const std::string& text)
{
    if (!element.IsObject())
        refuse(text);
    const component_reader member(element, text);

    manifest::component c;
    c.name = member.string("name");
    c.phash = member.string("phash");
    c.size = member.length(member.integer("size"));
    c.csize = member.length(member.optional_integer("csize"));

    const std::string type = member.string("type");
    if (!code_of(kTypes, type, c.type))
        QORV_THROW("Unknown component type '%s'", type.c_str());

    std::string option;
    c.compression = comp_lzma;
    if (member.optional_string("compression", option)) {
        comp_alg compression = comp_lzma;
        if (!code_of(kCompressions, option, compression))
            QORV_THROW("invalid compression algorithm");
        c.compression = compression;
    }
    c.encryption = enc_none;
    if (member.optional_string("encryption", option)) {
        enc_alg encryption = enc_none;
        if (!code_of(kEncryptions, option, encryption))
            QORV_THROW("unsupported encryption algorithm '%s'", option.c_str());
        c.encryption = encryption;
    }

    c.address = member.optional_integer("address");
    member.optional_string("ehash", c.ehash);

    c.vecc = false;
    if (member.optional_string("vecc", option)) {
        if (option != kVeccOn[0] && option != kVeccOn[1])
            QORV_THROW("Invalid vecc value '%s'", option.c_str());
        c.vecc = true;
    }
    return c;
}

}  // namespace

manifest::manifest()
    : m_name(kAnonymous)
{
    QORV_LOG(log_detail, "%s", "manifest");
}

manifest::manifest(qorv_gsl::span<const unsigned char> bytes)
{
    load(bytes);
}

manifest::~manifest()
{
    QORV_LOG(log_detail, "%s %p", "~manifest", static_cast<const void*>(this));
}

void manifest::load(qorv_gsl::span<const unsigned char> bytes)
{
    parse_manifest(std::string(bytes.begin(), bytes.end()));
}

void manifest::parse_manifest(const std::string& text)
{
    m_components.clear();
    json_document document;
    if (!parse_json(text, document) || !document.IsObject())
        refuse(text);

    const auto version = document.FindMember("version");
    if (version != document.MemberEnd() && version->value.IsString()) {
        m_version.assign(version->value.GetString(), version->value.GetStringLength());
        if (m_name.empty())
            m_name = m_version;
    }
    const auto enckey = document.FindMember("enckey");
    if (enckey != document.MemberEnd() && enckey->value.IsString())
        m_enckey.assign(enckey->value.GetString(), enckey->value.GetStringLength());

    const auto components = document.FindMember("components");
    if (components == document.MemberEnd() || !components->value.IsArray())
        return;
    QORV_LOG(log_detail, "Has components");
    for (const json_value& element : components->value.GetArray())
        m_components.push_back(read_component(element, text));
}

const manifest::component* manifest::find_component(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    for (const component& c : m_components)
        if (c.name == name)
            return &c;
    return nullptr;
}

bool manifest::is_manifest(const std::string& path)
{
    return path.find(kMetaMarker) != std::string::npos && ends_with(path, kManifestSuffix);
}

bool manifest::is_side_file(const std::string& base, const std::string& name)
{
    if (name.size() <= base.size() || !starts_with(name, base))
        return false;
    const std::string suffix = name.substr(base.size());
    for (const char* side : kSideFileSuffixes)
        if (suffix == side)
            return true;
    return false;
}

std::string manifest::compute_hash(qorv_gsl::span<const unsigned char> data)
{
    const mbedtls_md_info_t* sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    std::array<unsigned char, MBEDTLS_MD_MAX_SIZE> digest{};
    QORV_CHECK_MBEDTLS(mbedtls_md(sha256, data.data(), data.size(), digest.data()));
    const std::size_t digest_size = mbedtls_md_get_size(sha256);

    std::array<unsigned char, (MBEDTLS_MD_MAX_SIZE + 2) / 3 * 4 + 1> text{};
    std::size_t length = 0;
    QORV_CHECK_MBEDTLS(
        mbedtls_base64_encode(text.data(), text.size(), &length, digest.data(), digest_size));
    return std::string(mbedtls_md_get_name(sha256)) + "-" +
           std::string(reinterpret_cast<const char*>(text.data()), length);
}

std::string manifest::base_directory(const std::string& path)
{
    const std::size_t meta = path.find(kMetaDirectory);
    return meta == std::string::npos ? path : path.substr(0, meta + 1);
}

const char* manifest::type_text(c_type type)
{
    for (const code_text<c_type>& entry : kTypes)
        if (entry.code == type)
            return entry.text;
    return "";
}

bool manifest::type_code(const std::string& text, c_type& type)
{
    return code_of(kTypes, text, type);
}

}  // namespace qorv
