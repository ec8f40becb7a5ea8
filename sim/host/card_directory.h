// A card is a directory: one file per non-volatile part, created blank when missing, and the
// optional card.json that says which parts the card carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sim {

struct CardConfig {
    std::string flash = "w25q128";
    std::string phy = "ti";
    std::string cryptoChip = "608b";
    bool jtagDisabled = false;
    bool netbootPads = false;
};

class CardDirectory {
public:
    // Creates the directory if needed and reads card.json; on a missing directory that cannot be
    // made or an invalid card.json returns nothing and sets `error`.
    static std::optional<CardDirectory> open(const std::filesystem::path& path, std::string& error);

    const CardConfig& config() const { return m_config; }
    const std::filesystem::path& path() const { return m_path; }

    // The file `name` of the card, created with `size` bytes of `blank` when it is missing.
    std::filesystem::path file(const std::string& name, std::uint64_t size,
                               std::uint8_t blank) const;

private:
    std::filesystem::path m_path;
    CardConfig m_config;
};

}  // namespace sim
