// The network boot's messages as the boot server writes them and its replies as it reads them,
// built and read by field position with FlatBuffers' own builder and table reader, so that the
// wire layout is checked independently of the client's schema.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

namespace wire {

using Bytes = std::vector<std::uint8_t>;
using Builder = flatbuffers::FlatBufferBuilder;
using Table = flatbuffers::Offset<void>;

// Field slot of the field at position `id`.
constexpr flatbuffers::voffset_t slot(int id)
{
    return static_cast<flatbuffers::voffset_t>(4 + 2 * id);
}

// Union tags of the message's command.
enum : std::uint8_t { kNone = 0, kText = 1, kData = 2, kFile = 3, kName = 4, kQuit = 5 };

using TableMaker = std::function<Table(Builder&)>;

// A message: the tag at position 0 (absent when not given) and the command table at position 1
// (absent when no maker is given).
inline Bytes message(std::optional<std::uint8_t> tag, const TableMaker& command = {})
{
    Builder b;
    const Table table = command ? command(b) : Table();
    const auto start = b.StartTable();
    if (tag)
        b.AddElement<std::uint8_t>(slot(0), *tag);
    if (!table.IsNull())
        b.AddOffset(slot(1), table);
    b.Finish(Table(b.EndTable(start)));
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

// A file command's table: the name at position 0, the size (u64) at 1, when given.
inline TableMaker fileTable(std::optional<std::string> name, std::optional<std::uint64_t> size)
{
    return [=](Builder& b) {
        const auto text = name ? b.CreateString(*name) : flatbuffers::Offset<flatbuffers::String>();
        const auto start = b.StartTable();
        if (size)
            b.AddElement<std::uint64_t>(slot(1), *size);
        if (name)
            b.AddOffset(slot(0), text);
        return Table(b.EndTable(start));
    };
}

// A quit command's table: the response flag at position 0, when given.
inline TableMaker quitTable(std::optional<bool> sendResponse)
{
    return [=](Builder& b) {
        const auto start = b.StartTable();
        if (sendResponse)
            b.AddElement<std::uint8_t>(slot(0), *sendResponse ? 1 : 0);
        return Table(b.EndTable(start));
    };
}

// A table of one string at position 0 and, when given, a byte vector at position 1: the shape
// of the kinds this client does not handle.
inline TableMaker textTable(std::string text, std::optional<Bytes> data = std::nullopt)
{
    return [=](Builder& b) {
        const auto s = b.CreateString(text);
        flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> v;
        if (data)
            v = b.CreateVector(*data);
        const auto start = b.StartTable();
        b.AddOffset(slot(0), s);
        if (data)
            b.AddOffset(slot(1), v);
        return Table(b.EndTable(start));
    };
}

inline Bytes fileMessage(const std::string& name, std::uint64_t size)
{
    return message(kFile, fileTable(name, size));
}

inline Bytes quitMessage(std::optional<bool> sendResponse = std::nullopt)
{
    return message(kQuit, quitTable(sendResponse));
}

struct Reply {
    std::uint8_t code = 0;
    std::optional<std::string> status;
    std::optional<std::string> message;
};

// The reply's fields, or nothing when the bytes are no well-formed table.
inline std::optional<Reply> decodeReply(const Bytes& bytes)
{
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    if (bytes.size() < sizeof(flatbuffers::uoffset_t) || verifier.VerifyOffset(0) == 0)
        return std::nullopt;
    const auto* root = flatbuffers::GetRoot<flatbuffers::Table>(bytes.data());
    if (!root->VerifyTableStart(verifier) ||
        !root->VerifyField<std::uint8_t>(verifier, slot(0), 1) ||
        !root->VerifyOffset(verifier, slot(1)) || !root->VerifyOffset(verifier, slot(2)))
        return std::nullopt;
    Reply reply;
    reply.code = root->GetField<std::uint8_t>(slot(0), 0);
    for (int id : {1, 2}) {
        const auto* text = root->GetPointer<const flatbuffers::String*>(slot(id));
        if (text != nullptr && !verifier.VerifyString(text))
            return std::nullopt;
        if (text != nullptr)
            (id == 1 ? reply.status : reply.message) = text->str();
    }
    return reply;
}

}  // namespace wire
