// The repair file beside a component on flash0: a genuine one, made by the product for a data
// file, is damaged as the input says and then used to repair that file, which carries a flipped
// bit of the input's choosing. Every refusal is a thrown error or false, never a stray access.
//
// Input: the data bit to flip (16-bit little-endian, taken modulo the file's bits), a length
// byte (0 keeps the repair file's length, n cuts it to n - 1 bytes), then bytes XORed over the
// repair file from its start; those beyond its end are appended.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cal/cal_file.h"
#include "card.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/fingerprint.h"
#include "qorv/hamming.h"
#include "qorv/manifest.h"

namespace {

constexpr const char* kDataPath = "/flash0/fuzz/data.bin";
constexpr const char* kName = "data.bin";
// A whole block and part of a second: every write to flash0 costs the sanitized build dearly.
constexpr std::size_t kDataBytes = qorv::hamming::block_size + 300;
constexpr std::size_t kHeaderBytes = 3;

// The library's log looks on flash0 already while the manifest is built.
struct Mounted {
    Mounted() { fuzz_card::mountFlash0(); }
};

struct Component : Mounted {
    Component()
    {
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 5));
        hash = qorv::fingerprint(qorv_gsl::span<const unsigned char>(data.data(), data.size()))
                   .as_base64(true);
        qorv::mkdir_for_path(kDataPath);
        qorv::writefile(kDataPath, data);
        if (!qorv::hamming::generate_for_file(kDataPath, kDataBytes, hash))
            std::abort();
        genuine = qorv::readfile((std::string(kDataPath) + qorv::hamming::repair_suffix).c_str());
        const std::string text = "{\"version\": \"1\", \"components\": [{\"name\": \"" +
                                 std::string(kName) +
                                 "\", \"type\": \"data\", \"size\": " + std::to_string(kDataBytes) +
                                 ", \"csize\": " + std::to_string(kDataBytes) +
                                 ", \"compression\": \"none\", \"phash\": \"" + hash +
                                 "\", \"ehash\": \"" + hash + "\"}]}";
        image.parse_manifest(text);
    }
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kDataBytes);
    std::string hash;
    std::vector<std::uint8_t> genuine;
    qorv::manifest image;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    static Component& c = *new Component;
    if (size < kHeaderBytes)
        return 0;
    const unsigned bit = (input[0] | input[1] << 8) % (kDataBytes * 8);
    std::vector<std::uint8_t> repair = c.genuine;
    for (std::size_t i = kHeaderBytes; i < size; ++i) {
        const std::size_t at = i - kHeaderBytes;
        if (at < repair.size())
            repair[at] ^= input[i];
        else
            repair.push_back(input[i]);
    }
    if (input[2] != 0)
        repair.resize(std::min<std::size_t>(repair.size(), input[2] - 1u));

    std::vector<std::uint8_t> damaged = c.data;
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    // The file is written only when it differs: a repair pass leaves most inputs' files alone.
    if (qorv::readfile(kDataPath) != damaged)
        qorv::writefile(kDataPath, damaged);
    const std::string vecc = std::string(kDataPath) + qorv::hamming::repair_suffix;
    qorv::writefile(vecc.c_str(), repair);
    try {
        qorv::hamming::file_is_stale(vecc, c.hash);
        qorv::hamming::try_to_fix(kDataPath, kName, c.image, "fuzz: ");
    } catch (const qorv::error&) {}
    return 0;
}
