// The check every server message passes before a field of it is read: well-formed messages of
// every kind pass, with or without their optional parts, and each way a buffer can point outside
// itself or end too early is refused as "Broken message".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot_wire.h"
#include "comm_card.h"
#include "qorv/remote_boot.h"
#include "qorv_support.h"

namespace {

using wire::Bytes;

std::string verdict(const Bytes& buffer)
{
    return errorOf([&] {
        const std::uint8_t* begin = buffer.empty() ? nullptr : buffer.data();
        EXPECT_NE(qorv::verify_message(begin, begin + buffer.size()), nullptr);
    });
}

// Byte position in the buffer of field `id` of the table that starts at `table`, 0 when absent.
std::size_t fieldAt(const Bytes& buffer, std::size_t table, int id)
{
    const auto* t = reinterpret_cast<const flatbuffers::Table*>(buffer.data() + table);
    const flatbuffers::voffset_t offset = t->GetOptionalFieldOffset(wire::slot(id));
    return offset == 0 ? 0 : table + offset;
}

std::size_t rootTable(const Bytes& buffer)
{
    return flatbuffers::ReadScalar<flatbuffers::uoffset_t>(buffer.data());
}

// The command table that the root's union offset leads to.
std::size_t commandTable(const Bytes& buffer)
{
    const std::size_t at = fieldAt(buffer, rootTable(buffer), 1);
    return at + flatbuffers::ReadScalar<flatbuffers::uoffset_t>(buffer.data() + at);
}

// Position of the vtable entry of field `id` of the table at `table`.
std::size_t vtableEntry(const Bytes& buffer, std::size_t table, int id)
{
    const auto back = flatbuffers::ReadScalar<flatbuffers::soffset_t>(buffer.data() + table);
    return static_cast<std::size_t>(static_cast<std::int64_t>(table) - back) + wire::slot(id);
}

template <typename T>
Bytes patched(Bytes buffer, std::size_t at, T value)
{
    flatbuffers::WriteScalar<T>(buffer.data() + at, value);
    return buffer;
}

struct MessageCase {
    const char* what;
    Bytes buffer;
    bool passes;
};

std::vector<MessageCase> messageCases()
{
    using namespace wire;
    const Bytes file = fileMessage("/boot.bin", 1234);
    const Bytes data = message(kData, textTable("name", Bytes{1, 2, 3}));
    const std::size_t fileName = fieldAt(file, commandTable(file), 0);
    const std::size_t nameText =
        fileName + flatbuffers::ReadScalar<flatbuffers::uoffset_t>(file.data() + fileName);
    const std::size_t dataVector = fieldAt(data, commandTable(data), 1);
    const std::size_t dataBytes =
        dataVector + flatbuffers::ReadScalar<flatbuffers::uoffset_t>(data.data() + dataVector);
    const Bytes quit = quitMessage(false);
    const auto outside = static_cast<flatbuffers::voffset_t>(0x7ff0);

    return {
        // Every kind there is, and FlatBuffers' rule that an absent field passes.
        {"file", file, true},
        {"file with its data vector",
         message(kFile,
                 [](Builder& b) {
                     const auto name = b.CreateString("/boot.bin");
                     const auto bytes = b.CreateVector(Bytes(8, 7));
                     const auto start = b.StartTable();
                     b.AddOffset(slot(0), name);
                     b.AddElement<std::uint64_t>(slot(1), 8);
                     b.AddOffset(slot(2), bytes);
                     return Table(b.EndTable(start));
                 }),
         true},
        {"quit without response", quit, true},
        {"quit with the flag absent", quitMessage(), true},
        {"text kind", message(kText, textTable("text")), true},
        {"data kind", data, true},
        {"name kind", message(kName, textTable("name")), true},
        {"tag 0 without table", message(kNone), true},
        {"tag without its table", message(kFile), true},
        {"neither tag nor table", message(std::nullopt), true},
        {"file table without fields", message(kFile, fileTable(std::nullopt, std::nullopt)), true},
        // Tags this client does not know.
        {"tag 6", message(6, quitTable(true)), false},
        {"tag 255", message(255), false},
        // Too short to hold a root, or a root outside the buffer.
        {"empty", Bytes{}, false},
        {"three bytes", Bytes{4, 0, 0}, false},
        {"root offset outside", patched<flatbuffers::uoffset_t>(file, 0, 0x10000), false},
        {"truncated inside the name",
         Bytes(file.begin(), file.begin() + nameText + 4 + std::strlen("/boot.bin")), false},
        {"truncated to half", Bytes(file.begin(), file.begin() + file.size() / 2), false},
        // Fields that point or reach outside the buffer.
        {"union offset outside",
         patched<flatbuffers::uoffset_t>(file, fieldAt(file, rootTable(file), 1), 0x10000), false},
        {"name offset outside", patched<flatbuffers::uoffset_t>(file, fileName, 0x10000), false},
        {"name longer than the buffer", patched<flatbuffers::uoffset_t>(file, nameText, 0x7fffffff),
         false},
        {"name without terminator",
         patched<std::uint8_t>(file, nameText + 4 + std::strlen("/boot.bin"), 'x'), false},
        {"size field outside", patched(file, vtableEntry(file, commandTable(file), 1), outside),
         false},
        {"quit flag outside", patched(quit, vtableEntry(quit, commandTable(quit), 0), outside),
         false},
        {"tag field outside", patched(file, vtableEntry(file, rootTable(file), 0), outside), false},
        {"data vector longer than the buffer",
         patched<flatbuffers::uoffset_t>(data, dataBytes, 0x100000), false},
    };
}

TEST(VerifyMessage, GoodMessagesPassAndBrokenOnesAreRefused)
{
    comm_card::powerUpOnce();
    qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
    for (const MessageCase& c : messageCases()) {
        SCOPED_TRACE(c.what);
        delivered().clear();
        const std::string error = verdict(c.buffer);
        if (c.passes) {
            EXPECT_EQ(error, "");
            continue;
        }
        EXPECT_NE(error.find("Broken message"), std::string::npos) << error;
        EXPECT_EQ(deliveredWith(qorv::log_error, "Broken message").size(), 1u);
    }
}

}  // namespace
