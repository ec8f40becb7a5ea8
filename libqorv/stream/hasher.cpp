/*
 * Passes bytes through unchanged while feeding them to SHA-256. read() hashes each piece it pulls
 * and closes the digest once the source gives nothing or reports its end. verify() first drains
 * what the chain left unread, then compares Base64 text. m_finished ties these together: the
 * digest is finalized once, and input arriving afterwards throws.
 */
#include <cstring>

#include <mbedtls/base64.h>
#include <mbedtls/sha256.h>

#include "pull.h"
#include "qorv/error.h"
#include "qorv/stream.h"

namespace qorv::stream {
namespace {

constexpr const char* kQualifier = "SHA256-";
constexpr std::size_t kQualifierLength = 7;
// Where the "-" of a qualified reference stands: after the digest's six-letter name.
constexpr std::ptrdiff_t kQualifierDash = 6;
// 32 bytes in Base64 and the terminating zero.
constexpr std::size_t kBase64Bytes = 45;
// The piece in which what the chain left is read through the digest; it lives on the stack.
constexpr std::uint32_t kDrainPiece = 512;
constexpr int kSha256 = 0;  // mbedtls_sha256_starts: 0 for SHA-256, 1 for SHA-224

}  // namespace

struct hasher::digest_context {
    mbedtls_sha256_context sha;

    digest_context()
    {
        mbedtls_sha256_init(&sha);
        QORV_CHECK_MBEDTLS(mbedtls_sha256_starts(&sha, kSha256));
    }
    ~digest_context() { mbedtls_sha256_free(&sha); }
    digest_context(const digest_context&) = delete;
    digest_context& operator=(const digest_context&) = delete;
};

hasher::hasher(streamer* source, int type)
    : streamer(source)
{
    if (type != sha256)
        QORV_THROW("Unsupported hash type '%d'", type);
    m_context = std::make_unique<digest_context>();
}

hasher::~hasher() = default;

std::uint32_t hasher::read(std::uint8_t* buf, std::uint32_t len)
{
    if (m_eof || len == 0)
        return 0;
    const std::uint32_t got = m_source != nullptr ? pull(*m_source, buf, len) : 0;
    if (got > 0) {
        // A digest once finished is what the chain is checked against: bytes after it would
        // pass unhashed.
        if (m_finished)
            QORV_THROW("Hashed stream went on after its end");
        QORV_CHECK_MBEDTLS(mbedtls_sha256_update(&m_context->sha, buf, got));
        m_count += got;
    }
    if (got == 0)
        m_eof = true;
    // The source may report its end together with its last bytes, which closes the digest without
    // a further read; m_eof stays clear until a read gives nothing. With a null source got is 0,
    // so m_source is not dereferenced here.
    if (got == 0 || m_source->eof())
        finish();
    return got;
}

void hasher::finish()
{
    if (m_finished)
        return;
    QORV_CHECK_MBEDTLS(mbedtls_sha256_finish(&m_context->sha, m_digest));
    // Set before the log line, because as_base64() there calls finish() again; with the flag still
    // clear that call would finalize the context a second time and recurse.
    m_finished = true;
    QORV_LOG(log_detail, "Computed hash of %10lu bytes '%s'", static_cast<unsigned long>(m_count),
             as_base64(false).c_str());
}

void hasher::drain()
{
    std::uint8_t piece[kDrainPiece];
    while (read(piece, sizeof piece) > 0) {}
    finish();
}

// Closes the digest over what has been hashed so far, without draining. Called in mid-stream it
// gives the hash of that prefix, and the next bytes read will throw.
std::string hasher::as_base64(bool qualified)
{
    finish();
    unsigned char text[kBase64Bytes] = {};
    std::size_t length = 0;
    QORV_CHECK_MBEDTLS(
        mbedtls_base64_encode(text, sizeof text, &length, m_digest, sizeof m_digest));
    std::string base64(reinterpret_cast<const char*>(text), length);
    if (!qualified)
        return base64;
    QORV_LOG(log_detail, "Requested qualifed hash string");
    return kQualifier + base64;
}

bool hasher::verify(const char* reference)
{
    if (!m_finished) {
        QORV_LOG(log_detail, "Hash not finished yet");
        drain();
    }
    if (reference == nullptr) {
        QORV_LOG(log_warning, "Comparing to a NULL string?");
        return false;
    }
    const char* bare = reference;
    const char* dash = std::strchr(reference, '-');
    // Only a first dash at index 6 marks a qualifier: "SHA256-" is stripped, "SHA512-" throws.
    // Standard Base64 has no dash, so a bare digest is compared whole.
    if (dash != nullptr && dash - reference == kQualifierDash) {
        if (std::strncmp(reference, kQualifier, kQualifierLength) != 0)
            QORV_THROW("Unsupported qualified hash '%s'", reference);
        bare = reference + kQualifierLength;
    }
    const bool same = as_base64(false) == bare;
    QORV_LOG(log_detail, "Comparing to reference hash       '%s'  %s", reference,
             same ? "ok" : "NOT SAME");
    return same;
}

}  // namespace qorv::stream
