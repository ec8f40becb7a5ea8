// Opening the file of a secured item file, deriving its keys, and the thin file calls beneath.
#include <mbedtls/md.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cal/cal_file.h"
#include "pboot/build_settings.h"
#include "qorv/crypto.h"
#include "qorv/cryptodev.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/sec_file.h"
#include "qorv/system.h"
#include "qorv/wipe.h"
#include "sec_file_io.h"

namespace qorv::sec_file_util {
namespace {

namespace settings = pboot::settings;

constexpr unsigned kHardwareKeyIterations = 100;
constexpr const char* kBackupSuffix = ".backup";

void need_file(const sec_file_context* ctx)
{
    if (ctx->file == nullptr)
        QORV_THROW("Invalid file handle");
}

template <std::size_t N>
qorv_gsl::span<const unsigned char> text_bytes(const char (&text)[N])
{
    return {reinterpret_cast<const unsigned char*>(text), N - 1};
}

void hmac_sha256(qorv_gsl::span<const unsigned char> key, const unsigned char* data,
                 std::size_t length, secure_bytes& out)
{
    out.assign(crypto::key_size, 0);
    QORV_CHECK_MBEDTLS(mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), key.data(),
                                       key.size(), data, length, out.data()));
}

// PBKDF2 under the master secret of `prefix` followed by the base name.
void derive_hardware_key(qorv_gsl::span<const unsigned char> prefix, const std::string& base,
                         secure_bytes& out)
{
    secure_bytes label(prefix.begin(), prefix.end());
    label.insert(label.end(), base.begin(), base.end());
    out.assign(crypto::key_size, 0);
    derive_new_key(true, {label.data(), label.size()}, kHardwareKeyIterations, crypto::key_size,
                   out.data());
}

std::string base_name_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void init_mkeys(sec_file_context* ctx, const std::string& path)
{
    QORV_LOG(log_detail, "%s", "init_mkeys");
    const auto secret = text_bytes(settings::kSoftKeySecret);
    const auto label = text_bytes(settings::kSoftKeyLabel);
    hmac_sha256(secret, label.data(), label.size(), ctx->soft_enc_key);
    hmac_sha256(secret, ctx->soft_enc_key.data(), ctx->soft_enc_key.size(), ctx->soft_hmac_key);

    std::string base = base_name_of(path);
    ctx->base_name = base;
    const std::size_t suffix = std::strlen(kBackupSuffix);
    if (base.size() >= suffix && base.compare(base.size() - suffix, suffix, kBackupSuffix) == 0) {
        base.resize(base.size() - suffix);
        QORV_LOG(log_detail, "Use '%s' to derive decryption key", base.c_str());
    }

    if (cryptodev_instance() != nullptr && security_mode() != security_mode_software &&
        has_master_key()) {
        QORV_LOG(log_info, "Use HW keyderivation");
        QORV_LOG(log_info, "Using hard keys for '%s'", base.c_str());
        derive_hardware_key(text_bytes(settings::kHardwareKeyEncPrefix), base, ctx->hw_enc_key);
        derive_hardware_key(text_bytes(settings::kHardwareKeyMacPrefix), base, ctx->hw_hmac_key);
        ctx->hw_keys_available = true;
    } else {
        QORV_LOG(log_info, "No cryptochip available, using soft keys");
        ctx->hw_enc_key.assign(crypto::key_size, 0);
        ctx->hw_hmac_key.assign(crypto::key_size, 0);
        ctx->hw_keys_available = false;
    }
    QORV_LOG(log_detail, "Using keystore %s", base.c_str());
}

bool open(sec_file_context* ctx)
{
    const char* path = ctx->path.c_str();
    ctx->file = CalFopen(path, ctx->read_only ? "rb" : "rb+");
    if (ctx->file == nullptr) {
        if (ctx->read_only) {
            QORV_LOG(log_info, "'%s' does not exist in read only mode, set keystore null", path);
            return false;
        }
        QORV_LOG(log_info, "'%s' cannot be opened for reading, try to create", path);
        if (ctx->path.find('/') != std::string::npos)
            mkdir_for_path(path);
        ctx->file = CalFopen(path, "wb+");
        if (ctx->file == nullptr)
            QORV_THROW("open: could not open '%s' with mode: wb+", path);
    }
    const long length = size(ctx);
    if (length < 0) {
        close(ctx);
        QORV_THROW("open: fs_ftell error");
    }
    QORV_LOG(log_info, "opened %s in %s mode, size: %d", path,
             ctx->read_only ? "read only" : "read/write", static_cast<int>(length));
    seek(ctx, 0);
    ctx->bytes_written = 0;
    ctx->operations = 0;
    ctx->read_cursor = 0;
    return true;
}

long write_some(sec_file_context* ctx, const unsigned char* begin, const unsigned char* end)
{
    need_file(ctx);
    if (ctx->read_only) {
        QORV_LOG(log_info, "Switching '%s' to RW mode", ctx->base_name.c_str());
        const long position = CalFtell(ctx->file);
        CalFclose(ctx->file);
        ctx->file = CalFopen(ctx->path.c_str(), "rb+");
        if (ctx->file == nullptr)
            QORV_THROW("open: could not open '%s' with mode: rb+", ctx->path.c_str());
        if (CalFseek(ctx->file, position, SEEK_SET) != 0)
            lib::throw_system_error(errno != 0 ? errno : EIO, __FILE__, __LINE__);
        ctx->read_only = false;
    }
    const auto length = static_cast<std::size_t>(end - begin);
    const std::size_t written = length == 0 ? 0 : CalFwrite(begin, 1, length, ctx->file);
    ctx->bytes_written += static_cast<std::uint32_t>(written);
    ++ctx->operations;
    return static_cast<long>(written);
}

void write(sec_file_context* ctx, const unsigned char* begin, const unsigned char* end)
{
    if (write_some(ctx, begin, end) != end - begin)
        QORV_THROW("sec_file_util::write: fs_fwrite error");
}

void seek(sec_file_context* ctx, long offset)
{
    need_file(ctx);
    if (CalFseek(ctx->file, offset, SEEK_SET) != 0)
        lib::throw_system_error(errno != 0 ? errno : EIO, __FILE__, __LINE__);
}

long size(sec_file_context* ctx)
{
    need_file(ctx);
    CalFseek(ctx->file, 0, SEEK_END);
    return CalFtell(ctx->file);
}

long read(sec_file_context* ctx, unsigned char* begin, unsigned char* end)
{
    need_file(ctx);
    ++ctx->operations;
    const auto length = static_cast<std::size_t>(end - begin);
    return length == 0 ? 0 : static_cast<long>(CalFread(begin, 1, length, ctx->file));
}

void flush(sec_file_context* ctx)
{
    need_file(ctx);
    if (ctx->read_only) {
        QORV_LOG(log_detail, "No need to flush read-only keystore");
        return;
    }
    if (CalFflush(ctx->file) != 0)
        lib::throw_system_error(errno != 0 ? errno : EIO, __FILE__, __LINE__);
}

void close(sec_file_context* ctx)
{
    need_file(ctx);
    FCB* file = ctx->file;
    ctx->file = nullptr;
    CalFclose(file);
}

}  // namespace qorv::sec_file_util
