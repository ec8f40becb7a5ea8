// The component pipeline as the flash boot builds it: the hasher over the stored bytes, an ENCF
// decryptor and an LZMA decompressor as the component is encoded, into a loader that writes to a
// bounded range of card memory. No input may write outside the range, or hang the chain.
//
// Input: one flags byte (bit 0 encrypted, bit 1 compressed), the component's plain size as a
// 32-bit little-endian word (taken modulo kMaxPlain + 1), then the stored file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "card.h"
#include "stream_fixtures.h"
#include "stream_support.h"

namespace {

constexpr std::uint32_t kMaxPlain = 64 * 1024;
constexpr std::size_t kHeaderBytes = 5;
// LZMA-alone: 5 property bytes, then the unpacked size as a 64-bit little-endian word.
constexpr std::size_t kLzmaSizeOffset = 5;
constexpr std::size_t kLzmaHeaderBytes = 13;
constexpr std::uint64_t kLzmaUnknownSize = ~std::uint64_t{0};
constexpr std::uint8_t kEncrypted = 1;
constexpr std::uint8_t kCompressed = 2;
// A file system or a socket hands a file over in pieces; an odd size crosses every boundary.
constexpr std::uint32_t kPiece = 997;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool powered = (fuzz_card::mountFlash0(), true);
    static_cast<void>(powered);
    if (size < kHeaderBytes)
        return 0;
    const bool encrypted = (data[0] & kEncrypted) != 0;
    const bool compressed = (data[0] & kCompressed) != 0;
    const std::uint32_t plain =
        (static_cast<std::uint32_t>(data[1]) | static_cast<std::uint32_t>(data[2]) << 8 |
         static_cast<std::uint32_t>(data[3]) << 16 | static_cast<std::uint32_t>(data[4]) << 24) %
        (kMaxPlain + 1);
    std::vector<std::uint8_t> file(data + kHeaderBytes, data + size);
    // The stream's own size claim sizes the decoder's dictionary. A claim beyond the range is
    // refused all the same, but the host's sanitizer makes a dictionary of gigabytes cost a
    // second: such a claim is brought down to the component's size, as the packer writes it.
    if (!encrypted && compressed && file.size() >= kLzmaHeaderBytes) {
        std::uint64_t claim = 0;
        for (unsigned i = 0; i < 8; ++i)
            claim |= std::uint64_t{file[kLzmaSizeOffset + i]} << (8 * i);
        if (claim > kMaxPlain && claim != kLzmaUnknownSize)
            for (unsigned i = 0; i < 8; ++i)
                file[kLzmaSizeOffset + i] =
                    static_cast<std::uint8_t>(std::uint64_t{plain} >> (8 * i));
    }

    const stream_test::LoadArea area(plain);
    stream_test::memory_source source(file, kPiece, !encrypted);
    stream_test::component_chain chain(source, fixture::key, encrypted, compressed);
    try {
        chain.stage.load(stream_test::LoadArea::kAddress, plain);
        chain.hash.verify(fixture::small_plain_hash);
    } catch (const qorv::error&) {}
    // A load writes its own range and nothing beyond; refused or not, the guards stay.
    if (!area.untouchedBeyond(plain))
        std::abort();
    return 0;
}
