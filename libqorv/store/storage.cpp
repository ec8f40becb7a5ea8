#include "qorv/storage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cal/cal_file.h"
#include "pboot/build_settings.h"
#include "qorv/certificate.h"
#include "qorv/crypto.h"
#include "qorv/cryptodev.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/hw_pkey.h"
#include "qorv/pkey.h"
#include "qorv/policy.h"
#include "qorv/random.h"
#include "qorv/secmod.h"
#include "qorv/srequest.h"
#include "qorv/system.h"
#include "qorv/text.h"
#include "qorv/wipe.h"

namespace qorv {
namespace {

constexpr const char* kRootName = "root-ca";
constexpr const char* kDefaultKeyId = "default:0";
constexpr const char* kEphemeralKeyId = "generate";
constexpr unsigned kSymkeySize = 32;
constexpr const char* kPrimaryVolume = "/flash0/";
constexpr const char* kBackupVolume = "/flash1/";
constexpr const char* kBackupSuffix = ".backup";
// Far longer than any real chain; a longer one can only be a loop of cross-signed certificates.
constexpr unsigned kMaxChainLength = 16;

struct legacy_name {
    const char* old_name;
    const char* new_name;
};
constexpr legacy_name kLegacyNames[] = {
    {"/flash0/keystore.sw", "/flash0/keystore/swkeys.kdb"},
    {"/flash0/keystore.hw", "/flash0/keystore/hwkeys.kdb"},
};

const char* type_log_name(unsigned type)
{
    switch (type) {
    case st_certificate:
        return "certificate";
    case st_srequest:
        return "signing request";
    case st_pkey:
        return "private key";
    case st_policy:
        return "policy";
    case st_blob:
        return "blob";
    case st_secret:
        return "symkey";
    case 6:
        return "journal";
    case st_secmod:
        return "HSM secmod";
    case st_hw_pkey_legacy:
        return "HSM key";
    default:
        return "none";
    }
}

// The suffix that keeps a certificate, a request and a key of one name apart in the name map.
const char* suffix_of(unsigned type)
{
    switch (item_type_class(static_cast<st_item_type>(type))) {
    case st_certificate:
        return ".c";
    case st_srequest:
        return ".s";
    case st_pkey:
        return ".k";
    default:
        return "";
    }
}

certificate builtin_root()
{
    const auto* pem = reinterpret_cast<const unsigned char*>(pboot::settings::kRootCertificatePem);
    return certificate(pem, sizeof pboot::settings::kRootCertificatePem);
}

const fingerprint& builtin_root_fp()
{
    static const fingerprint fp = builtin_root().fp();
    return fp;
}

// The type class that int_item<T> accepts.
template <typename T>
constexpr st_item_type class_of();
template <>
constexpr st_item_type class_of<certificate>()
{
    return st_certificate;
}
template <>
constexpr st_item_type class_of<srequest>()
{
    return st_srequest;
}
template <>
constexpr st_item_type class_of<pkey>()
{
    return st_pkey;
}
template <>
constexpr st_item_type class_of<policy>()
{
    return st_policy;
}
template <>
constexpr st_item_type class_of<secmod>()
{
    return st_secmod;
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------

storage::storage(const char* name, bool read_only)
    : m_read_only(read_only)
{
    if (name == nullptr)
        QORV_THROW("Keystore must have a name");
    m_path = name;
    if (is_initialized()) {
        QORV_LOG(log_info, "Initializing keystore '%s'", name);
    } else {
        // The system keystore itself: legacy names move to the keystore directory. Mapped before
        // the file is opened, so that no file of the old name is created on the way.
        QORV_LOG(log_info, "System keystore: use standardized names");
        for (const legacy_name& legacy : kLegacyNames)
            if (m_path == legacy.old_name) {
                QORV_LOG(log_info, "%s: %s", "switch_filename", legacy.new_name);
                m_path = legacy.new_name;
            }
    }
    osa_mutex_create(&m_mutex);
    try {
        m_file = std::make_unique<sec_file>(m_path.c_str(), read_only);
        init();
    } catch (...) {
        // No destructor runs for a keystore that failed to open.
        osa_mutex_destroy(m_mutex);
        throw;
    }
}

storage::~storage()
{
    m_handed_out = false;
    clear_cache();
    m_retired.clear();
    osa_mutex_destroy(m_mutex);
    QORV_LOG(log_detail, "Storage closed");
    m_file.reset();
}

void storage::init()
{
    QORV_LOG(log_detail, "Initialize keystore");
    if (m_file->is_null()) {
        QORV_LOG(log_info, "Do not use keystore file");
        add_default_root_ca();
        return;
    }
    for (;;) {
        unsigned char type = 0;
        int length = 0;
        std::string name;
        long offset = 0;
        secure_bytes data;
        try {
            if (!m_file->next_item(type, length, name, offset, &data))
                break;
        } catch (const error& e) {
            QORV_LOG(log_error, "Keystore init error: %s", e.what());
            break;
        }
        QORV_LOG(log_detail, "Read %s(%s)", name.c_str(), type_log_name(type));
        try {
            add_to_index(name, static_cast<st_item_type>(type), data.data(),
                         static_cast<unsigned>(data.size()), offset, nullptr);
        } catch (const error& e) {
            QORV_LOG(log_warning, "%s", e.what());
        }
        wipe(data.data(), static_cast<unsigned>(data.size()));
    }
}

// ---- the index -------------------------------------------------------------------------------

void storage::add_to_index(const std::string& name, st_item_type type, const unsigned char* data,
                           unsigned len, long offset, storable* item)
{
    std::unique_ptr<storable> owned(item);
    const int count = static_cast<int>(m_index.size());
    const unsigned index = static_cast<unsigned>(count);
    switch (type) {
    case st_certificate: {
        const std::string key = name + ".c";
        std::unique_ptr<storable> parsed =
            owned ? std::move(owned) : std::make_unique<certificate>(data, len);
        auto* cert = static_cast<certificate*>(parsed.get());
        if (m_name_map.count(key) != 0) {
            if (!replaces_default_root(name, *cert))
                QORV_THROW("Duplicate certificate name '%s'", name.c_str());
            QORV_LOG(log_warning, "Replacing default root by '%s'", cert->short_name().c_str());
            drop_certificate(m_name_map[key]);
        }
        if (m_fp_map.count(cert->fp()) != 0)
            QORV_THROW("Duplicate certificate fp (%s)", cert->fp().as_short_hex().c_str());
        std::int32_t key_index = -1;
        const auto by_key = m_fp_map.find(cert->pubkey_fp());
        if (by_key == m_fp_map.end()) {
            m_fp_map[cert->pubkey_fp()] = {count, -1};
        } else if (by_key->second.first == -1) {
            by_key->second.first = count;
            key_index = by_key->second.second;
        } else {
            QORV_LOG(log_warning, "Duplicate certificate fp (%s)",
                     cert->pubkey_fp().as_short_hex().c_str());
        }
        m_fp_map[cert->fp()] = {count, key_index};
        QORV_LOG(log_detail, "cert %d:%s", count, name.c_str());
        m_name_map[key] = index;
        m_subject_map[cert->subject_name()] = index;
        if (name == kRootName && cert->fp() == builtin_root_fp())
            m_default_root = true;
        QORV_LOG(log_info, "Added %s: '%s' as %s", type_log_name(type), cert->short_name().c_str(),
                 name.c_str());
        m_cache[index] = std::move(parsed);
        break;
    }
    case st_pkey:
    case st_hw_pkey_legacy:
    case st_hw_pkey: {
        const std::string key = name + ".k";
        if (m_name_map.count(key) != 0)
            QORV_THROW("Duplicate key name '%s'", name.c_str());
        std::unique_ptr<storable> made(
            owned ? owned.release()
                  : gen_pkey(name.c_str(), type, const_cast<unsigned char*>(data), len));
        const fingerprint fp = static_cast<pkey*>(made.get())->pubkey_fp();
        const auto entry = m_fp_map.find(fp);
        if (entry != m_fp_map.end() && entry->second.second != -1)
            QORV_THROW("Duplicate key fp (%s)", fp.as_short_hex().c_str());
        QORV_LOG(log_detail, "pkey %d:%s", count, name.c_str());
        m_name_map[key] = index;
        if (entry == m_fp_map.end()) {
            m_fp_map[fp] = {-1, count};
        } else {
            entry->second.second = count;
            const auto cert = m_cache.find(static_cast<unsigned>(entry->second.first));
            if (entry->second.first >= 0 && cert != m_cache.end())
                m_fp_map[static_cast<certificate*>(cert->second.get())->fp()].second = count;
        }
        m_cache[index] = std::move(made);
        break;
    }
    case st_srequest:
        if (m_name_map.count(name + ".s") != 0)
            QORV_THROW("Duplicate request name %s", name.c_str());
        QORV_LOG(log_detail, "csr %d:%s", count, name.c_str());
        m_name_map[name + ".s"] = index;
        break;
    case st_policy:
        if (m_name_map.count(name) != 0)
            QORV_THROW("Duplicate policy '%s'", name.c_str());
        QORV_LOG(log_detail, "pol %d:%s", count, name.c_str());
        m_name_map[name] = index;
        break;
    case st_blob:
    case st_secret:
        if (type == st_blob)
            QORV_LOG(log_detail, "blob %d:%s", count, name.c_str());
        else
            QORV_LOG(log_detail, "symkeys %d:%s", count, name.c_str());
        m_name_map[name] = index;
        break;
    case st_secmod:
        QORV_LOG(log_detail, "secmod %d:%s", count, name.c_str());
        m_name_map[name] = index;
        if (m_secmod_index != -1)
            QORV_LOG(log_warning, "This keystore has multiple security modules");
        m_secmod_index = count;
        break;
    default:
        QORV_LOG(log_warning, "Unsupported item type %d at %d ignored", static_cast<int>(type),
                 count);
        return;
    }
    m_index.push_back({static_cast<std::uint8_t>(type), static_cast<std::int32_t>(offset),
                       static_cast<std::int32_t>(len)});
    m_names.push_back(name);
    if (m_index.size() != m_names.size())
        QORV_LOG(log_warning, "Keystore index out of sync (%u items, %u names)",
                 static_cast<unsigned>(m_index.size()), static_cast<unsigned>(m_names.size()));
}

bool storage::replaces_default_root(const std::string& name, const certificate& cert) const
{
    return name == kRootName && m_default_root && security_mode() != security_mode_enforced &&
           cert.fp() != builtin_root_fp();
}

// The replaced default root keeps its position, so that later indexes stay valid, but it is no
// longer a certificate: no name, subject or fingerprint leads to it and no question counts it.
void storage::drop_certificate(unsigned index)
{
    const auto cached_item = m_cache.find(index);
    if (cached_item != m_cache.end()) {
        const auto* cert = static_cast<const certificate*>(cached_item->second.get());
        m_fp_map.erase(cert->fp());
        const auto by_key = m_fp_map.find(cert->pubkey_fp());
        if (by_key != m_fp_map.end() && by_key->second.first == static_cast<std::int32_t>(index))
            by_key->second.first = -1;
        const auto subject = m_subject_map.find(cert->subject_name());
        if (subject != m_subject_map.end() && subject->second == index)
            m_subject_map.erase(subject);
        m_retired.push_back(std::move(cached_item->second));
        m_cache.erase(cached_item);
    }
    m_name_map.erase(m_names.at(index) + ".c");
    m_index.at(index).type = st_none;
    m_default_root = false;
}

void storage::clear_index()
{
    m_index.clear();
    m_names.clear();
    m_name_map.clear();
    m_subject_map.clear();
    m_fp_map.clear();
    m_default_root = false;
    m_secmod_index = -1;
    clear_cache();
}

void storage::clear_cache()
{
    QORV_LOG(log_detail, "storage cache size is %u", static_cast<unsigned>(m_cache.size()));
    for (auto& [index, item] : m_cache) {
        if (m_handed_out) {
            m_retired.push_back(std::move(item));
        } else {
            QORV_LOG(log_detail, "About to delete %p at %u", static_cast<void*>(item.get()), index);
            item.reset();
        }
    }
    m_cache.clear();
    clear_symkey_cache();
    QORV_LOG(log_detail, "storage cache cleared");
}

void storage::clear_symkey_cache()
{
    QORV_LOG(log_detail, "Clearing symkeys");
    for (auto& [id, key] : m_symkeys) {
        QORV_LOG(log_detail, "%s", id.c_str());
        wipe(key->data(), static_cast<unsigned>(key->size()));
    }
    m_symkeys.clear();
}

// ---- null keystore and file switching --------------------------------------------------------

bool storage::set_null_unserialized(bool on)
{
    QORV_LOG(log_detail, "%s: %s", "set_null_unserialized", on ? "true" : "false");
    if (on && !m_file->is_null()) {
        m_file->set_null();
        clear_index();
        return true;
    }
    if (!on && m_file->is_null()) {
        clear_index();
        m_file->load(m_path.c_str());
        init();
        return false;
    }
    return m_file->is_null();
}

bool storage::set_null_serialized(bool on)
{
    critical_section lock(&m_mutex);
    QORV_LOG(log_detail, "%s: %s", "set_null_serialized", on ? "true" : "false");
    return set_null_unserialized(on);
}

void storage::switch_filename(const char* name)
{
    if (name == nullptr)
        QORV_THROW("Invalid storage name (null)");
    QORV_LOG(log_info, "%s: %s", "switch_filename", name);
    if (!m_file->is_null()) {
        set_null_unserialized(true);
        add_default_root_ca();
    }
    m_path = name;
    set_null_unserialized(false);
}

// ---- queries ---------------------------------------------------------------------------------

unsigned storage::size() const
{
    return static_cast<unsigned>(m_index.size());
}

int storage::find(const char* name, st_item_type type) const
{
    if (name == nullptr)
        return -1;
    const auto entry = m_name_map.find(std::string(name) + suffix_of(type));
    if (entry == m_name_map.end())
        return -1;
    if (std::strcmp(suffix_of(m_index.at(entry->second).type), suffix_of(type)) != 0)
        return -1;
    return static_cast<int>(entry->second);
}

int storage::find(const std::string& name, st_item_type type) const
{
    return find(name.c_str(), type);
}

storage::fp_entry storage::index_of(const fingerprint& fp) const
{
    const auto entry = m_fp_map.find(fp);
    return entry == m_fp_map.end() ? fp_entry{-1, -1} : entry->second;
}

storable* storage::get(unsigned index)
{
    if (index >= m_index.size())
        QORV_THROW("out of bounds (%u)", index);
    const storage_item& item = m_index[index];
    if (item.offset == -1) {
        // Only certificates live in memory alone.
        const auto cached_item = m_cache.find(index);
        if (item.type == st_certificate && cached_item != m_cache.end())
            return new certificate(*static_cast<const certificate*>(cached_item->second.get()));
        if (item.type == st_certificate && m_file->is_null())
            return new certificate(builtin_root());
        QORV_THROW("Unknown item type '%d'", static_cast<int>(item.type));
    }
    critical_section lock(&m_mutex);
    const unsigned char* data = m_file->read_data(item.offset);
    if (data == nullptr)
        QORV_THROW("read at offset -1");
    const auto len = static_cast<unsigned>(item.length);
    switch (item.type) {
    case st_certificate:
        return new certificate(data, len);
    case st_srequest:
        return new srequest(data, len);
    case st_pkey:
        return new pkey(data, len);
    case st_policy:
        return new policy(data, len);
    case st_secmod:
        return new secmod(data, len);
    case st_blob:
        QORV_LOG(log_detail, "Len %d bytes:", static_cast<int>(item.length));
        hexdump(data, len, m_names[index].c_str());
        return new storable(st_blob);
    case st_secret:
        return new storable(st_secret);
    case st_hw_pkey:
        return cryptodev::gen_pkey(m_names[index].c_str(), {data, len});
    default:
        QORV_THROW("Unknown item type '%d'", static_cast<int>(item.type));
    }
}

storable* storage::cached(unsigned index, bool as_key)
{
    auto entry = m_cache.find(index);
    if (entry == m_cache.end()) {
        std::unique_ptr<storable> item(get(index));
        if (as_key)
            QORV_LOG(log_detail, "Stored pkey %p in cache at %u", static_cast<void*>(item.get()),
                     index);
        else
            QORV_LOG(log_detail, "Added %p in cache at %u", static_cast<void*>(item.get()), index);
        entry = m_cache.emplace(index, std::move(item)).first;
    }
    return entry->second.get();
}

template <typename T>
T* storage::int_item(unsigned index)
{
    if (index >= m_index.size())
        QORV_THROW("item %u not found in keystore", index);
    const st_item_type got = item_type_class(static_cast<st_item_type>(m_index[index].type));
    if (got != class_of<T>())
        QORV_THROW("wrong type at pos %u, wanted %d got %d", index, static_cast<int>(class_of<T>()),
                   static_cast<int>(got));
    m_handed_out = true;
    return static_cast<T*>(cached(index));
}

template certificate* storage::int_item<certificate>(unsigned);
template srequest* storage::int_item<srequest>(unsigned);
template pkey* storage::int_item<pkey>(unsigned);
template policy* storage::int_item<policy>(unsigned);
template secmod* storage::int_item<secmod>(unsigned);

certificate storage::certificate_at(unsigned index)
{
    if (index == static_cast<unsigned>(-1))
        QORV_THROW("BUG: %s", "trying to get a non-existent element");
    if (index >= m_index.size())
        QORV_THROW("item %u not found in keystore", index);
    if (m_index[index].type != st_certificate)
        QORV_THROW("type mismatch in keystore at %u", index);
    const auto entry = m_cache.find(index);
    if (entry != m_cache.end())
        return *static_cast<const certificate*>(entry->second.get());
    const std::unique_ptr<storable> item(get(index));
    return *static_cast<const certificate*>(item.get());
}

pkey* storage::get_pkey(unsigned index)
{
    if (index >= m_index.size())
        QORV_THROW("item %u not found in keystore", index);
    const unsigned type = m_index[index].type;
    if (type != st_pkey && type != st_hw_pkey)
        QORV_THROW("Item %u of type %d is not any kind of private key", index,
                   static_cast<int>(type));
    m_handed_out = true;
    return static_cast<pkey*>(cached(index, true));
}

std::string storage::name(const certificate* cert) const
{
    const auto entry = m_fp_map.find(cert->fp());
    if (entry == m_fp_map.end() || entry->second.first < 0)
        return cert->short_name();
    return m_names.at(static_cast<unsigned>(entry->second.first));
}

std::vector<certificate*> storage::roots()
{
    std::vector<certificate*> found;
    for (unsigned index = 0; index < m_index.size(); ++index) {
        if (m_index[index].type != st_certificate)
            continue;
        auto* cert = static_cast<certificate*>(cached(index));
        if (cert->is_root())
            found.push_back(cert);
    }
    m_handed_out = true;
    QORV_LOG(log_detail, "This keystore has %u roots in it (cache size is %u)",
             static_cast<unsigned>(found.size()), static_cast<unsigned>(m_cache.size()));
    // The first root presents all of them to mbedTLS as one trust list.
    if (found.size() > 1) {
        for (std::size_t i = 0; i + 1 < found.size(); ++i)
            found[i]->chain(found[i + 1]);
        found.back()->chain(nullptr);
    }
    return found;
}

bool storage::is_trusted_root(const fingerprint& fp)
{
    QORV_LOG(log_detail, "Is <%s> trusted root?", fp.as_short_hex().c_str());
    for (const certificate* root : roots()) {
        QORV_LOG(log_detail, "Testing root %s", root->short_name().c_str());
        if (root->fp() == fp) {
            QORV_LOG(log_detail, "Yes, it matches this root");
            return true;
        }
    }
    return false;
}

std::vector<policy*> storage::policies(const certificate* cert)
{
    std::vector<policy*> found;
    for (unsigned index = 0; index < m_index.size(); ++index) {
        if (m_index[index].type != st_policy)
            continue;
        auto* pol = static_cast<policy*>(cached(index));
        if (pol->subject() == cert->fp())
            found.push_back(pol);
    }
    m_handed_out = true;
    return found;
}

certificate* storage::issuer(const certificate& cert)
{
    const std::string issuer_text = cert.issuer_name();
    const auto entry = m_subject_map.find(issuer_text);
    if (entry == m_subject_map.end()) {
        QORV_LOG(log_detail, "issuer '%s' not found", issuer_text.c_str());
        return nullptr;
    }
    auto* candidate = static_cast<certificate*>(cached(entry->second));
    m_handed_out = true;
    if (!candidate->has_signed(cert)) {
        QORV_LOG(log_info, "Issuer '%s' found but verification fails?", issuer_text.c_str());
        return nullptr;
    }
    return candidate;
}

std::vector<certificate*> storage::cert_chain(const certificate& cert, bool stop_before_root)
{
    QORV_LOG(log_detail, "Building trust chain for '%s'", cert.short_name().c_str());
    std::vector<certificate*> chain;
    const auto keep = [this, &chain](const certificate& c) {
        auto copy = std::make_unique<certificate>(c);
        chain.push_back(copy.get());
        m_retired.push_back(std::move(copy));
    };
    keep(cert);
    for (;;) {
        certificate* last = chain.back();
        if (last->subject_name() == last->issuer_name()) {
            QORV_LOG(log_detail, "A self signed certificate '%s' detected",
                     last->short_name().c_str());
            break;
        }
        const auto entry = m_subject_map.find(last->issuer_name());
        if (entry == m_subject_map.end())
            QORV_THROW("missing certificate '%s'", last->issuer_name().c_str());
        const certificate* up = static_cast<certificate*>(cached(entry->second));
        if (!up->has_signed(*last))
            QORV_THROW("trust chain from %s to %s is broken", last->short_name().c_str(),
                       up->short_name().c_str());
        // Certificates that issue each other would lead round for ever.
        bool seen = chain.size() >= kMaxChainLength;
        for (const certificate* c : chain)
            seen = seen || c->fp() == up->fp();
        if (seen)
            QORV_THROW("trust chain from %s loops at %s", cert.short_name().c_str(),
                       up->short_name().c_str());
        if (stop_before_root && up->is_root())
            break;
        keep(*up);
        last->chain(chain.back());
    }
    return chain;
}

// ---- symmetric keys --------------------------------------------------------------------------

qorv_gsl::span<const unsigned char> storage::get_symkey(const char* id_text)
{
    const std::string id = id_text == nullptr ? kDefaultKeyId : id_text;
    critical_section lock(&m_mutex);
    auto cached_key = m_symkeys.find(id);
    if (id == kDefaultKeyId) {
        QORV_LOG(log_detail, "Use default symkey");
        if (cached_key == m_symkeys.end())
            cached_key = m_symkeys
                             .emplace(id, std::make_unique<secure_bytes>(
                                              kSymkeySize, pboot::settings::kDefaultKeyFillByte))
                             .first;
    } else if (id == kEphemeralKeyId) {
        if (cached_key == m_symkeys.end()) {
            QORV_LOG(log_info, "Generate ephemeral symkey");
            auto key = std::make_unique<secure_bytes>(kSymkeySize);
            random::sysrand()->fill(key->data(), kSymkeySize);
            cached_key = m_symkeys.emplace(id, std::move(key)).first;
        }
    } else if (cached_key != m_symkeys.end()) {
        QORV_LOG(log_detail, "Found symkey '%s' in cache", id.c_str());
    } else {
        QORV_LOG(log_detail, "Gettting symkey '%s' from storage", id.c_str());
        const std::size_t colon = id.find(':');
        const std::string item_name = id.substr(0, colon);
        long number = 0;
        if (colon != std::string::npos) {
            const std::string digits = id.substr(colon + 1);
            char* end = nullptr;
            errno = 0;
            number = std::strtol(digits.c_str(), &end, 10);
            if (digits.empty() || *end != '\0' || errno != 0)
                QORV_THROW("invalid key identifier '%s'", id.c_str());
        }
        const auto entry = m_name_map.find(item_name);
        if (entry == m_name_map.end())
            QORV_THROW("enckey '%s' is not present", item_name.c_str());
        const storage_item& item = m_index.at(entry->second);
        if (static_cast<unsigned long>(number) >= static_cast<unsigned>(item.length) / kSymkeySize)
            QORV_THROW("invalid key identifier '%s'", id.c_str());
        QORV_LOG(log_detail, "key blob pos: %d, size: %d", static_cast<int>(number),
                 static_cast<int>(item.length));
        const unsigned char* key =
            item.offset == -1
                ? nullptr
                : m_file->read_data(item.offset, static_cast<unsigned>(number) * kSymkeySize,
                                    kSymkeySize);
        if (key == nullptr)
            QORV_THROW("enckey '%s' is not present", item_name.c_str());
        cached_key =
            m_symkeys.emplace(id, std::make_unique<secure_bytes>(key, key + kSymkeySize)).first;
    }
    const secure_bytes& key = *cached_key->second;
    QORV_LOG(log_detail, "symkey of len %u at %p", static_cast<unsigned>(key.size()),
             static_cast<const void*>(key.data()));
    return {key.data(), key.size()};
}

// ---- changes ---------------------------------------------------------------------------------

void storage::add(const std::string& name, const certificate& cert)
{
    const auto known = m_fp_map.find(cert.fp());
    if (known != m_fp_map.end() && known->second.first >= 0) {
        QORV_LOG(log_info, "certificate '%s' already installed as '%s'", cert.short_name().c_str(),
                 m_names.at(static_cast<unsigned>(known->second.first)).c_str());
        return;
    }
    const std::string item_name = name.empty() ? cert.short_name() : name;
    if (find(item_name, st_certificate) >= 0 && !replaces_default_root(item_name, cert))
        QORV_THROW("duplicate name '%s'", item_name.c_str());

    critical_section lock(&m_mutex);
    const auto der = cert.as_bin();
    const long offset = m_file->write_item(st_certificate, static_cast<unsigned>(der.size()),
                                           item_name, der.data());
    auto* copy = new certificate(cert);
    if (offset == -1)
        QORV_LOG(log_detail, "Stored certificate %p in cache at %u", static_cast<void*>(copy),
                 size());
    add_to_index(item_name, st_certificate, der.data(), static_cast<unsigned>(der.size()), offset,
                 copy);
}

void storage::set_root(const certificate* cert)
{
    clear_index();
    add(kRootName, *cert);
    QORV_LOG(log_info, "Switched to proprietary root '%s'", cert->short_name().c_str());
}

certificate storage::add_default_root_ca()
{
    if (m_read_only)
        set_null_unserialized(true);
    const certificate root = builtin_root();
    add(kRootName, root);
    m_default_root = true;
    return root;
}

pkey* storage::gen_pkey(const char* name, st_item_type type, unsigned char* data, unsigned len)
{
    switch (type) {
    case st_pkey:
        return new pkey(data, len);
    case st_hw_pkey:
        return cryptodev::gen_pkey(name, {data, len});
    default:
        QORV_THROW("Unsupported pkey type %d", static_cast<int>(type));
    }
}

// ---- backup ----------------------------------------------------------------------------------

std::string storage::backup_filename() const
{
    std::string backup = m_path + kBackupSuffix;
    if (starts_with(m_path, kPrimaryVolume)) {
        const std::size_t slash = m_path.find_last_of('/');
        backup = std::string(kBackupVolume) + m_path.substr(slash + 1) + kBackupSuffix;
    }
    QORV_LOG(log_detail, "%s -> %s", m_path.c_str(), backup.c_str());
    return backup;
}

bool storage::good_backup_exists(const std::string& backup_name)
{
    const std::string backup = backup_name.empty() ? backup_filename() : backup_name;
    FsStat backup_status{};
    if (CalStat(backup.c_str(), &backup_status) != 0) {
        QORV_LOG(log_info, "Backup file '%s' doesn't exist", backup.c_str());
        return false;
    }
    FsStat primary_status{};
    if (CalStat(m_path.c_str(), &primary_status) == 0 && primary_status.size > backup_status.size)
        return false;
    // Too short for a header: opening it would write one.
    if (backup_status.size < sec_file_context::items_start)
        return false;
    try {
        sec_file check(backup.c_str(), true);
        return !check.is_null();
    } catch (const error& e) {
        QORV_LOG(log_warning, "The backup file '%s' cannot be opened, don't use it (%s)",
                 backup.c_str(), e.what());
        return false;
    }
}

bool storage::restore()
{
    critical_section lock(&m_mutex);
    m_handed_out = true;
    bool restored = false;
    const std::string backup = backup_filename();
    if (good_backup_exists(backup)) {
        clear_index();
        const std::vector<std::uint8_t> data = readfile(backup.c_str());
        // The primary is replaced whole and read again from its first item.
        m_file->set_null();
        // A reformatted volume has lost the keystore's directory too.
        mkdir_for_path(m_path.c_str());
        writefile(m_path.c_str(), data);
        QORV_LOG(log_warning, "Restored keystore '%s' from '%s'", m_path.c_str(), backup.c_str());
        m_file->load(m_path.c_str());
        init();
        restored = true;
    } else {
        QORV_LOG(log_info, "There is no backup '%s'", backup.c_str());
    }
    m_handed_out = false;
    return restored;
}

}  // namespace qorv
