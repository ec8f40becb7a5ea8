/*
 * Ties the simulated card's chips to the files of a card directory. For the EEPROM and the flash
 * chips, the file is created if missing, its bytes are loaded into the model, and a callback then
 * writes each store back at its offset. The crypto chip differs: its file is a whole encoded
 * state, checked against the configured kind and rewritten in full on each store. Connecting stops
 * at the first part that fails, with a message in `error`. The configuration also settles the PHY,
 * the JTAG setting and the level of the netboot pin.
 */
#include "card_files.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

namespace sim {
namespace {

constexpr const char* kEepromFile = "eeprom.bin";
constexpr const char* kNorFiles[] = {"nor0.bin", "nor1.bin"};
constexpr const char* kNoFlash = "none";
constexpr const char* kAteccFile = "atecc.bin";
constexpr const char* kNoCryptoChip = "none";
// The netboot pads, when shorted, pull MIO 46 to ground; open, the pin reads its pull-up.
constexpr std::uint32_t kNetbootPadsPin = 46;

// One model's file, open for the whole run.
using StoreFile = std::shared_ptr<std::fstream>;

// Reads at most `size` bytes. A shorter file gives a shorter image and still succeeds, and an
// empty one gives an empty image; false means that the file could not be opened or fully read.
bool readImage(const std::filesystem::path& path, std::uint64_t size,
               std::vector<std::uint8_t>& image)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // A longer file belongs to a bigger part; only what this one holds is its content.
    in.seekg(0, std::ios::end);
    const std::uint64_t length =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(in.tellg()), size);
    in.seekg(0);
    image.resize(length);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(length));
    return in.gcount() == static_cast<std::streamsize>(length);
}

StoreFile openForWriting(const std::filesystem::path& path)
{
    // The in and out modes together neither create nor truncate, so the contents just read survive
    // and a missing file fails to open.
    auto file =
        std::make_shared<std::fstream>(path, std::ios::binary | std::ios::in | std::ios::out);
    return *file ? file : nullptr;
}

// Each store goes to the file and out of the process's buffers before the model goes on.
template <typename Chip>
bool connect(const CardDirectory& directory, const char* name, std::uint64_t size,
             std::uint8_t blank, Chip& chip, std::string& error)
{
    const std::filesystem::path path = directory.file(name, size, blank);
    std::vector<std::uint8_t> image;
    // Opened for writing even if the software may never store anything, so a read-only file is
    // reported here and not in the middle of a run.
    StoreFile file = readImage(path, size, image) ? openForWriting(path) : nullptr;
    if (!file) {
        error = "cannot use " + path.string();
        return false;
    }
    // Loaded before the callback is set, so loading cannot write the image back to the file.
    chip.load(image);
    // The callback holds a copy of the shared pointer, which keeps the file open for as long as
    // the chip keeps the callback.
    chip.onStore([file](std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t length) {
        file->seekp(offset);
        file->write(reinterpret_cast<const char*>(bytes), length);
        file->flush();
    });
    return true;
}

// A chip fresh from the factory gets its serial number and random generator from real entropy,
// so that no two new cards are alike.
std::array<std::uint8_t, AteccState::kSeedSize> factorySeed()
{
    std::random_device entropy;
    std::array<std::uint8_t, AteccState::kSeedSize> seed{};
    // One draw of the random device for each byte, of which the low 8 bits are kept.
    for (std::uint8_t& byte : seed)
        byte = static_cast<std::uint8_t>(entropy());
    return seed;
}

// atecc.bin holds the chip's own state; a missing file is a new chip of the kind card.json names.
bool connectCryptoChip(const CardDirectory& directory, HostCard& card, std::string& error)
{
    const std::string& name = directory.config().cryptoChip;
    // A card without the chip leaves the bus address empty, and an atecc.bin in the directory is
    // not touched.
    if (name == kNoCryptoChip) {
        card.i2c0.detach(Atecc::kAddress);
        return true;
    }
    const std::optional<AteccKind> kind = ateccKindByName(name);
    if (!kind) {
        error = "no crypto chip named " + name;
        return false;
    }
    card.i2c0.attach(Atecc::kAddress, card.atecc);
    const std::filesystem::path path = directory.path() / kAteccFile;
    // Must be found out before the file is opened below, because that opening creates it.
    const bool fresh = !std::filesystem::exists(path);
    if (!fresh) {
        std::vector<std::uint8_t> image;
        std::optional<AteccState> state;
        // The limit is one byte above the image size, so a file that is too long reaches decode
        // with a wrong length instead of being cut to a fitting one.
        if (readImage(path, AteccState::kImageSize + 1, image))
            state = AteccState::decode(image);
        if (!state) {
            error = "cannot use " + path.string() + ": not a crypto chip's state";
            return false;
        }
        // A chip cannot change its kind: a stored 608a under a card.json that names 608b is
        // refused, and the file is left alone.
        if (state->kind != *kind) {
            error = path.string() + " holds a " + ateccKindName(state->kind) +
                    ", card.json names a " + name;
            return false;
        }
        card.atecc.load(*state);
    }
    // Without trunc this mode would not create the file of a new chip; with it, the state of an
    // existing chip would be lost.
    StoreFile file =
        std::make_shared<std::fstream>(path, std::ios::binary | std::ios::in | std::ios::out |
                                                 (fresh ? std::ios::trunc : std::ios::openmode{}));
    if (!*file) {
        error = "cannot use " + path.string();
        return false;
    }
    card.atecc.onStore([file](const std::vector<std::uint8_t>& image) {
        // The whole state is written from the start each time, over the previous one.
        file->seekp(0);
        file->write(reinterpret_cast<const char*>(image.data()),
                    static_cast<std::streamsize>(image.size()));
        file->flush();
    });
    // Comes after onStore, so that what the new chip stores while being made reaches the file.
    if (fresh)
        card.atecc.manufacture(*kind, factorySeed());
    // Done last, when the chip holds either its loaded or its newly made state.
    card.atecc.powerUp();
    return true;
}

}  // namespace

bool connectCardFiles(const CardDirectory& directory, HostCard& card, std::string& error)
{
    if (!connect(directory, kEepromFile, Eeprom24c128::kCapacity, Eeprom24c128::kBlank, card.eeprom,
                 error))
        return false;
    if (!connectCryptoChip(directory, card, error))
        return false;
    card.devcfg.setJtagDisabled(directory.config().jtagDisabled);
    if (directory.config().netbootPads)
        card.gpio.wireInput(kNetbootPadsPin, [] { return false; });
    else
        card.gpio.wireInput(kNetbootPadsPin, {});
    // Checked although the configuration was read from a fixed list, since the models look the
    // name up on their own.
    if (!selectPhy(card, directory.config().phy)) {
        error = "no PHY named " + directory.config().phy;
        return false;
    }
    // Success without flash: both chips stay unconnected, and no nor0.bin or nor1.bin is created.
    if (directory.config().flash == kNoFlash)
        return true;
    const NorPart* part = norPartByName(directory.config().flash);
    if (part == nullptr) {
        error = "no flash part named " + directory.config().flash;
        return false;
    }
    NorFlash* chips[] = {&card.nor0, &card.nor1};
    for (std::size_t cs = 0; cs < std::size(chips); ++cs) {
        // Both chips are the same part. Each is fitted before its contents are loaded, and the
        // part's capacity sets the size of its file.
        chips[cs]->fit(*part);
        if (!connect(directory, kNorFiles[cs], part->capacity, NorFlash::kBlank, *chips[cs], error))
            return false;
    }
    return true;
}

}  // namespace sim
