// The model bus: a short table of windows, searched in order. Accesses are 32-bit words; an
// unaligned address or one that no model claims stops the run.
#include "sim/bus.h"
#include "sim/model_clock.h"

#include <array>
#include <cinttypes>
#include <cstddef>

#include "sim/bus_map.h"
#include "sim/fault.h"

namespace sim {
namespace {

// Upper limit on attached windows; attach stops the run rather than write past the array.
constexpr std::size_t kMaxModels = 32;
constexpr std::uint32_t kWordAlignMask = 3;

struct Map {
    std::array<Model*, kMaxModels> models{};
    std::size_t count = 0;
    bool assembled = false;
    bool assembling = false;
};

// The first use of the bus assembles the card, so callers need no set-up call of their own.
Map& map()
{
    static Map instance;
    if (!instance.assembled && !instance.assembling) {
        // Raised before assembleCard, because an attach made from there comes back through map();
        // the inner call then gets the half-filled table instead of starting a second assembly.
        instance.assembling = true;
        assembleCard();
        instance.assembling = false;
        instance.assembled = true;
    }
    return instance;
}

// Does not return for a bad access. The window is looked up before the alignment is tested, so the
// fault for a misaligned address can name the model.
Model& claimOrStop(std::uint32_t address, const char* access)
{
    Model* model = modelAt(address);
    if (model == nullptr)
        fault("%s of unmapped address 0x%08" PRIX32 "", access, address);
    if ((address & kWordAlignMask) != 0)
        fault("%s of 0x%08" PRIX32 " in %s: not an aligned 32-bit word", access, address,
              model->name());
    return *model;
}

}  // namespace

void attach(Model& model)
{
    Map& m = map();
    for (std::size_t i = 0; i < m.count; ++i) {
        const Model& other = *m.models[i];
        // Unsigned differences cover both orders of the two windows. With one at 0x1000 of size
        // 0x100 and another at 0x1080, 0x1080 - 0x1000 = 0x80 is below 0x100, which is an overlap;
        // the opposite difference wraps to a huge number.
        if (model.base() - other.base() < other.size() ||
            other.base() - model.base() < model.size())
            fault("model %s at 0x%08" PRIX32 " overlaps %s", model.name(), model.base(),
                  other.name());
    }
    if (m.count == kMaxModels)
        fault("too many models for the bus (%s at 0x%08" PRIX32 ")", model.name(), model.base());
    m.models[m.count++] = &model;
}

Model* modelAt(std::uint32_t address)
{
    Map& m = map();
    for (std::size_t i = 0; i < m.count; ++i) {
        if (m.models[i]->holds(address))
            return m.models[i];
    }
    return nullptr;
}

void resetModels()
{
    Map& m = map();
    for (std::size_t i = 0; i < m.count; ++i)
        m.models[i]->reset();
}

std::uint32_t busRead(std::uint32_t address)
{
    // Declared ahead of the lookup so that it lives until the model's read has returned.
    clock::ModelWork work;
    Model& model = claimOrStop(address, "read");
    return model.read(address - model.base());
}

void busWrite(std::uint32_t address, std::uint32_t value)
{
    clock::ModelWork work;
    Model& model = claimOrStop(address, "write");
    model.write(address - model.base(), value);
}

bool busClaims(std::uint32_t address)
{
    return modelAt(address) != nullptr;
}

void Model::unknown(const char* access, std::uint32_t offset) const
{
    fault("%s of 0x%08" PRIX32 ": no register at offset 0x%03" PRIX32 " of %s", access,
          m_base + offset, offset, m_name);
}

}  // namespace sim
