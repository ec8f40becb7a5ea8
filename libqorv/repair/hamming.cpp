#include "qorv/hamming.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "cal/cal_file.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/fingerprint.h"
#include "qorv/log.h"

namespace qorv::hamming {
namespace {

constexpr const char* kFlashVolume = "/flash0";
// Room kept free beyond what a write needs: one flash sector.
constexpr std::uint64_t kFreeMargin = 4096;
// Space a new repair file takes beyond its name: magic, hash, the name's zero byte and slack.
constexpr unsigned kNewFileOverhead = 40;
constexpr unsigned kMagicSize = sizeof repair_magic;
constexpr unsigned kCodeWordBytes = 2;
// A code word per 4094 bytes is two bytes per 2047: the estimate uses 2048.
constexpr unsigned kDataBytesPerCodeByte = 2048;
constexpr unsigned kFirstDataPosition = 3;

constexpr bool is_power_of_two(unsigned value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

void require_block_size(unsigned size)
{
    if (size != block_size)
        QORV_THROW("Input size %u is not %u", size, block_size);
}

// The syndrome of the block and the parity of its data bits, in one pass over the code positions.
struct block_sums {
    HammingCode syndrome = 0;
    unsigned data_parity = 0;
};

block_sums sum_block(const std::uint8_t* block)
{
    block_sums sums;
    unsigned position = kFirstDataPosition;
    for (unsigned byte = 0; byte < block_size; ++byte) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((block[byte] >> bit) & 1u) {
                sums.syndrome ^= static_cast<HammingCode>(position);
                sums.data_parity ^= 1u;
            }
            ++position;
            if (is_power_of_two(position))
                ++position;
        }
    }
    return sums;
}

unsigned overall_parity(const block_sums& sums, HammingCode code)
{
    return (static_cast<unsigned>(std::popcount(static_cast<unsigned>(code & syndrome_mask))) &
            1u) ^
           sums.data_parity;
}

// The data bit that sits at a code position that is not a power of two.
unsigned data_index_of(unsigned position)
{
    const unsigned powers_below = static_cast<unsigned>(std::bit_width(position));
    return position - powers_below - 1;
}

// Closes a Cal file on every path out of a scope.
class cal_file {
public:
    cal_file(const char* path, const char* mode)
        : m_file(CalFopen(path, mode))
    {}
    ~cal_file()
    {
        if (m_file != nullptr)
            CalFclose(m_file);
    }
    cal_file(const cal_file&) = delete;
    cal_file& operator=(const cal_file&) = delete;

    FCB* get() const { return m_file; }
    explicit operator bool() const { return m_file != nullptr; }
    void close()
    {
        CalFclose(m_file);
        m_file = nullptr;
    }

private:
    FCB* m_file;
};

std::string file_name_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

HammingCode encode(const std::uint8_t* block, unsigned size)
{
    require_block_size(size);
    const block_sums sums = sum_block(block);
    return static_cast<HammingCode>(sums.syndrome |
                                    (overall_parity(sums, sums.syndrome) << parity_bit));
}

unsigned calculateParityBit(const std::uint8_t* block, unsigned size, const HammingCode& code)
{
    require_block_size(size);
    return overall_parity(sum_block(block), code);
}

int check(const std::uint8_t* block, unsigned size, HammingCode stored, unsigned* index)
{
    require_block_size(size);
    const block_sums sums = sum_block(block);
    const unsigned difference = (sums.syndrome ^ stored) & syndrome_mask;
    const bool parity_holds = overall_parity(sums, stored) == ((stored >> parity_bit) & 1u);
    if (parity_holds)
        return difference == 0 ? check_no_error : check_uncorrectable;
    // An odd number of flips: a single one, in the parity bit, a syndrome bit or the data.
    if (difference == 0) {
        *index = parity_bit;
        return check_code_word_error;
    }
    if (is_power_of_two(difference)) {
        *index = static_cast<unsigned>(std::countr_zero(difference));
        return check_code_word_error;
    }
    *index = data_index_of(difference);
    return check_data_error;
}

std::vector<unsigned char> invert_bit(qorv_gsl::span<const unsigned char> data, unsigned bit)
{
    const unsigned offset = bit / 8;
    if (offset >= data.size())
        throw std::out_of_range("bit beyond the data");
    std::vector<unsigned char> copy(data.begin(), data.end());
    QORV_LOG(log_detail, "Invert bit #%u at offset %u", bit, offset);
    QORV_LOG(log_detail, "Byte before change %hx", static_cast<unsigned short>(copy[offset]));
    copy[offset] = static_cast<unsigned char>(copy[offset] ^ (1u << (bit % 8)));
    QORV_LOG(log_detail, "Byte after change %hx", static_cast<unsigned short>(copy[offset]));
    return copy;
}

bool fits_on_flash(std::uint64_t bytes)
{
    CalVolumeInfo info{};
    if (CalGetVolumeInfo(kFlashVolume, &info) != 0) {
        QORV_LOG(log_warning, "Cannot check free space, assume there is enough");
        return true;
    }
    QORV_LOG(log_detail, "Free space %lu", static_cast<unsigned long>(info.freeBytes));
    if (bytes + kFreeMargin < info.freeBytes) {
        QORV_LOG(log_detail, "%lu fits easily", static_cast<unsigned long>(bytes));
        return true;
    }
    return false;
}

bool generate_for_file(const std::string& path, unsigned csize, const std::string& ehash)
{
    std::vector<std::uint8_t> contents(repair_magic, repair_magic + kMagicSize);
    contents.resize(repair_header_size, 0);
    const std::string vecc_path = path + repair_suffix;

    if (file_exists(vecc_path)) {
        if (!fits_on_flash(0)) {
            QORV_LOG(log_warning, "Flash is nearly full, do not write");
            return false;
        }
    } else if (!fits_on_flash(static_cast<std::uint64_t>(kMagicSize) + path.size() +
                              csize / kDataBytesPerCodeByte + kNewFileOverhead)) {
        QORV_LOG(log_warning, "Cannot generate ECC data, no space on disk");
        return false;
    }

    const std::string name = file_name_of(path);
    contents.insert(contents.end(), name.begin(), name.end());
    contents.push_back(0);

    cal_file file(path.c_str(), "rb");
    if (!file) {
        QORV_LOG(log_warning, "Could not open '%s'", path.c_str());
        return false;
    }
    fingerprint_builder hash;
    hash.start();
    std::array<std::uint8_t, block_size> block{};
    unsigned total = 0;
    for (;;) {
        const std::size_t got = CalFread(block.data(), 1, block.size(), file.get());
        if (got == 0)
            break;
        std::fill(block.begin() + static_cast<std::ptrdiff_t>(got), block.end(), 0);
        const HammingCode code = encode(block.data(), block_size);
        contents.push_back(static_cast<std::uint8_t>(code & 0xff));
        contents.push_back(static_cast<std::uint8_t>(code >> 8));
        hash.update(block.data(), block.data() + got);
        total += static_cast<unsigned>(got);
        if (got < block.size())
            break;
    }
    file.close();
    const fingerprint digest = hash.finish();
    std::memcpy(contents.data() + kMagicSize, digest.bytes().data(), fingerprint::size);

    const std::string computed = digest.as_base64(true);
    if (total != csize || computed != ehash) {
        QORV_LOG(log_warning,
                 "Failed to generate ECC for '%s', read data size %u doesn't match expected "
                 "%u\nor chash %s != shash %s",
                 path.c_str(), total, csize, computed.c_str(), ehash.c_str());
        return false;
    }
    writefile(vecc_path.c_str(), contents);
    QORV_LOG(log_info, "Generated  ECC for '%s' into '%s'", path.c_str(), vecc_path.c_str());
    return true;
}

bool file_is_stale(const std::string& vecc_path, const std::string& ehash)
{
    cal_file file(vecc_path.c_str(), "rb");
    if (!file) {
        QORV_LOG(log_info, "ECC file '%s' cannot be opened", vecc_path.c_str());
        return true;
    }
    std::array<std::uint8_t, repair_header_size> header{};
    const std::size_t got = CalFread(header.data(), 1, header.size(), file.get());
    if (got < header.size() || std::memcmp(header.data(), repair_magic, kMagicSize) != 0) {
        QORV_LOG(log_info, "ECC file '%s' is not a vecc file", vecc_path.c_str());
        return true;
    }
    const fingerprint stored = fingerprint::from_raw(
        qorv_gsl::span<const unsigned char>(header.data() + kMagicSize, fingerprint::size));
    if (stored.as_base64(true) != ehash) {
        QORV_LOG(log_info, "ECC file '%s' is stale", vecc_path.c_str());
        return true;
    }
    return false;
}

}  // namespace qorv::hamming
