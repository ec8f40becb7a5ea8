// A keystore: the certificates, keys, requests, policies, symmetric keys and records of one
// secured item file, indexed in memory by position, name, subject and fingerprint. It answers
// the library's trust questions (roots, issuers, chains, a certificate's policies, keys) and
// keeps a backup of its file on /flash1 from which it restores itself.
// Items are never removed from the file; only the in-memory index is rebuilt. Loaded items stay
// in the keystore's cache; while pointers to them are handed out, clearing retires them instead
// of deleting them. One task uses a keystore at a time; file access runs under its mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qorv/fingerprint.h"
#include "qorv/osa.h"
#include "qorv/sec_file.h"
#include "qorv/span.h"
#include "qorv/storable.h"

namespace qorv {

class certificate;
class pkey;
class policy;

class storage {
public:
    struct storage_item {
        std::uint8_t type;
        std::int32_t offset;  // in the secured file; -1 when the item is only in memory
        std::int32_t length;
    };
    // {certificate index, private-key index}, -1 where there is none.
    using fp_entry = std::pair<std::int32_t, std::int32_t>;

    // Opens (or creates) the keystore file `name`; "null" keeps everything in memory.
    storage(const char* name, bool read_only);
    ~storage();
    storage(const storage&) = delete;
    storage& operator=(const storage&) = delete;

    // Rebuilds the index from the file.
    void init();
    void switch_filename(const char* name);
    // Both answer true when they turned the null keystore on.
    bool set_null_serialized(bool on);
    bool set_null_unserialized(bool on);

    // The path + ".backup", moved from /flash0/<dirs>/ to /flash1/.
    std::string backup_filename() const;
    // An empty name means backup_filename().
    bool good_backup_exists(const std::string& backup = "");
    bool restore();

    unsigned size() const;
    const char* path() const { return m_path.c_str(); }
    bool read_only() const { return m_read_only; }
    // -1 when none or for a null name. Types 2, 8 and 9 share the key suffix.
    int find(const char* name, st_item_type type) const;
    int find(const std::string& name, st_item_type type) const;
    // A new item built from the stored data; the caller owns it.
    storable* get(unsigned index);
    certificate certificate_at(unsigned index);
    pkey* get_pkey(unsigned index);
    // The cached item at `index` as a T (type class checked), loaded when absent.
    template <typename T>
    T* int_item(unsigned index);
    std::string name(const certificate* cert) const;
    const std::string& name_at(unsigned index) const { return m_names.at(index); }
    const storage_item& item_at(unsigned index) const { return m_index.at(index); }
    // The index entry of a certificate hash or a public-key fingerprint; {-1, -1} when unknown.
    fp_entry index_of(const fingerprint& fp) const;

    std::vector<certificate*> roots();
    bool is_trusted_root(const fingerprint& fp);
    certificate* issuer(const certificate& cert);
    // `cert` and its issuers upwards; with `stop_before_root` the root itself is left out. The
    // certificates are copies that the keystore owns.
    std::vector<certificate*> cert_chain(const certificate& cert, bool stop_before_root);
    std::vector<policy*> policies(const certificate* cert);
    // "default:0" (also for null), "generate", or "<item name>[:<key number>]". The view stays
    // valid until the key cache is cleared.
    qorv_gsl::span<const unsigned char> get_symkey(const char* id);

    void add(const std::string& name, const certificate& cert);
    void set_root(const certificate* cert);
    certificate add_default_root_ca();
    pkey* gen_pkey(const char* name, st_item_type type, unsigned char* data, unsigned len);
    void clear_symkey_cache();

    // Set while pointers to cached items are held outside the keystore (by the resolver).
    void set_handed_out(bool handed_out) { m_handed_out = handed_out; }
    bool handed_out() const { return m_handed_out; }
    bool has_default_root() const { return m_default_root; }
    int secmod_index() const { return m_secmod_index; }

private:
    void add_to_index(const std::string& name, st_item_type type, const unsigned char* data,
                      unsigned len, long offset, storable* item);
    // The cached item at `index`, loaded when absent (logged as a key's or an item's load).
    storable* cached(unsigned index, bool as_key = false);
    // Whether a certificate "root-ca" may take the place of the installed default root.
    bool replaces_default_root(const std::string& name, const certificate& cert) const;
    void drop_certificate(unsigned index);
    void clear_index();
    void clear_cache();

    std::vector<storage_item> m_index;
    std::map<std::string, unsigned> m_name_map;
    std::map<std::string, unsigned> m_subject_map;
    std::map<fingerprint, fp_entry> m_fp_map;
    std::vector<std::string> m_names;
    std::map<unsigned, std::unique_ptr<storable>> m_cache;
    std::vector<std::unique_ptr<storable>> m_retired;
    bool m_read_only;
    osa_mutex m_mutex = nullptr;
    std::unique_ptr<sec_file> m_file;
    std::string m_path;
    std::map<std::string, std::unique_ptr<secure_bytes>> m_symkeys;
    bool m_handed_out = false;
    bool m_default_root = false;
    std::int32_t m_secmod_index = -1;
};

}  // namespace qorv
