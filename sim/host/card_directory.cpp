/*
 * Opens a card directory, turns its card.json into a checked configuration and creates the files
 * of missing parts. Opening makes the directory if it can, then reads the JSON key by key over the
 * defaults of CardConfig, so a key that is left out keeps its default. The first key with a wrong
 * type or an unlisted value ends the reading with a message, and no card is returned. Part files
 * are made later, when a caller asks for one by name and size.
 */
#include "card_directory.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <vector>

namespace sim {
namespace {

constexpr const char* kConfigFile = "card.json";
constexpr std::uint64_t kBlankChunk = 65536;

bool oneOf(const std::string& value, std::initializer_list<const char*> choices)
{
    return std::any_of(choices.begin(), choices.end(), [&](const char* c) { return value == c; });
}

// Returns true for a missing key and leaves `out` alone; false means the key is there but
// unusable.
bool readString(const rapidjson::Value& doc, const char* key, std::string& out,
                std::initializer_list<const char*> choices, std::string& error)
{
    auto it = doc.FindMember(key);
    if (it == doc.MemberEnd())
        return true;
    // The type is tested first, because GetString may be called only on a string value.
    if (!it->value.IsString() || !oneOf(it->value.GetString(), choices)) {
        error = std::string("card.json: unsupported \"") + key + "\"";
        return false;
    }
    out = it->value.GetString();
    return true;
}

bool readBool(const rapidjson::Value& doc, const char* key, bool& out, std::string& error)
{
    auto it = doc.FindMember(key);
    if (it == doc.MemberEnd())
        return true;
    if (!it->value.IsBool()) {
        error = std::string("card.json: \"") + key + "\" must be true or false";
        return false;
    }
    out = it->value.GetBool();
    return true;
}

// Keys that are not asked for here are ignored. An empty file is a parse error, not a card with
// defaults.
bool parseConfig(const std::string& text, CardConfig& config, std::string& error)
{
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    if (doc.HasParseError()) {
        error = std::string("card.json: ") + rapidjson::GetParseError_En(doc.GetParseError()) +
                " at offset " + std::to_string(doc.GetErrorOffset());
        return false;
    }
    // FindMember needs an object, so valid JSON such as [] or 5 has to be turned away before the
    // keys are read.
    if (!doc.IsObject()) {
        error = "card.json: not a JSON object";
        return false;
    }
    // The && chain stops at the first bad key, so `error` describes that one.
    return readString(doc, "flash", config.flash,
                      {"w25q128", "w25q256", "is25lp128", "is25lp256", "mx25l128", "mx25l256",
                       "m01-128", "none"},
                      error) &&
           readString(doc, "phy", config.phy, {"ti", "micrel", "none"}, error) &&
           readString(doc, "crypto_chip", config.cryptoChip, {"608b", "608a", "508a", "none"},
                      error) &&
           readBool(doc, "jtag_disabled", config.jtagDisabled, error) &&
           readBool(doc, "netboot_pads", config.netbootPads, error);
}

}  // namespace

std::optional<CardDirectory> CardDirectory::open(const std::filesystem::path& path,
                                                 std::string& error)
{
    std::error_code ec;
    // The error code is not looked at: the test below decides, and it also catches a path that
    // names an ordinary file.
    std::filesystem::create_directories(path, ec);
    if (!std::filesystem::is_directory(path)) {
        error = "card directory " + path.string() + " cannot be used";
        return std::nullopt;
    }
    CardDirectory card;
    card.m_path = path;
    std::ifstream in(path / kConfigFile, std::ios::binary);
    if (in) {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!parseConfig(text, card.m_config, error))
            return std::nullopt;
    }
    return card;
}

std::filesystem::path CardDirectory::file(const std::string& name, std::uint64_t size,
                                          std::uint8_t blank) const
{
    std::filesystem::path file = m_path / name;
    // An existing file is returned as it is, whatever its length; `size` and `blank` matter only
    // for a new one.
    if (!std::filesystem::exists(file)) {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> chunk(kBlankChunk, static_cast<char>(blank));
        // Written in chunks to keep memory use small for large parts: 100000 bytes go out as 65536
        // and then 34464.
        for (std::uint64_t left = size; left > 0;) {
            std::uint64_t n = std::min<std::uint64_t>(left, chunk.size());
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    return file;
}

}  // namespace sim
