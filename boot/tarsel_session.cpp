#include "tarsel_session.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "netkit/socket.h"

namespace pboot {
namespace {

using fieldbus::tl::tarsel::TarselParser;
using protocol::OperationType;
using Result = TarselSessionContext::Result;

// Reply statuses.
constexpr std::int32_t kReplyProcessed = 0;
constexpr std::int32_t kReplyUnprocessable = 1;

// A read that would take the request past kReadBudget bytes of file data.
constexpr std::int32_t kStatusReadBudget = -12;
// No current handle.
constexpr std::int32_t kNoHandle = -1;

// Only the low byte of an operation type and of an open mode has a meaning.
constexpr std::uint32_t kLowByte = 0xFF;

// Flash-session results travel as their low byte, sign-extended.
std::int32_t carried(int status)
{
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(status & kLowByte));
}

Result statusResult(flatbuffers::FlatBufferBuilder& builder, OperationType type,
                    std::int32_t status)
{
    const auto result = protocol::CreateStatusResult(builder, status);
    protocol::OperationResultBuilder operation(builder);
    operation.add_type(static_cast<std::uint32_t>(type));
    switch (type) {
    case OperationType::Close:
        operation.add_close(result);
        break;
    case OperationType::Reserved:
        operation.add_reserved(result);
        break;
    default:
        operation.add_path_command(result);
        break;
    }
    return operation.Finish();
}

Result readResult(flatbuffers::FlatBufferBuilder& builder,
                  flatbuffers::Offset<protocol::ReadResult> result)
{
    protocol::OperationResultBuilder operation(builder);
    operation.add_type(static_cast<std::uint32_t>(OperationType::Read));
    operation.add_read(result);
    return operation.Finish();
}

Result writeResult(flatbuffers::FlatBufferBuilder& builder, std::int32_t status,
                   std::uint32_t written)
{
    const auto result = protocol::CreateWriteResult(builder, status, written);
    protocol::OperationResultBuilder operation(builder);
    operation.add_type(static_cast<std::uint32_t>(OperationType::Write));
    operation.add_write(result);
    return operation.Finish();
}

}  // namespace

TarselSessionContext::TarselSessionContext(std::unique_ptr<IFlashSession> flash)
    : m_flash(std::move(flash))
{}

Result TarselSessionContext::handleOpen(flatbuffers::FlatBufferBuilder& builder,
                                        const protocol::OpenRequest* open)
{
    m_currentHandle = kNoHandle;
    std::int32_t status = kStatusNotSupported;
    std::int32_t handle = 0;
    if (open != nullptr && open->path() != nullptr) {
        // The path ends at its first NUL, as the client's own string handling sees it.
        const int opened = m_flash->open(std::string(open->path()->c_str()),
                                         static_cast<int>(open->mode() & kLowByte));
        if (opened > 0) {
            m_currentHandle = opened;
            status = kStatusOk;
            handle = opened;
        } else {
            status = carried(opened);
        }
    }
    const auto result = protocol::CreateOpenResult(builder, status, handle);
    // An open's type is the default, so the result carries none.
    protocol::OperationResultBuilder operation(builder);
    operation.add_open(result);
    return operation.Finish();
}

Result TarselSessionContext::handleClose(flatbuffers::FlatBufferBuilder& builder,
                                         const protocol::CloseRequest* close)
{
    if (close == nullptr)
        return statusResult(builder, OperationType::Close, kStatusNotSupported);
    const std::int32_t handle = target(close->handle());
    if (handle < 0)
        return statusResult(builder, OperationType::Close, kStatusNoHandle);
    const int closed = m_flash->close(handle);
    if (closed >= 0)
        m_currentHandle = kNoHandle;
    return statusResult(builder, OperationType::Close, carried(closed));
}

Result TarselSessionContext::handleRead(flatbuffers::FlatBufferBuilder& builder,
                                        const protocol::ReadRequest* read,
                                        std::uint32_t& budgetUsed)
{
    if (read == nullptr)
        return readResult(builder, protocol::CreateReadResult(builder, kStatusNotSupported));
    const std::uint32_t wanted = read->size();
    const std::uint32_t offset = read->offset();
    // budgetUsed never exceeds the budget, so the subtraction cannot wrap; the sum could.
    if (wanted > kReadBudget - budgetUsed)
        return readResult(builder, protocol::CreateReadResult(builder, kStatusReadBudget));
    const std::int32_t handle = target(read->handle());
    if (handle < 0)
        return readResult(builder, protocol::CreateReadResult(builder, kStatusNoHandle));

    // Builds a virtual file's content afresh; a flash file has none and answers 0.
    const int size = m_flash->size(handle);
    if (size < 0)
        return readResult(builder, protocol::CreateReadResult(builder, carried(size)));

    std::int32_t status = kStatusOk;
    std::uint32_t length = 0;
    flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> data;
    if (size == 0) {
        // Size unknown: read into a buffer of its own and copy what came.
        std::vector<std::uint8_t> buffer(wanted, 0);
        const int got = m_flash->read(handle, buffer.data(), wanted, static_cast<int>(offset));
        if (got < 0) {
            status = carried(got);
        } else {
            length = std::min(static_cast<std::uint32_t>(got), wanted);
            data = builder.CreateVector(buffer.data(), length);
        }
    } else if (static_cast<std::uint32_t>(size) <= offset) {
        // At or past the end of the content: nothing, and no error.
        return readResult(builder, protocol::CreateReadResult(builder));
    } else {
        // offset < size here, so size - offset is the content left and cannot wrap.
        const std::uint32_t left = static_cast<std::uint32_t>(size) - offset;
        const std::uint32_t count = std::min(wanted, left);
        std::uint8_t* into = nullptr;
        data = builder.CreateUninitializedVector(count, &into);
        const int got = m_flash->read(handle, into, count, static_cast<int>(offset));
        if (got < 0) {
            status = carried(got);
            data = {};
        } else {
            length = std::min(static_cast<std::uint32_t>(got), count);
        }
    }
    budgetUsed += length;
    return readResult(builder, protocol::CreateReadResult(builder, status, length, data));
}

Result TarselSessionContext::handleWrite(flatbuffers::FlatBufferBuilder& builder,
                                         const protocol::WriteRequest* write)
{
    if (write == nullptr || write->data() == nullptr)
        return writeResult(builder, kStatusNotSupported, 0);
    const std::int32_t handle = target(write->handle());
    if (handle < 0)
        return writeResult(builder, kStatusNoHandle, 0);
    const auto* data = write->data();
    const int written =
        m_flash->write(handle, data->data(), data->size(), static_cast<int>(write->offset()));
    if (written < 0)
        return writeResult(builder, carried(written), 0);
    return writeResult(builder, kStatusOk, static_cast<std::uint32_t>(written));
}

Result TarselSessionContext::handleReserved(flatbuffers::FlatBufferBuilder& builder)
{
    return statusResult(builder, OperationType::Reserved, kStatusNotSupported);
}

Result TarselSessionContext::handlePathCommand(flatbuffers::FlatBufferBuilder& builder,
                                               const protocol::PathRequest* command)
{
    if (command == nullptr) {
        protocol::OperationResultBuilder operation(builder);
        operation.add_type(static_cast<std::uint32_t>(OperationType::PathCommand));
        return operation.Finish();
    }
    if (command->path() == nullptr)
        return statusResult(builder, OperationType::PathCommand, kStatusNotSupported);
    const int status = m_flash->pathCommand(std::string(command->path()->c_str()));
    return statusResult(builder, OperationType::PathCommand, carried(status));
}

TarselSessionPboot::TarselSessionPboot(int socket, XFS_volume_mount_status_s& mountStatus)
    : m_context(std::make_unique<TarselSessionContext>(std::make_unique<FlashSession>(mountStatus)))
    , m_socket(socket)
{
    m_builder.ForceDefaults(false);
    m_builder.DedupVtables(true);
}

void TarselSessionPboot::serve()
{
    for (;;) {
        // With the length unknown fewer than kFramePrefixSize bytes are held, so a read may take
        // the rest of the buffer; once it is known, a read asks for the missing bytes only.
        const int got = netkit::recv(m_socket, m_buffer + m_received, m_expected - m_received, 0);
        if (got <= 0)
            return;
        m_received += static_cast<std::uint32_t>(got);

        // Every complete frame held is answered before the next read: a read while the length
        // was unknown may have brought the start of further frames, or several whole ones.
        for (;;) {
            if (m_expected == kLengthUnknown) {
                if (m_received < kFramePrefixSize)
                    break;
                const std::uint32_t length = decodeFrameLength(
                    std::span<const std::uint8_t, kFramePrefixSize>(m_buffer, kFramePrefixSize));
                if (length > kMaxFrameLength) {
                    static_cast<void>(sendErrorReply());
                    return;
                }
                m_expected = length + kFramePrefixSize;
            }
            if (m_received < m_expected)
                break;
            const std::uint32_t frameEnd = m_expected;
            const std::uint32_t surplus = m_received - frameEnd;
            if (!answerFrame(m_buffer + kFramePrefixSize, frameEnd - kFramePrefixSize))
                return;
            std::copy(m_buffer + frameEnd, m_buffer + frameEnd + surplus, m_buffer);
            m_received = surplus;
            m_expected = kLengthUnknown;
        }
    }
}

bool TarselSessionPboot::answerFrame(const std::uint8_t* payload, std::uint32_t length)
{
    auto parser = std::make_unique<TarselParser>();
    verifyRequest(*parser, payload, length);
    return processRequest(std::move(parser));
}

bool TarselSessionPboot::processRequest(std::unique_ptr<TarselParser> parser)
{
    if (parser == nullptr || parser->invalid)
        return sendErrorReply();
    const protocol::Request& request = *parser->root;
    std::uint32_t budgetUsed = 0;
    std::vector<Result> results;
    results.reserve(request.operations()->size());
    TarselSessionContext& context = *m_context;
    for (const protocol::Operation* operation : *request.operations()) {
        switch (static_cast<OperationType>(operation->type() & kLowByte)) {
        case OperationType::Open:
            results.push_back(context.handleOpen(m_builder, operation->open()));
            break;
        case OperationType::Close:
            results.push_back(context.handleClose(m_builder, operation->close()));
            break;
        case OperationType::Read:
            results.push_back(context.handleRead(m_builder, operation->read(), budgetUsed));
            break;
        case OperationType::Write:
            results.push_back(context.handleWrite(m_builder, operation->write()));
            break;
        case OperationType::Reserved:
            results.push_back(context.handleReserved(m_builder));
            break;
        case OperationType::PathCommand:
            results.push_back(context.handlePathCommand(m_builder, operation->path_command()));
            break;
        default: {
            // An operation of a later protocol: an empty result keeps the others in place.
            protocol::OperationResultBuilder unknown(m_builder);
            results.push_back(unknown.Finish());
            break;
        }
        }
    }
    const auto resultVector = m_builder.CreateVector(results);
    protocol::ReplyBuilder reply(m_builder);
    reply.add_request_id(parser->requestId);
    reply.add_status(kReplyProcessed);
    reply.add_results(resultVector);
    return sendReply(reply.Finish());
}

bool TarselSessionPboot::sendErrorReply()
{
    protocol::ReplyBuilder reply(m_builder);
    reply.add_status(kReplyUnprocessable);
    return sendReply(reply.Finish());
}

bool TarselSessionPboot::sendReply(flatbuffers::Offset<protocol::Reply> root)
{
    m_builder.FinishSizePrefixed(root);
    const std::uint8_t* data = m_builder.GetBufferPointer();
    std::size_t left = m_builder.GetSize();
    bool sent = true;
    // A blocking send may still take only part of a large reply.
    while (left > 0) {
        const int n = netkit::send(m_socket, data, left, 0);
        if (n <= 0) {
            sent = false;
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    m_builder.Clear();
    return sent;
}

}  // namespace pboot
