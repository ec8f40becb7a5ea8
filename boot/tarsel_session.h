// One device-protocol connection: the receive buffer that request frames are cut from, the reply
// builder, and the session context (the connection's flash session and its current handle).
// Built for every accepted connection and destroyed with it: nothing of it outlives the
// connection. Every reply leaves the builder empty again.
#pragma once

#include <cstdint>
#include <memory>

#include <flatbuffers/flatbuffers.h>

#include "cal/qspi/volume_table.h"
#include "device_protocol_generated.h"
#include "flash_session.h"
#include "tarsel_server.h"

namespace pboot {

// What the requests of one connection work on: its flash session, and the handle that an
// absent or zero handle field stands for. Each handler applies one operation and builds its
// result; failures become statuses in the result, never exceptions of their own.
class TarselSessionContext {
public:
    explicit TarselSessionContext(std::unique_ptr<IFlashSession> flash);

    using Result = flatbuffers::Offset<protocol::OperationResult>;

    Result handleOpen(flatbuffers::FlatBufferBuilder& builder, const protocol::OpenRequest* open);
    Result handleClose(flatbuffers::FlatBufferBuilder& builder,
                       const protocol::CloseRequest* close);
    // `budgetUsed` is the file data this request's reads have returned so far.
    Result handleRead(flatbuffers::FlatBufferBuilder& builder, const protocol::ReadRequest* read,
                      std::uint32_t& budgetUsed);
    Result handleWrite(flatbuffers::FlatBufferBuilder& builder,
                       const protocol::WriteRequest* write);
    Result handleReserved(flatbuffers::FlatBufferBuilder& builder);
    Result handlePathCommand(flatbuffers::FlatBufferBuilder& builder,
                             const protocol::PathRequest* command);

private:
    // The handle a request names: its own when non-zero, else the current one (-1: none).
    std::int32_t target(std::int32_t handle) const
    {
        return handle != 0 ? handle : m_currentHandle;
    }

    std::unique_ptr<IFlashSession> m_flash;
    std::int32_t m_currentHandle = -1;
};

class TarselSessionPboot {
public:
    // The reply builder's first allocation; it grows for large reads.
    static constexpr std::size_t kReplyInitialSize = 1024;

    // `socket` is the connected kit socket, owned by the caller. The flash session is built
    // here over `mountStatus`, so its exceptions (about data, memory) leave the constructor.
    TarselSessionPboot(int socket, XFS_volume_mount_status_s& mountStatus);
    TarselSessionPboot(const TarselSessionPboot&) = delete;
    TarselSessionPboot& operator=(const TarselSessionPboot&) = delete;

    // Receives frames and answers each until the peer closes, a receive or a send fails, or a
    // frame is longer than kMaxFrameLength (answered with an error reply first).
    void serve();

    // Applies a verified request's operations in order and sends the one reply; false when the
    // reply could not be sent.
    [[nodiscard]] bool processRequest(std::unique_ptr<fieldbus::tl::tarsel::TarselParser> parser);
    // The reply to a frame that cannot be processed: status 1 only.
    [[nodiscard]] bool sendErrorReply();
    // Finishes the builder as a size-prefixed buffer, sends all of it and clears the builder;
    // false when the connection failed on the way.
    [[nodiscard]] bool sendReply(flatbuffers::Offset<protocol::Reply> root);

private:
    [[nodiscard]] bool answerFrame(const std::uint8_t* payload, std::uint32_t length);

    // Aligned so that the payload behind the 4-byte prefix is aligned for every scalar of the
    // protocol (none is wider than 4 bytes).
    alignas(8) std::uint8_t m_buffer[kReceiveBufferSize] = {};
    std::uint32_t m_expected = kLengthUnknown;
    std::uint32_t m_received = 0;
    flatbuffers::FlatBufferBuilder m_builder{kReplyInitialSize};
    std::unique_ptr<TarselSessionContext> m_context;
    int m_socket;
};

}  // namespace pboot
