/*
 * Keeps an X.500 name as a map from dotted OID to value, filled from text or from a parsed mbedTLS
 * name. Short names such as CN are translated to OIDs on the way in and on lookup, and back again
 * for display. A name built from text also keeps that text whole under a key of its own, which
 * certificate::subject_name() reads for placeholders.
 */
#include <mbedtls/asn1.h>
#include <mbedtls/oid.h>

#include <utility>
#include <vector>

#include "qorv/certificate.h"
#include "qorv/error.h"
#include "qorv/text.h"

namespace qorv {
namespace {

constexpr const char* kWholeText = "__all__";
constexpr std::size_t kOidTextBytes = 32;

using oid_table = std::vector<std::pair<std::string, std::string>>;

const oid_table& attribute_names()
{
    static const oid_table table = {
        {"2.5.4.6", "C"},
        {"2.5.4.3", "CN"},
        {"2.5.4.10", "O"},
        {"2.5.4.11", "OU"},
        {"2.5.4.7", "L"},
        {"2.5.4.8", "ST"},
        {"0.9.2342.19200300.100.1.1", "UID"},
        {"0.9.2342.19200300.100.1.25", "DC"},
        {"1.2.840.113549.1.9.1", "E"},
        {"2.5.4.5", "serialNumber"},
        {"2.5.4.44", "generationQualifier"},
        {"2.5.4.46", "dnQualifier"},
    };
    return table;
}

bool is_text_string(int tag)
{
    return tag == MBEDTLS_ASN1_UTF8_STRING || tag == MBEDTLS_ASN1_PRINTABLE_STRING ||
           tag == MBEDTLS_ASN1_IA5_STRING;
}

}  // namespace

// An unknown name comes back unchanged, as a reference to the argument itself. The result must
// therefore not be kept longer than the string passed in.
const std::string& map_oid(const std::string& name, bool reverse)
{
    for (const auto& [oid, short_name] : attribute_names()) {
        if (!reverse && oid == name)
            return short_name;
        if (reverse && short_name == name)
            return oid;
    }
    return name;
}

dist_name::dist_name(const char* text)
{
    (*this)[kWholeText] = text;
    for (const std::string& component : split(text, ',')) {
        std::vector<std::string> parts = split(component, '=');
        if (parts.size() != 2) {
            QORV_LOG(log_warning, "Invalid X.500 name component '%s'", component.c_str());
            continue;
        }
        trim(parts[0]);
        trim(parts[1]);
        (*this)[map_oid(parts[0], true)] = parts[1];
    }
}

// An attribute that occurs twice keeps its last value. An OID too long for the text buffer throws,
// while a value of another string type is skipped.
void dist_name::parse(const mbedtls_asn1_named_data* name)
{
    for (const mbedtls_asn1_named_data* at = name; at != nullptr; at = at->next) {
        char oid[kOidTextBytes];
        const int written = mbedtls_oid_get_numeric_string(oid, sizeof oid, &at->oid);
        if (written < 0)
            QORV_CHECK_MBEDTLS(written);
        if (!is_text_string(at->val.tag)) {
            QORV_LOG(log_info, "Odd type with X.500 name field '%s' type %x", oid, at->val.tag);
            continue;
        }
        (*this)[oid] = std::string(reinterpret_cast<const char*>(at->val.p), at->val.len);
    }
}

std::string dist_name::as_string() const
{
    std::string text;
    for (const auto& [oid, value] : *this) {
        // The whole text a name was built from is no attribute of it.
        if (oid == kWholeText)
            continue;
        if (!text.empty())
            text += ", ";
        text += fmt("%s=%s", map_oid(oid, false).c_str(), value.c_str());
    }
    return text;
}

std::string dist_name::get(const std::string& key) const
{
    if (auto it = find(key); it != end())
        return it->second;
    if (auto it = find(map_oid(key, true)); it != end())
        return it->second;
    return "";
}

bool dist_name::has(const std::string& key) const
{
    return contains(key) || contains(map_oid(key, true));
}

}  // namespace qorv
