/*
 * Keeps named items in a file that grows at its end, encrypted and authenticated with a key set
 * chosen at opening. An encrypted file header and its tag come first; each record then holds an
 * encrypted item header and an encrypted name with data, each followed by a tag bound to its
 * offset. sec_file manages opening, closing, the null state and the walk over records, while
 * sec_file_ops reads and checks the stored forms. Both share one sec_file_context, so init must
 * have set its keys before items are read or written, and closing brings the header's counts up to
 * date.
 */
#include "qorv/sec_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cal/cal_file.h"
#include "cc/byte_order.h"
#include "qorv/crypto.h"
#include "qorv/error.h"
#include "qorv/wipe.h"
#include "sec_file_io.h"

namespace qorv {
namespace {

using ctx_t = sec_file_context;

// This path gives a store without a file: reading finds no items and write_item returns -1.
constexpr const char* kNullPath = "null";

// The span only borrows the bytes, so the vector must outlive it and keep its size meanwhile.
qorv_gsl::span<const unsigned char> view(const secure_bytes& v)
{
    return {v.data(), v.size()};
}

// The 48 bytes of ENC(16-byte item header), or what ENC makes of any other plain length.
secure_bytes encrypt(const secure_bytes& key, const unsigned char* plain, unsigned length)
{
    // crypto::enc does not check the room it gets, so the buffer is sized for the IV and padding
    // first: 16 plain bytes need 16 + 32 = 48.
    secure_bytes out(crypto::enc_size(length));
    unsigned written = 0;
    crypto::enc(view(key), plain, length, out.data(), &written);
    out.resize(written);
    return out;
}

// The plain bytes; their count is 0 when the block does not decrypt under `key`.
secure_bytes decrypt(const secure_bytes& key, const unsigned char* block, unsigned length)
{
    // Decryption may need room for its input plus one cipher block; the IV is not decrypted, so
    // the block's own length covers both.
    secure_bytes out(length);
    // crypto::dec leaves the count alone when it fails, so this zero is what turns a failure into
    // an empty result. An item with neither name nor data also gives zero bytes, which is why
    // callers compare with the size they expect.
    unsigned plain = 0;
    crypto::dec(view(key), block, length, out.data(), &plain);
    out.resize(plain);
    return out;
}

// Appending writes go to the end, wherever the last read left the position.
void seek_end(ctx_t* ctx)
{
    if (ctx->file == nullptr)
        QORV_THROW("Invalid file handle");
    // errno may still be 0 after a failed seek; EIO then keeps the thrown error from reading as
    // success.
    if (CalFseek(ctx->file, 0, SEEK_END) != 0)
        lib::throw_system_error(errno != 0 ? errno : EIO, __FILE__, __LINE__);
}

// Never returns. The file is closed before the throw, so a caller that catches the error must not
// count on an open file.
void close_after(ctx_t* ctx, const char* failure)
{
    sec_file_util::close(ctx);
    QORV_THROW("%s", failure);
}

// Whether `tag` authenticates the header block under a key set; makes that set current.
bool header_matches(ctx_t* ctx, const secure_bytes& enc_key, const secure_bytes& hmac_key,
                    const unsigned char* block, const unsigned char* tag, unsigned tag_length)
{
    if (!crypto::eq_hmac_off(view(hmac_key), 0, {tag, tag_length},
                             {block, ctx_t::file_header_block}))
        return false;
    // The keys change only after a match, so a failed try leaves the context ready for the next
    // candidate.
    ctx->enc_key = enc_key;
    ctx->hmac_key = hmac_key;
    return true;
}

}  // namespace

// ---- formats ---------------------------------------------------------------------------------

std::array<unsigned char, ctx_t::item_header_size> ctx_t::item_hdr::encode() const
{
    // The positions are the stored format and must mirror decode: two 16-bit fields, then three
    // 32-bit ones, 16 bytes in all. Moving one makes existing files unreadable.
    std::array<unsigned char, item_header_size> out{};
    cc::storeLe16(&out[0], type);
    cc::storeLe16(&out[2], name_length);
    cc::storeLe32(&out[4], data_length);
    cc::storeLe32(&out[8], nd_length);
    cc::storeLe32(&out[12], stored_size);
    return out;
}

// Only unpacks the fields; read_item_header checks that they agree before it hands them on.
ctx_t::item_hdr ctx_t::item_hdr::decode(const unsigned char* bytes)
{
    item_hdr h;
    h.type = cc::loadLe16(&bytes[0]);
    h.name_length = cc::loadLe16(&bytes[2]);
    h.data_length = cc::loadLe32(&bytes[4]);
    h.nd_length = cc::loadLe32(&bytes[8]);
    h.stored_size = cc::loadLe32(&bytes[12]);
    return h;
}

std::array<unsigned char, ctx_t::file_header_size> ctx_t::file_hdr::encode() const
{
    // Starting from zeros gives the bytes that no field fills a fixed value. The text has the
    // first 24 bytes, and the numbers follow at 24, 28 and 32.
    std::array<unsigned char, file_header_size> out{};
    std::copy(text.begin(), text.end(), out.begin());
    cc::storeLe32(&out[24], version);
    cc::storeLe32(&out[28], item_count);
    cc::storeLe32(&out[32], item_bytes);
    return out;
}

ctx_t::file_hdr ctx_t::file_hdr::decode(const unsigned char* bytes)
{
    file_hdr h;
    std::copy(bytes, bytes + h.text.size(), h.text.begin());
    h.version = cc::loadLe32(&bytes[24]);
    h.item_count = cc::loadLe32(&bytes[28]);
    h.item_bytes = cc::loadLe32(&bytes[32]);
    return h;
}

// ---- context ---------------------------------------------------------------------------------

void ctx_t::clear_keys()
{
    // Wiping comes before clear, because clear sets the size to zero and wipe would then have
    // nothing to cover. The source keys go as well as the current pair, so init_mkeys has to run
    // again before the next file is opened.
    for (secure_bytes* key :
         {&enc_key, &hmac_key, &hw_enc_key, &hw_hmac_key, &soft_enc_key, &soft_hmac_key}) {
        wipe(key->data(), static_cast<unsigned>(key->size()));
        key->clear();
    }
    key_set_in_use = keys_unknown;
}

ctx_t::~sec_file_context()
{
    clear_keys();
    // The buffer still holds the plain data of the last item read into it.
    wipe(data.data(), static_cast<unsigned>(data.size()));
}

// ---- file operations -------------------------------------------------------------------------

void sec_file::sec_file_ops::init(ctx_t* ctx)
{
    // Cached headers are keyed by offset alone, so entries of an earlier file would answer for
    // this one.
    ctx->header_cache.clear();
    ctx->header.item_count = 0;
    ctx->header.item_bytes = 0;

    if (sec_file_util::size(ctx) < static_cast<long>(ctx_t::items_start)) {
        // A new file; whatever a shorter one held is overwritten.
        ctx->header = {};
        // strncpy fills the rest of the fixed-width field with zeros, and writes no terminator if
        // the text takes up the whole field.
        std::strncpy(ctx->header.text.data(), ctx_t::format_text, ctx->header.text.size());
        ctx->header.version = ctx_t::format_version;
        const bool hardware = ctx->hw_keys_available;
        // A new file takes the hardware keys when there are any. The pair must be current before
        // write_file_hdr, which encrypts and tags with it.
        ctx->enc_key = hardware ? ctx->hw_enc_key : ctx->soft_enc_key;
        ctx->hmac_key = hardware ? ctx->hw_hmac_key : ctx->soft_hmac_key;
        ctx->key_set_in_use = hardware ? ctx_t::keys_hardware : ctx_t::keys_soft;
        write_file_hdr(ctx);
        // Flushing here puts a valid header in the file even before the first item is written.
        sec_file_util::flush(ctx);
        return;
    }

    unsigned char block[ctx_t::file_header_block];
    unsigned char tag[crypto::tag_size];
    sec_file_util::seek(ctx, 0);
    if (sec_file_util::read(ctx, block, block + sizeof block) != static_cast<long>(sizeof block))
        close_after(ctx, "sec_file::read_file_hdr error: failed to read header block");
    // The file is at least 96 bytes long, so the whole tag is there.
    const auto length = static_cast<unsigned>(sec_file_util::read(ctx, tag, tag + sizeof tag));

    // No key set is current until the header tag has proved one right.
    ctx->enc_key.clear();
    ctx->hmac_key.clear();
    const secure_bytes zero(crypto::key_size, 0);
    // The file does not say which key set it uses, so each is tried on the same header block and
    // tag. The first match becomes current for all later reads and writes, which therefore
    // continue a file under the keys it began with.
    if (header_matches(ctx, ctx->soft_enc_key, ctx->soft_hmac_key, block, tag, length)) {
        QORV_LOG(log_info, "This keystore uses LEGACY keys");
        ctx->key_set_in_use = ctx_t::keys_soft;
    } else if (header_matches(ctx, zero, zero, block, tag, length)) {
        QORV_LOG(log_info, "This keystore uses ZERO keys");
        ctx->key_set_in_use = ctx_t::keys_zero;
    } else if (header_matches(ctx, ctx->hw_enc_key, ctx->hw_hmac_key, block, tag, length)) {
        QORV_LOG(log_info, "This keystore uses HARDWARE keys");
        ctx->key_set_in_use = ctx_t::keys_hardware;
        // A matching tag proves that the hardware keys are present, so init may also choose them
        // for a new file.
        ctx->hw_keys_available = true;
    } else {
        // The file stays open here; open_context closes it and clears the keys before passing the
        // error on.
        QORV_THROW("HMAC check failed on '%s': wrong key or file corrupted", ctx->path.c_str());
    }

    // Decryption comes after the tag check. It yields no bytes on failure, so the size comparison
    // also catches a block that does not decrypt.
    const secure_bytes plain = decrypt(ctx->enc_key, block, sizeof block);
    if (plain.size() != ctx_t::file_header_size)
        close_after(ctx, "sec_file::read_file_hdr: failed to decrypt header block");
    ctx->header = ctx_t::file_hdr::decode(plain.data());
    QORV_LOG(log_detail, "read_file_hdr: ver: %d, items: %d, item bytes: %d",
             static_cast<int>(ctx->header.version), static_cast<int>(ctx->header.item_count),
             static_cast<int>(ctx->header.item_bytes));
    sec_file_util::seek(ctx, ctx_t::items_start);
}

// Rewrites the header in place. Its encrypted size is fixed, so the records behind it do not move,
// though the new IV changes every encrypted byte sequence.
void sec_file::sec_file_ops::write_file_hdr(ctx_t* ctx)
{
    QORV_LOG(log_detail, "%s: encrypt %u bytes", "write_file_hdr", ctx_t::file_header_size);
    const auto plain = ctx->header.encode();
    // The copy lives in a buffer that can be wiped once the block is encrypted.
    secure_bytes plain_copy(plain.begin(), plain.end());
    const secure_bytes block = encrypt(ctx->enc_key, plain_copy.data(), ctx_t::file_header_size);
    wipe(plain_copy.data(), static_cast<unsigned>(plain_copy.size()));
    std::vector<unsigned char> tag;
    // The tag is made over the encrypted block, since init checks it before decrypting anything.
    crypto::hmac_off_32(view(ctx->hmac_key), 0, view(block), tag);
    sec_file_util::seek(ctx, 0);
    if (sec_file_util::write_some(ctx, block.data(), block.data() + block.size()) !=
            static_cast<long>(block.size()) ||
        sec_file_util::write_some(ctx, tag.data(), tag.data() + tag.size()) !=
            static_cast<long>(tag.size()))
        close_after(ctx, "sec_file::write_file_hdr: fs_fwrite error");
}

// Returns the bytes taken by the item header and its tag, or 0 at the end of the file. Offsets
// count from items_start, so the first record is at 0.
long sec_file::sec_file_ops::read_item_header(ctx_t* ctx, long offset, ctx_t::item_hdr* ih)
{
    // A cached header skips reading and checking: it either passed the checks below or was made by
    // write_item. The cache must therefore be emptied whenever the context changes files.
    const auto cached = ctx->header_cache.find(offset);
    if (cached != ctx->header_cache.end()) {
        *ih = cached->second.header;
        return cached->second.header_part;
    }
    unsigned char block[ctx_t::item_header_block];
    unsigned char tag[ctx_t::item_header_tag];
    sec_file_util::seek(ctx, ctx_t::items_start + offset);
    const long got = sec_file_util::read(ctx, block, block + sizeof block);
    // Nothing at all to read is the normal end of the records; a partial header is an error.
    if (got == 0)
        return 0;
    if (got != static_cast<long>(sizeof block))
        QORV_THROW("sec_file::read_item_header: failed to read block");
    if (sec_file_util::read(ctx, tag, tag + sizeof tag) != static_cast<long>(sizeof tag))
        QORV_THROW("sec_file::read_item_data: HMAC read error");
    // The offset is part of the tag, so a genuine header copied to another place in the file is
    // refused. The stored tag has item_header_tag bytes, and just that many are compared.
    if (!crypto::eq_hmac_off(view(ctx->hmac_key), offset, tag, block))
        QORV_THROW("sec_file::read_item_header: secure storage corrupted: HMAC block check failed: "
                   "wrong key, or file corrupted");
    const secure_bytes plain = decrypt(ctx->enc_key, block, sizeof block);
    QORV_LOG(log_detail, "%s: decrypt got %u bytes", "read_item_header",
             static_cast<unsigned>(plain.size()));
    if (plain.size() != ctx_t::item_header_size)
        QORV_THROW("sec_file::read_item_header: failed to decrypt block");
    const ctx_t::item_hdr h = ctx_t::item_hdr::decode(plain.data());
    // Authentic, but anyone holds the zero keys: never trust a size from the flash.
    const std::uint64_t stored =
        crypto::iv_size + std::uint64_t{h.nd_length} / crypto::block_size * crypto::block_size +
        crypto::block_size;
    // The sum of the two lengths can wrap at 32 bits. With a name of 2 and data of 0xFFFFFFFF it
    // becomes 1, so an nd_length of 1 passes the equality; the test against data_length then
    // refuses it. As for stored_size, an nd_length of 13 must give 16 + 0 + 16 = 32.
    if (h.name_length > ctx_t::max_name_length || h.nd_length != h.name_length + h.data_length ||
        h.nd_length < h.data_length || h.stored_size != stored)
        QORV_THROW("sec_file::read_item_header: inconsistent item header at %ld", offset);
    *ih = h;
    // Only a header that has passed every check is cached, since later calls return it unchecked.
    ctx->header_cache[offset] = {h, ctx_t::item_header_part};
    return ctx_t::item_header_part;
}

// Returns the bytes taken by the data block and its tag, or 0 when the file ends at data_offset. A
// slice_length of 0 asks for all the data and ignores slice_offset. The header must come from
// read_item_header, whose checks keep the name and data inside the decrypted bytes.
long sec_file::sec_file_ops::read_item_data(ctx_t* ctx, ctx_t::item_hdr* ih, std::string& name,
                                            long data_offset, unsigned slice_offset,
                                            unsigned slice_length, secure_bytes* data)
{
    // A size from the flash is measured against the file before a buffer of that size is taken.
    const long position = static_cast<long>(ctx_t::items_start) + data_offset;
    const long left = sec_file_util::size(ctx) - position;
    if (left <= 0)
        return 0;
    // left is positive here, so the cast keeps its value.
    if (static_cast<unsigned long>(left) < ih->stored_size)
        QORV_THROW("sec_file::read_item_data: failed to read block");
    secure_bytes block(ih->stored_size);
    sec_file_util::seek(ctx, position);
    const long got = sec_file_util::read(ctx, block.data(), block.data() + block.size());
    if (got == 0)
        return 0;
    if (got != static_cast<long>(block.size()))
        QORV_THROW("sec_file::read_item_data: failed to read block");
    unsigned char tag[crypto::tag_size];
    // A tag cut short by the end of the file authenticates nothing.
    const bool whole_tag =
        sec_file_util::read(ctx, tag, tag + sizeof tag) == static_cast<long>(sizeof tag);
    if (!whole_tag || !crypto::eq_hmac_off(view(ctx->hmac_key), data_offset, tag, view(block)))
        QORV_THROW(
            "sec_file::read_item_data: secstor corrupted: HMAC block check failed: wrong key, "
            "or file corrupted");
    secure_bytes plain = decrypt(ctx->enc_key, block.data(), static_cast<unsigned>(block.size()));
    // This match is what makes the pointer steps below valid: the name and data lengths add up to
    // nd_length.
    if (plain.size() != ih->nd_length)
        QORV_THROW("sec_file::read_item_data: failed to read data, len: %u, ih->nd_len: %u, broken "
                   "keystore?",
                   static_cast<unsigned>(plain.size()), static_cast<unsigned>(ih->nd_length));
    // The name and data are encrypted as one run, and name_length is what separates them.
    name.assign(reinterpret_cast<const char*>(plain.data()), ih->name_length);
    QORV_LOG(log_detail, "enc_size: %d, dec_size: %d (%d)", static_cast<int>(ih->stored_size),
             static_cast<int>(plain.size()), static_cast<int>(ih->data_length));

    const unsigned char* item = plain.data() + ih->name_length;
    // The buffer may still hold the last item's secret beyond what this one fills.
    wipe(data->data(), static_cast<unsigned>(data->size()));
    data->clear();
    if (slice_length == 0) {
        data->assign(item, item + ih->data_length);
    } else {
        // Adding in the wider type keeps a large offset from wrapping past the test. With 10 bytes
        // of data, offset 8 and length 4 give 12 and are refused, while length 2 just fits. The
        // caller's buffer is already empty when this throws.
        if (static_cast<unsigned long long>(slice_offset) + slice_length > ih->data_length)
            QORV_THROW("Given slice is out of bounds %d < %d + %d",
                       static_cast<int>(ih->data_length), static_cast<int>(slice_offset),
                       static_cast<int>(slice_length));
        data->assign(item + slice_offset, item + slice_offset + slice_length);
    }
    // The decrypted run holds the name and the whole item, even if only a slice was asked for.
    wipe(plain.data(), static_cast<unsigned>(plain.size()));
    // For a name of 3 and data of 10 bytes this is 32 + 32 = 64, the distance from the data block
    // to the next record.
    return static_cast<long>(ih->stored_size) + static_cast<long>(crypto::tag_size);
}

// ---- the file --------------------------------------------------------------------------------

sec_file::sec_file(const char* path, bool read_only)
    : m_ops(std::make_unique<sec_file_ops>())
    , m_context(std::make_unique<sec_file_context>())
{
    QORV_LOG(log_detail, "%s: %s", "sec_file", path == nullptr ? "null" : path);
    if (path == nullptr)
        QORV_THROW("sec_file: invalid filename");
    m_context->path = path;
    m_context->read_only = read_only;
    if (m_context->path == kNullPath) {
        m_null = true;
        return;
    }
    if (!open_context()) {
        QORV_LOG(log_info, "Read-only keystore does not exist, set null");
        m_null = true;
    }
}

sec_file::~sec_file()
{
    // A null store has no open file: set_null closes it first, and a failed open leaves none.
    if (m_null)
        return;
    try {
        close();
    } catch (const error&) {
        // Already logged; a destructor cannot report further.
    }
}

// Returns false when there is no file to open, and the callers then turn the store null. A file
// that opens but is refused by init throws instead.
bool sec_file::open_context()
{
    // The candidate keys must be in the context before init tries them on the header.
    sec_file_util::init_mkeys(m_context.get(), m_context->path);
    if (!sec_file_util::open(m_context.get()))
        return false;
    try {
        m_ops->init(m_context.get());
    } catch (const error&) {
        // A refused file is not kept open: the keystore may try another one.
        if (m_context->file != nullptr)
            sec_file_util::close(m_context.get());
        m_context->clear_keys();
        throw;
    }
    return true;
}

void sec_file::load(const char* path)
{
    QORV_LOG(log_detail, "%s", "load");
    if (path == nullptr)
        QORV_THROW("sec_file: invalid filename");
    // Closing must come before the keys are cleared, because it may still have to encrypt the old
    // file's header with them.
    close();
    m_context->path = path;
    m_context->clear_keys();
    m_context->header_cache.clear();
    // Set anew from the path, so loading a real file ends an earlier null state.
    m_null = m_context->path == kNullPath;
    if (m_null)
        return;
    if (!open_context()) {
        QORV_LOG(log_info, "Read-only keystore does not exist, set null");
        m_null = true;
    }
}

void sec_file::close()
{
    sec_file_context* ctx = m_context.get();
    // With no file open there is nothing to do, which lets close be called more than once.
    if (ctx->file == nullptr)
        return;
    // write_item updates the counts in memory only, and this stores them. Should it not happen,
    // the records can still be read, since next_item walks to the end of the file without using
    // the counts.
    if (!ctx->read_only && ctx->bytes_written != 0)
        m_ops->write_file_hdr(ctx);
    sec_file_util::flush(ctx);
    sec_file_util::close(ctx);
}

void sec_file::set_null()
{
    // The order matters: the destructor skips closing for a null store, so a file left open here
    // would never get its header updated.
    close();
    m_null = true;
}

// Reads the record at the cursor and moves past it. At the end of the file or for a null store it
// returns false and leaves the outputs untouched.
bool sec_file::next_item(unsigned char& type, int& data_length, std::string& name, long& offset,
                         secure_bytes* data)
{
    if (m_null)
        return false;
    sec_file_context* ctx = m_context.get();
    const long at = ctx->read_cursor;
    sec_file_context::item_hdr ih;
    const long header_part = m_ops->read_item_header(ctx, at, &ih);
    if (header_part == 0)
        return false;
    // Without a buffer from the caller the item goes into the context's own, which overwrites the
    // bytes a pointer from read_data refers to.
    secure_bytes* into = data != nullptr ? data : &ctx->data;
    const long data_part = m_ops->read_item_data(ctx, &ih, name, at + header_part, 0, 0, into);
    if (data_part == 0)
        QORV_THROW("sec_file::read_item_data: failed to read block");
    type = static_cast<unsigned char>(ih.type & 0xFF);
    data_length = static_cast<int>(ih.data_length);
    offset = at;
    // The cursor moves only after both parts have been checked, so an error leaves it at the same
    // record.
    ctx->read_cursor = static_cast<std::int32_t>(at + header_part + data_part);
    return true;
}

// Reads one item by the offset that write_item or next_item gave, without moving the cursor. The
// result points into the context's buffer and holds only until the next read into it; the caller
// must know the length.
const unsigned char* sec_file::read_data(long offset, unsigned slice_offset, unsigned slice_length)
{
    if (m_null)
        return nullptr;
    // -1 is what write_item returns for a null store, so it is never a record's place.
    if (offset == -1)
        QORV_THROW("read at offset -1");
    sec_file_context* ctx = m_context.get();
    sec_file_context::item_hdr ih;
    const long header_part = m_ops->read_item_header(ctx, offset, &ih);
    if (header_part == 0)
        QORV_THROW("read_data: read_item_header error");
    std::string name;
    if (m_ops->read_item_data(ctx, &ih, name, offset + header_part, slice_offset, slice_length,
                              &ctx->data) == 0)
        QORV_THROW("read_data: read_item_data error");
    return ctx->data.data();
}

// Appends one record and returns its offset from items_start, or -1 for a null store. An existing
// item of the same name is neither looked for nor replaced.
long sec_file::write_item(st_item_type type, unsigned data_length, const std::string& name,
                          const unsigned char* data)
{
    if (m_null)
        return -1;
    sec_file_context* ctx = m_context.get();
    // read_item_header refuses longer names, so such a record could be written but never read
    // back.
    if (name.size() > sec_file_context::max_name_length)
        QORV_THROW("write_item: too long name (size: %d, start chars: %s)",
                   static_cast<int>(name.size()), name.substr(0, 20).c_str());
    secure_bytes plain(name.begin(), name.end());
    plain.insert(plain.end(), data, data + data_length);

    // The record starts at the present end of the file, so a file with just its header gives 0.
    // The size must be taken before anything is appended.
    const long offset = sec_file_util::size(ctx) - sec_file_context::items_start;
    sec_file_context::item_hdr ih;
    ih.type = type;
    ih.name_length = static_cast<std::uint16_t>(name.size());
    ih.data_length = data_length;
    // A name of 3 and data of 10 bytes give an nd_length of 13 and a stored_size of 32, the same
    // figure read_item_header works out again.
    ih.nd_length = static_cast<std::uint32_t>(plain.size());
    ih.stored_size = crypto::enc_size(ih.nd_length);

    QORV_LOG(log_detail, "%s: encrypt %u bytes", "write_item_header",
             sec_file_context::item_header_size);
    const auto header_plain = ih.encode();
    const secure_bytes header_block =
        encrypt(ctx->enc_key, header_plain.data(), sec_file_context::item_header_size);
    std::vector<unsigned char> tag;
    crypto::hmac_off_32(view(ctx->hmac_key), offset, view(header_block), tag);
    seek_end(ctx);
    long written = sec_file_util::write_some(ctx, header_block.data(),
                                             header_block.data() + header_block.size());
    if (written != static_cast<long>(header_block.size()))
        QORV_THROW("write_item_header: fs_fwrite error");
    // Only the first item_header_tag bytes of the computed tag are stored.
    written +=
        sec_file_util::write_some(ctx, tag.data(), tag.data() + sec_file_context::item_header_tag);

    // Readers derive the same offset by adding the header part to the record's offset. Any other
    // value in the tag would make the data fail its check.
    const long data_offset = offset + sec_file_context::item_header_part;
    const secure_bytes block =
        encrypt(ctx->enc_key, plain.data(), static_cast<unsigned>(plain.size()));
    // The plain name and data are no longer needed once encrypted.
    wipe(plain.data(), static_cast<unsigned>(plain.size()));
    crypto::hmac_off_32(view(ctx->hmac_key), data_offset, view(block), tag);
    seek_end(ctx);
    const long block_written =
        sec_file_util::write_some(ctx, block.data(), block.data() + block.size());
    if (block_written != static_cast<long>(block.size()))
        QORV_THROW("write_item_data: write error");
    written += block_written + sec_file_util::write_some(ctx, tag.data(), tag.data() + tag.size());
    // The record is on the volume once flushed; the header counts follow at closing.
    sec_file_util::flush(ctx);

    // The counts grow only after the flush, so a record that failed with an error on the way is
    // not counted.
    ctx->header.item_bytes += static_cast<std::uint32_t>(written);
    ++ctx->header.item_count;
    // A later read of this item can then go straight to its data block.
    ctx->header_cache[offset] = {ih, sec_file_context::item_header_part};
    QORV_LOG(
        log_detail, "written %lu bytes, file size: %lu (offset: %lu, all item bytes written: %lu)",
        static_cast<unsigned long>(written), static_cast<unsigned long>(sec_file_util::size(ctx)),
        static_cast<unsigned long>(offset), static_cast<unsigned long>(ctx->header.item_bytes));
    return offset;
}

}  // namespace qorv
