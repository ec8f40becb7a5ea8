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
#include "qorv/manifest.h"
#include "qorv/text.h"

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

// A byte whose eight bits sit at the consecutive positions p .. p + 7 adds the XOR of the
// positions of its set bits to the syndrome. With g = p & ~7 and r = p & 7, bit i lies at
// g + r + i in the group of g while r + i < 8 and at g + 8 + (r + i - 8) beyond it, so the sum is
// g (when the bits in the group are odd), g + 8 (when those beyond are odd) and the XOR of the low
// three bits (r + i) & 7. The table holds those three results for each r and byte value.
constexpr std::uint8_t kLowBitsMask = 0x07;
constexpr std::uint8_t kOddInGroup = 0x08;
constexpr std::uint8_t kOddBeyondGroup = 0x10;
constexpr unsigned kGroupBits = 8;

using byte_sum_table = std::array<std::array<std::uint8_t, 256>, kGroupBits>;

constexpr byte_sum_table make_byte_sums()
{
    byte_sum_table table{};
    for (unsigned r = 0; r < kGroupBits; ++r) {
        for (unsigned value = 0; value < 256; ++value) {
            unsigned low = 0;
            unsigned in_group = 0;
            unsigned beyond = 0;
            for (unsigned i = 0; i < 8; ++i) {
                if (((value >> i) & 1u) == 0)
                    continue;
                low ^= (r + i) & kLowBitsMask;
                if (r + i < kGroupBits)
                    in_group ^= 1u;
                else
                    beyond ^= 1u;
            }
            table[r][value] = static_cast<std::uint8_t>(low | (in_group ? kOddInGroup : 0) |
                                                        (beyond ? kOddBeyondGroup : 0));
        }
    }
    return table;
}

constexpr byte_sum_table kByteSums = make_byte_sums();

// All ones when flag is set, else zero.
constexpr unsigned mask_if(unsigned flag)
{
    return 0u - (flag != 0 ? 1u : 0u);
}

block_sums sum_block(const std::uint8_t* block)
{
    unsigned syndrome = 0;
    unsigned all_bytes = 0;
    unsigned position = kFirstDataPosition;  // of bit 0 of the byte at hand
    unsigned reserved = 4;                   // the next power of two, a syndrome bit's position
    unsigned byte = 0;
    while (byte < block_size) {
        // The bytes that lie wholly below the next reserved position share one offset r.
        const unsigned whole = position + 7 < reserved ? (reserved - position) / 8 : 0;
        const unsigned run_end = std::min(block_size, byte + whole);
        if (run_end > byte) {
            const std::array<std::uint8_t, 256>& sums_of = kByteSums[position & kLowBitsMask];
            unsigned group = position & ~static_cast<unsigned>(kLowBitsMask);
            for (; byte < run_end; ++byte, group += kGroupBits) {
                const unsigned value = block[byte];
                const unsigned sums = sums_of[value];
                all_bytes ^= value;
                syndrome ^= (sums & kLowBitsMask) ^ (mask_if(sums & kOddInGroup) & group) ^
                            (mask_if(sums & kOddBeyondGroup) & (group + kGroupBits));
            }
            position = group | (position & kLowBitsMask);
        } else {
            // A byte that straddles a reserved position, bit by bit.
            const unsigned value = block[byte++];
            all_bytes ^= value;
            for (unsigned bit = 0; bit < 8; ++bit) {
                if ((value >> bit) & 1u)
                    syndrome ^= position;
                if (++position == reserved) {
                    ++position;
                    reserved <<= 1;
                }
            }
            continue;
        }
        if (position == reserved) {
            ++position;
            reserved <<= 1;
        }
    }
    block_sums sums;
    sums.syndrome = static_cast<HammingCode>(syndrome);
    sums.data_parity = static_cast<unsigned>(std::popcount(all_bytes)) & 1u;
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

// The hash text of a raw SHA-256 digest.
std::string hash_text_of(const std::uint8_t* digest)
{
    return fingerprint::from_raw(qorv_gsl::span<const unsigned char>(digest, fingerprint::size))
        .as_base64(true);
}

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

namespace {

// The repair file's bytes as try_to_fix uses them: the header checked, the stored name found
// inside the file, and the code words that follow it.
struct repair_data {
    std::vector<std::uint8_t> bytes;
    std::size_t words_at = 0;  // offset of the first code word, just after the name's zero byte
    std::string name;

    unsigned word_count() const
    {
        return static_cast<unsigned>((bytes.size() - words_at) / kCodeWordBytes);
    }
    HammingCode word(unsigned index) const
    {
        const std::size_t at = words_at + std::size_t{index} * kCodeWordBytes;
        return static_cast<HammingCode>(bytes[at] | (bytes[at + 1] << 8));
    }
    std::string hash_text() const { return hash_text_of(bytes.data() + kMagicSize); }
};

// The smallest repair file: the header, a name of one character and its zero byte.
constexpr std::size_t kShortestRepairFile = repair_header_size + 2;
constexpr unsigned kShownHeadBytes = 4;

repair_data read_repair_file(const std::string& vecc_path)
{
    repair_data data;
    data.bytes = readfile(vecc_path.c_str());
    const std::vector<std::uint8_t>& bytes = data.bytes;
    const auto name_begin =
        bytes.begin() + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(bytes.size()),
                                                 static_cast<std::ptrdiff_t>(repair_header_size));
    const auto name_end = std::find(name_begin, bytes.end(), 0);
    if (bytes.size() < kShortestRepairFile ||
        std::memcmp(bytes.data(), repair_magic, kMagicSize) != 0 || name_end == bytes.end()) {
        const unsigned shown =
            std::min<unsigned>(kShownHeadBytes, static_cast<unsigned>(bytes.size()));
        QORV_THROW("Invalid VECC file '%s' (%s)", vecc_path.c_str(),
                   bin2hex(bytes.data(), shown).c_str());
    }
    data.name.assign(name_begin, name_end);
    data.words_at = static_cast<std::size_t>(name_end - bytes.begin()) + 1;
    return data;
}

unsigned blocks_for(std::uint64_t bytes)
{
    return static_cast<unsigned>((bytes + block_size - 1) / block_size);
}

// What a repair pass changed.
struct repair_outcome {
    bool data_fixed = false;
    bool code_fixed = false;
    bool complete = false;  // no block held an uncorrectable error
    fingerprint digest;     // of the file as it is now, when complete
};

// Checks every block of the open data file against its code word, corrects single errors in the
// file and in the in-memory repair data, and fingerprints the file's bytes as they are now.
repair_outcome repair_blocks(cal_file& file, repair_data& repair, std::string& message)
{
    repair_outcome outcome;
    fingerprint_builder hash;
    hash.start();
    std::array<std::uint8_t, block_size> block{};
    const unsigned words = repair.word_count();
    for (unsigned index = 0; index < words; ++index) {
        const std::size_t got = CalFread(block.data(), 1, block.size(), file.get());
        std::fill(block.begin() + static_cast<std::ptrdiff_t>(got), block.end(), 0);
        unsigned bit = 0;
        int found = check(block.data(), block_size, repair.word(index), &bit);
        // A data bit in the zero padding is no byte of the file: more flips than one.
        if (found == check_data_error && bit / 8 >= got)
            found = check_uncorrectable;
        switch (found) {
        case check_data_error: {
            const std::vector<unsigned char> fixed =
                invert_bit(qorv_gsl::span<const unsigned char>(block.data(), got), bit);
            if (CalFseek(file.get(), static_cast<long>(std::uint64_t{index} * block_size),
                         kFsSeekSet) != 0)
                QORV_THROW("Seek returned error");
            const std::size_t written = CalFwrite(fixed.data(), 1, got, file.get());
            if (written != got) {
                file.close();
                QORV_THROW(
                    "Write of block %u failed, only %u bytes could be written in stead of %u",
                    index, static_cast<unsigned>(written), static_cast<unsigned>(got));
            }
            std::copy(fixed.begin(), fixed.end(), block.begin());
            message += fmt("Data error at %u, fixed\n", index * block_bits + bit);
            outcome.data_fixed = true;
            break;
        }
        case check_code_word_error: {
            const std::size_t word_at = repair.words_at + std::size_t{index} * kCodeWordBytes;
            const unsigned file_bit = static_cast<unsigned>(word_at * 8 + bit);
            repair.bytes = invert_bit(repair.bytes, file_bit);
            message += fmt("Parity error at %u, fixed\n", file_bit);
            outcome.code_fixed = true;
            break;
        }
        case check_uncorrectable:
            message += fmt("Unrecoverable error at block %u, cannot fix\n", index);
            hash.finish();
            return outcome;
        default:
            break;
        }
        hash.update(block.data(), block.data() + got);
        if (got < block.size())
            break;
    }
    outcome.complete = true;
    outcome.digest = hash.finish();
    return outcome;
}

}  // namespace

bool try_to_fix(const char* path, const char* name, const manifest& image, std::string message)
{
    const std::string data_path = path;
    const std::string vecc_path = data_path + repair_suffix;
    const manifest::component* component = image.find_component(name);
    const manifest::component* listed_repair =
        image.find_component((std::string(name) + repair_suffix).c_str());
    if (component == nullptr) {
        message += fmt("No component '%s' in the manifest, cannot fix\n", name);
        QORV_LOG(log_warning, "%s", message.c_str());
        return false;
    }
    repair_data repair = read_repair_file(vecc_path);

    const std::string stored_hash = repair.hash_text();
    QORV_LOG(log_detail, "ECC data of '%s' with hash '%s'", repair.name.c_str(),
             stored_hash.c_str());
    if (stored_hash != component->ehash) {
        message = "ECC data source hash does not match security manifest, the ECC file is stale\n";
        QORV_LOG(log_detail, "Security manifest hash     '%s'", component->ehash.c_str());
        QORV_LOG(log_warning, "%s", message.c_str());
        return false;
    }

    cal_file file(path, "rb+");
    if (!file)
        QORV_THROW("Could not open '%s'", path);
    const unsigned expected =
        blocks_for(static_cast<std::uint64_t>(std::max<std::int64_t>(component->csize, 0)));
    if (repair.word_count() != expected)
        QORV_THROW("Excpected %u error correcting codewords but got only %u", expected,
                   repair.word_count());

    QORV_LOG(log_detail, "Starting to fix");
    const repair_outcome outcome = repair_blocks(file, repair, message);
    file.close();
    if (!outcome.complete) {
        // The blocks before the bad one may have been corrected: keep them.
        if (outcome.data_fixed)
            CalSyncVolume(kFlashVolume);
        QORV_LOG(log_warning, "%s", message.c_str());
        return false;
    }

    QORV_LOG(log_detail, "File closed, checking hashes");
    bool fixed = false;
    const std::string computed = outcome.digest.as_base64(true);
    if (computed != component->ehash) {
        message += fmt("Fixing Failed, %s, but hashes don't match\n  computed: %s\n  "
                       "signed:   %s\n",
                       outcome.data_fixed ? "corrections were made" : "ECC detected no errors",
                       computed.c_str(), component->ehash.c_str());
    } else if (outcome.data_fixed) {
        message += "Fixed successfully, file matches security manifest now\n";
        fixed = true;
    } else {
        message += "There was nothing to fix, return failure\n";
    }

    if (listed_repair != nullptr) {
        const std::string repair_hash = fingerprint(qorv_gsl::span<const unsigned char>(
                                                        repair.bytes.data(), repair.bytes.size()))
                                            .as_base64(true);
        if (repair_hash == listed_repair->ehash) {
            if (outcome.code_fixed) {
                writefile(vecc_path.c_str(), repair.bytes);
                message += "A bit error was successfully corrected in the ECC data\n";
            } else {
                message += "ECC used to fix data matches integrity check\n";
            }
        }
    } else if (outcome.code_fixed) {
        writefile(vecc_path.c_str(), repair.bytes);
        message += "A bit error corrected in the ECC data, but cannot be verified\n";
    } else if (outcome.data_fixed) {
        message += "A data error corrected by unauthenticated ECC data\n";
    }
    if (outcome.data_fixed || outcome.code_fixed)
        CalSyncVolume(kFlashVolume);

    QORV_LOG(fixed ? log_info : log_warning, "%s", message.c_str());
    return fixed;
}

}  // namespace qorv::hamming
