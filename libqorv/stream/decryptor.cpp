/*
 * Decrypts an AES-CBC stream pulled from another streamer and checks an HMAC-SHA256 tag on the
 * header and on each block. The constructor keys both contexts; the first read that wants data
 * takes in the header, and next_block then loads, verifies and decrypts one block at a time into a
 * buffer that read copies from. The cipher context carries the chaining value from block to block,
 * so blocks have to be processed once each and in order. When the last block has been delivered, a
 * further request makes finish check that the source has ended.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include <mbedtls/cipher.h>
#include <mbedtls/md.h>

#include "encf_format.h"
#include "pull.h"
#include "qorv/error.h"
#include "qorv/manifest.h"
#include "qorv/stream.h"
#include "qorv/text.h"

namespace qorv::stream {
namespace {

constexpr int kHmac = 1;  // mbedtls_md_setup: keep the HMAC pads
constexpr std::uint32_t kBitsPerByte = 8;
// The key is named in the log by the start of its hash text: "SHA256-" and 12 Base64 digits.
constexpr std::size_t kKeyNameLength = 19;

// Takes as long whatever the tags hold.
bool same_tag(const std::uint8_t* a, const std::uint8_t* b)
{
    // Gathers the differing bits of every byte pair without leaving the loop early: 0x5A against
    // 0x5B leaves 0x01 set whatever the later bytes are.
    std::uint8_t differences = 0;
    for (std::uint32_t i = 0; i < encf::tag_size; ++i)
        differences |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return differences == 0;
}

// Pairs init with free, so a constructor or read that throws still releases the context. Copying
// is barred because two owners would free the same internals.
class cipher_context {
public:
    cipher_context() { mbedtls_cipher_init(&m_context); }
    ~cipher_context() { mbedtls_cipher_free(&m_context); }
    cipher_context(const cipher_context&) = delete;
    cipher_context& operator=(const cipher_context&) = delete;
    mbedtls_cipher_context_t* get() { return &m_context; }

private:
    mbedtls_cipher_context_t m_context;
};

class hmac_context {
public:
    hmac_context() { mbedtls_md_init(&m_context); }
    ~hmac_context() { mbedtls_md_free(&m_context); }
    hmac_context(const hmac_context&) = delete;
    hmac_context& operator=(const hmac_context&) = delete;
    mbedtls_md_context_t* get() { return &m_context; }

private:
    mbedtls_md_context_t m_context;
};

}  // namespace

// Undelivered plaintext lies at plain[plain_used, plain_fill). Both start at 0, which read takes
// as a drained buffer and so loads the first block.
struct decryptor::state {
    cipher_context cipher;
    hmac_context hmac;

    bool header_read = false;
    std::uint32_t plain_length = 0;
    std::uint32_t cipher_length = 0;
    std::uint32_t padding = 0;  // C - P: decrypted, never delivered
    std::uint32_t block_length = 0;
    std::uint32_t cipher_read = 0;  // ciphertext taken from the source so far
    std::uint32_t block_number = 0;
    bool last_block = false;

    // The block as read (ciphertext and tag) and its plaintext.
    std::unique_ptr<std::uint8_t[]> block;
    std::unique_ptr<std::uint8_t[]> plain;
    std::uint32_t plain_fill = 0;
    std::uint32_t plain_used = 0;

    // Computes the tag over data followed by an optional suffix. The reset keeps the key set by
    // the constructor, so one context serves all tags. An HMAC-SHA256 result is 32 bytes, and the
    // tag array must have room for all of them.
    void tag_of(const std::uint8_t* data, std::uint32_t length, const std::uint8_t* suffix,
                std::uint32_t suffix_length, std::uint8_t (&tag)[encf::tag_size])
    {
        QORV_CHECK_MBEDTLS(mbedtls_md_hmac_reset(hmac.get()));
        QORV_CHECK_MBEDTLS(mbedtls_md_hmac_update(hmac.get(), data, length));
        if (suffix_length > 0)
            QORV_CHECK_MBEDTLS(mbedtls_md_hmac_update(hmac.get(), suffix, suffix_length));
        QORV_CHECK_MBEDTLS(mbedtls_md_hmac_finish(hmac.get(), tag));
    }
};

decryptor::decryptor(streamer* source, qorv_gsl::span<const unsigned char> key, enc_alg alg)
    : streamer(source)
{
    if (alg != enc_aes_cbc)
        QORV_THROW("Unsupported decryption algorithm (%d)", static_cast<int>(alg));
    m_state = std::make_unique<state>();
    // 32 key bytes give the 256 bits that the cipher expects.
    const auto bits = static_cast<int>(key.size() * kBitsPerByte);
    // The cipher refuses any key but a 256-bit one.
    QORV_CHECK_MBEDTLS(mbedtls_cipher_setup(
        m_state->cipher.get(), mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_256_CBC)));
    // The padding is removed by length in next_block, so the cipher must not look for padding
    // bytes of its own.
    QORV_CHECK_MBEDTLS(
        mbedtls_cipher_set_padding_mode(m_state->cipher.get(), MBEDTLS_PADDING_NONE));
    QORV_CHECK_MBEDTLS(
        mbedtls_cipher_setkey(m_state->cipher.get(), key.data(), bits, MBEDTLS_DECRYPT));
    QORV_CHECK_MBEDTLS(
        mbedtls_md_setup(m_state->hmac.get(), mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), kHmac));
    QORV_CHECK_MBEDTLS(mbedtls_md_hmac_starts(m_state->hmac.get(), key.data(), key.size()));
    QORV_LOG(log_detail, "Initialized decryptor with %u bit AES key (%s)",
             static_cast<unsigned>(bits),
             manifest::compute_hash(key).substr(0, kKeyNameLength).c_str());
}

decryptor::~decryptor() = default;

// Answers -1 until the header has been verified, which the decompressor takes as not known yet.
// The cast cannot overflow, since read_header refuses longer plain lengths.
std::int32_t decryptor::size()
{
    return m_state->header_read ? static_cast<std::int32_t>(m_state->plain_length) : -1;
}

// Only the magic and version are looked at before the tag is checked; the lengths and the
// initialization vector are used after it has matched. Broken headers throw, while false means
// that the buffers could not be allocated.
bool decryptor::read_header()
{
    state& s = *m_state;
    std::uint8_t bytes[encf::header_size];
    if (pull_fully(*m_source, bytes, sizeof bytes) < sizeof bytes)
        QORV_THROW("could not read header");
    const encf::header header = encf::header::decode(bytes);
    if (!header.has_magic())
        QORV_THROW("not an encrypted file");
    if (header.major != encf::major_version || header.minor != encf::minor_version)
        QORV_THROW("unhandled file format version: %u.%u", static_cast<unsigned>(header.major),
                   static_cast<unsigned>(header.minor));

    std::uint8_t stored[encf::tag_size];
    if (pull_fully(*m_source, stored, sizeof stored) < sizeof stored)
        QORV_THROW("could not read header HMAC");
    std::uint8_t computed[encf::tag_size];
    s.tag_of(bytes, sizeof bytes, nullptr, 0, computed);
    if (!same_tag(stored, computed))
        QORV_THROW("corrupt header");

    // size() answers the plain length as an int32, and the ciphertext must stay countable.
    if (header.plain_length > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        QORV_THROW("invalid plain length: %u bytes", static_cast<unsigned>(header.plain_length));
    s.plain_length = header.plain_length;
    s.cipher_length = static_cast<std::uint32_t>(encf::cipher_length(header.plain_length));
    // A plain length of 100 with a cipher length of 112 gives a padding of 12.
    s.padding = s.cipher_length - s.plain_length;
    QORV_LOG(log_detail, "Total of %u bytes of encrypted data, padding %u",
             static_cast<unsigned>(s.cipher_length), static_cast<unsigned>(s.padding));

    // A block of whole AES blocks keeps the last one, which is read rounded up to a whole AES
    // block, inside the block buffer.
    const std::uint32_t b = header.block_length;
    // One unsigned comparison tests both bounds: a length one below the minimum wraps to
    // 4294967295 and fails like one above the maximum. The buffer sizes below rely on this limit.
    if (b - encf::min_block_length > encf::max_block_length - encf::min_block_length ||
        b % encf::cipher_block != 0)
        QORV_THROW("invalid block size: %u bytes", static_cast<unsigned>(b));
    s.block_length = b;
    QORV_LOG(log_detail, "HMAC after every block of %u bytes", static_cast<unsigned>(b));

    // Set once for the whole stream; later blocks continue from the last ciphertext of the block
    // before.
    QORV_CHECK_MBEDTLS(mbedtls_cipher_set_iv(s.cipher.get(), header.iv.data(), header.iv.size()));
    QORV_LOG(log_detail, "Set initialization vector");
    hexdump(header.iv.data(), static_cast<unsigned>(header.iv.size()), "IV");
    s.header_read = true;

    s.block.reset(new (std::nothrow) std::uint8_t[b + encf::tag_size]);
    // The cipher's update call may need room for its input plus one AES block.
    s.plain.reset(new (std::nothrow) std::uint8_t[b + encf::cipher_block]);
    if (s.block == nullptr || s.plain == nullptr) {
        // Nothing is delivered, so the hash check of the component fails.
        QORV_LOG(log_detail, "Quit reading, header broken");
        return false;
    }
    return true;
}

// Loads the next block with its tag, verifies it and only then decrypts it. It must be called only
// when the plaintext buffer is drained and last_block is not set.
void decryptor::next_block()
{
    state& s = *m_state;
    const std::uint32_t unread = s.cipher_length - s.cipher_read;
    std::uint32_t amount = s.block_length + encf::tag_size;
    // If the block length were 1024 and the cipher length 2560, the blocks would hold 1024, 1024
    // and 512 bytes. Equality counts as last too, so a cipher length of 2048 ends with its second
    // full block and no empty one follows. The 64-bit sum cannot wrap.
    if (amount >= static_cast<std::uint64_t>(unread) + encf::tag_size) {
        // unread is a whole number of AES blocks: C is, and so is every block before.
        amount = unread + encf::tag_size;
        s.last_block = true;
        QORV_LOG(log_detail, "Last block detected");
    }
    // A pull may return less than asked, so the block is collected in pieces; 0 means the source
    // ended while ciphertext or tag bytes were still due.
    std::uint32_t done = 0;
    while (done < amount) {
        const std::uint32_t got = pull(*m_source, s.block.get() + done, amount - done);
        if (got == 0)
            QORV_THROW("Asked %u bytes of ciphertext, got nothing",
                       static_cast<unsigned>(amount - done));
        done += got;
    }

    const std::uint32_t length = amount - encf::tag_size;
    const std::uint8_t* stored = s.block.get() + length;
    // Raised before use, so the first block is number 1. The number is part of the tagged data,
    // and a block moved to another position therefore fails the check.
    ++s.block_number;
    const auto number = encf::block_number_bytes(s.block_number);
    std::uint8_t computed[encf::tag_size];
    s.tag_of(s.block.get(), length, number.data(), static_cast<std::uint32_t>(number.size()),
             computed);
    if (!same_tag(stored, computed)) {
        hexdump(stored, encf::tag_size, "stored tag");
        hexdump(computed, encf::tag_size, "computed tag");
        QORV_THROW("block %u: integrity check failed", static_cast<unsigned>(s.block_number));
    }

    // The fill level is worked out from what the cipher reports as written, not from the
    // ciphertext length.
    std::size_t produced = 0;
    QORV_CHECK_MBEDTLS(
        mbedtls_cipher_update(s.cipher.get(), s.block.get(), length, s.plain.get(), &produced));
    if (s.last_block) {
        QORV_LOG(log_detail, "Cipher finish");
        std::size_t tail = 0;
        QORV_CHECK_MBEDTLS(mbedtls_cipher_finish(s.cipher.get(), s.plain.get() + produced, &tail));
        produced += tail;
    }
    // Counts ciphertext without the tags, to match cipher_length.
    s.cipher_read += length;
    // Only the last block carries padding: 112 decrypted bytes with a padding of 12 leave 100 to
    // deliver. The comparison keeps the subtraction from wrapping.
    const std::size_t keep = s.last_block ? s.padding : 0;
    s.plain_fill = static_cast<std::uint32_t>(produced > keep ? produced - keep : 0);
    s.plain_used = 0;
}

// The block buffer has been decrypted by now and can be lent out for the check. m_eof is set last,
// so an exception from the check leaves it false.
void decryptor::finish()
{
    state& s = *m_state;
    expect_end(*m_source, s.block.get(), s.block_length + encf::tag_size, "the last block");
    m_eof = true;
}

// Hands out plaintext only from blocks whose tag matched, but does so before later blocks have
// been seen. Fewer than len bytes come back only at the end. A caller that stops exactly at the
// last byte has not yet triggered finish; one more call does that and returns 0.
std::uint32_t decryptor::read(std::uint8_t* buf, std::uint32_t len)
{
    if (m_eof || len == 0)
        return 0;
    if (m_source == nullptr)
        QORV_THROW("Decryptor must have source");
    state& s = *m_state;
    if (!s.header_read && !read_header()) {
        m_eof = true;
        return 0;
    }
    std::uint32_t delivered = 0;
    while (delivered < len) {
        if (s.plain_used == s.plain_fill) {
            if (s.last_block) {
                finish();
                break;
            }
            next_block();
            continue;
        }
        const std::uint32_t n = std::min(len - delivered, s.plain_fill - s.plain_used);
        std::memcpy(buf + delivered, s.plain.get() + s.plain_used, n);
        s.plain_used += n;
        delivered += n;
    }
    return delivered;
}

}  // namespace qorv::stream
