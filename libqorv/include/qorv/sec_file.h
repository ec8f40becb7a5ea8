// A secured item file: the on-flash container of a keystore. An encrypted, tagged file header is
// followed by append-only item records, each an encrypted, tagged item header and an encrypted,
// tagged name-and-data block; every tag is bound to its file offset. The keys are never stored:
// they are derived at opening, and the key set of an existing file is found by its header tag.
// Items are never rewritten in place; a damaged record refuses its reads and spares the others.
// The byte layout is drawn in docs/keystore-format.md.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qorv/secure_allocator.h"
#include "qorv/storable.h"

struct FCB;

namespace qorv {

using secure_bytes = std::vector<unsigned char, SecureBAAllocator<unsigned char>>;

// The state of one open (or closed) secured file; owned by its qorv::sec_file.
struct sec_file_context {
    static constexpr unsigned file_header_size = 36;
    static constexpr unsigned file_header_block = 64;  // ENC(file header)
    static constexpr unsigned items_start = 96;        // the block and its 32-byte tag
    static constexpr unsigned item_header_size = 16;
    static constexpr unsigned item_header_block = 48;  // ENC(item header)
    static constexpr unsigned item_header_tag = 8;     // the tag is cut to 8 bytes
    static constexpr unsigned item_header_part = 56;
    static constexpr unsigned max_name_length = 4096;
    static constexpr std::uint32_t format_version = 3;
    static constexpr const char* format_text = "QORV:AES_256_CBC:SHA256";

    enum key_set : std::int32_t {
        keys_unknown = -1,
        keys_soft = 0,
        keys_hardware = 1,
        keys_zero = 2
    };

    // 16 plain bytes, little-endian.
    struct item_hdr {
        std::uint16_t type = 0;
        std::uint16_t name_length = 0;
        std::uint32_t data_length = 0;
        std::uint32_t nd_length = 0;    // name + data
        std::uint32_t stored_size = 0;  // S, the encrypted name-and-data block

        std::array<unsigned char, item_header_size> encode() const;
        static item_hdr decode(const unsigned char* bytes);
    };

    // 36 plain bytes, little-endian. The text and the version are written, never checked.
    struct file_hdr {
        std::array<char, 24> text{};
        std::uint32_t version = 0;
        std::uint32_t item_count = 0;
        std::uint32_t item_bytes = 0;

        std::array<unsigned char, file_header_size> encode() const;
        static file_hdr decode(const unsigned char* bytes);
    };

    struct cached_header {
        item_hdr header;
        long header_part = 0;  // bytes of the record's header part in the file (56)
    };

    sec_file_context() = default;
    ~sec_file_context();
    sec_file_context(const sec_file_context&) = delete;
    sec_file_context& operator=(const sec_file_context&) = delete;

    // Wipes the six keys and the current key-set choice.
    void clear_keys();

    FCB* file = nullptr;
    std::string path;
    std::string base_name;
    std::int32_t read_cursor = 0;
    bool read_only = false;
    std::uint32_t bytes_written = 0;
    std::uint32_t operations = 0;
    secure_bytes enc_key;
    secure_bytes hmac_key;
    secure_bytes hw_enc_key;
    secure_bytes hw_hmac_key;
    secure_bytes soft_enc_key;
    secure_bytes soft_hmac_key;
    bool hw_keys_available = false;
    std::int32_t key_set_in_use = keys_unknown;
    file_hdr header;
    secure_bytes data;
    std::map<long, cached_header> header_cache;
};

class sec_file {
public:
    // The file operations over a context; stateless.
    class sec_file_ops {
    public:
        // Reads the file header and identifies its key set, or gives a new file a fresh header.
        void init(sec_file_context* ctx);
        void write_file_hdr(sec_file_context* ctx);
        // The bytes of the record's header part (56), or 0 at the end of the file.
        long read_item_header(sec_file_context* ctx, long offset, sec_file_context::item_hdr* ih);
        // The bytes of the record's data part (S + 32), or 0 at the end of the file. A slice
        // length of 0 means the whole data.
        long read_item_data(sec_file_context* ctx, sec_file_context::item_hdr* ih,
                            std::string& name, long data_offset, unsigned slice_offset,
                            unsigned slice_length, secure_bytes* data);
    };

    // "null" makes a null keystore, which holds nothing and writes nothing. A read-only file that
    // does not exist becomes one too.
    sec_file(const char* path, bool read_only);
    ~sec_file();
    sec_file(const sec_file&) = delete;
    sec_file& operator=(const sec_file&) = delete;

    // Closes the current file and opens `path` with the same read-only flag.
    void load(const char* path);
    // Rewrites the header when anything was written since opening, then flushes and closes.
    void close();
    // Closes the file and turns this into a null keystore until the next load.
    void set_null();

    // The item at the read cursor, which then moves past it; false at the end of the file and
    // for a null keystore.
    bool next_item(unsigned char& type, int& data_length, std::string& name, long& offset,
                   secure_bytes* data);
    // The data (or the slice of it) of the item at `offset`, valid until the next read; null for
    // a null keystore.
    const unsigned char* read_data(long offset, unsigned slice_offset = 0,
                                   unsigned slice_length = 0);
    // Appends an item; its offset, or -1 for a null keystore.
    long write_item(st_item_type type, unsigned data_length, const std::string& name,
                    const unsigned char* data);

    bool is_null() const { return m_null; }
    const std::string& path() const { return m_context->path; }
    bool read_only() const { return m_context->read_only; }
    // sec_file_context::key_set of the open file.
    std::int32_t key_set() const { return m_context->key_set_in_use; }
    bool hardware_keys_available() const { return m_context->hw_keys_available; }
    // The counts as they stand in memory (the file has them as of the last closing).
    const sec_file_context::file_hdr& header() const { return m_context->header; }

private:
    // Derives, opens and reads the header; false (and a null keystore) for a missing read-only
    // file.
    bool open_context();

    std::unique_ptr<sec_file_ops> m_ops;
    std::unique_ptr<sec_file_context> m_context;
    bool m_null = false;
};

// The context's file and key handling; each call needs an open file where it touches one, and
// throws "Invalid file handle" otherwise.
namespace sec_file_util {

// Derives the soft and the hardware key sets for the file `path`.
void init_mkeys(sec_file_context* ctx, const std::string& path);
// Opens the file (creating it and its directories unless read-only); false for a missing
// read-only file.
bool open(sec_file_context* ctx);
// Switches a read-only file to read/write first.
void write(sec_file_context* ctx, const unsigned char* begin, const unsigned char* end);
void seek(sec_file_context* ctx, long offset);
long size(sec_file_context* ctx);
// The number of bytes read.
long read(sec_file_context* ctx, unsigned char* begin, unsigned char* end);
void flush(sec_file_context* ctx);
void close(sec_file_context* ctx);

}  // namespace sec_file_util
}  // namespace qorv
