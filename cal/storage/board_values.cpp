#include "cal/storage/board_values.h"

#include "cal/storage/block.h"
#include "cal/storage/board_value_record.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace cal {

namespace {

IStorage*& registeredStorage()
{
    static IStorage* storage = nullptr;
    return storage;
}

enum class Lookup { Found, NotHere, SkipBlock };

// Searches one block's data for the identifier; never reads outside `data[0, length)`.
Lookup findInBlock(const std::uint8_t* data, std::uint32_t length, std::uint32_t identifier,
                   void* out, std::uint32_t wanted)
{
    std::uint32_t offset = 0;
    while (const auto record = BoardValueRecord::decode(data, length, offset)) {
        if (record->identifier == identifier) {
            if (!record->validType) {
                std::puts("CAL ERROR: Data type not valid.");
            } else if (record->type == BoardValueRecord::kTypeString &&
                       (wanted == 0 || wanted > record->available ||
                        data[record->valueOffset + wanted - 1] != 0)) {
                std::puts("CAL ERROR: Null-terminator not found.");
                return Lookup::SkipBlock;
            } else if (wanted <= record->available) {
                std::memcpy(out, data + record->valueOffset, wanted);
                return Lookup::Found;
            }
        }
        offset = record->nextOffset;
    }
    return Lookup::NotHere;
}

}  // namespace

void registerBoardValueStorage(IStorage* storage)
{
    registeredStorage() = storage;
}

IStorage* boardValueStorage()
{
    return registeredStorage();
}

}  // namespace cal

int CalEepromGetValueById(std::uint32_t identifier, void* out, std::uint32_t length)
{
    cal::IStorage* storage = cal::boardValueStorage();
    if (storage == nullptr || storage->partitions().empty() || out == nullptr)
        return 0;
    const auto buffer = std::make_unique<std::uint8_t[]>(cal::Block::kCheckedReadBufferSize);
    for (const auto& block : storage->partitions().front()->blocks()) {
        if (block->header().tag != cal::kBoardDataTag)
            continue;
        auto* checked = dynamic_cast<cal::Block*>(block.get());
        if (checked == nullptr || !checked->readChecked(buffer.get()))
            continue;
        const auto found =
            cal::findInBlock(buffer.get(), block->header().length, identifier, out, length);
        if (found == cal::Lookup::Found)
            return 1;
    }
    return 0;
}
