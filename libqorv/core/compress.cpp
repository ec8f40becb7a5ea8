#include "qorv/compress.h"

#include <cstdlib>
#include <memory>

#include <lzma/LzmaDec.h>

#include "qorv/error.h"

namespace qorv::compress {
namespace {

constexpr std::size_t kHeaderBytes = LZMA_PROPS_SIZE + sizeof(std::uint64_t);
constexpr unsigned kSizeBits = 32;
constexpr int kInvalidInput = -3;
constexpr int kDecoderFailed = -2;
constexpr int kSizeRefused = -1;

void* heap_alloc(void*, std::size_t size)
{
    return std::malloc(size);
}

void heap_free(void*, void* address)
{
    std::free(address);
}

ISzAlloc g_heap{heap_alloc, heap_free};

std::uint64_t unpacked_size(qorv_gsl::span<const unsigned char> in)
{
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < sizeof size; ++i)
        size |= static_cast<std::uint64_t>(in[LZMA_PROPS_SIZE + i]) << (8 * i);
    return size;
}

bool usable_input(qorv_gsl::span<const unsigned char> in)
{
    if (in.data() != nullptr && in.size() > kHeaderBytes)
        return true;
    QORV_LOG(log_warning, "Invalid input, nothing to decompress, len = %u",
             static_cast<unsigned>(in.size()));
    return false;
}

// 0 and the number of bytes produced, or a negative code.
int decode(qorv_gsl::span<const unsigned char> in, qorv_gsl::span<unsigned char> out,
           unsigned& produced)
{
    produced = 0;
    if (!usable_input(in))
        return kInvalidInput;
    const std::uint64_t size = unpacked_size(in);
    if ((size >> kSizeBits) != 0 || out.size() < size)
        return kSizeRefused;
    SizeT out_len = static_cast<SizeT>(size);
    SizeT in_len = in.size() - kHeaderBytes;
    ELzmaStatus status{};
    const SRes result = LzmaDecode(out.data(), &out_len, in.data() + kHeaderBytes, &in_len,
                                   in.data(), LZMA_PROPS_SIZE, LZMA_FINISH_END, &status, &g_heap);
    if (result != SZ_OK) {
        QORV_LOG(log_warning, "LzmaDecode failed with code %d", result);
        return kDecoderFailed;
    }
    produced = static_cast<unsigned>(out_len);
    return 0;
}

}  // namespace

std::vector<std::uint8_t> decompress(qorv_gsl::span<const unsigned char> in)
{
    std::vector<std::uint8_t> out;
    // A size the decoder would refuse is not allocated first.
    if (in.data() != nullptr && in.size() > kHeaderBytes && (unpacked_size(in) >> kSizeBits) == 0) {
        const auto size = static_cast<std::uint32_t>(unpacked_size(in));
        QORV_LOG(log_detail, "decompress to %u bytes", static_cast<unsigned>(size));
        out.resize(size);
    }
    unsigned produced = 0;
    const int code = decode(in, out, produced);
    if (code != 0)
        QORV_THROW("decompression error, code: %d", code);
    out.resize(produced);
    return out;
}

unsigned decompress_into(qorv_gsl::span<const unsigned char> in, qorv_gsl::span<unsigned char> out)
{
    unsigned produced = 0;
    const int code = decode(in, out, produced);
    if (code != 0)
        QORV_THROW("decompression error, code: %d", code);
    return produced;
}

}  // namespace qorv::compress
