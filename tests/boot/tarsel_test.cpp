// The device-protocol server as recovery mode runs it: processTarselData in a task of its own on
// a listening kit socket, update clients on kit sockets that reach it through the frame loop's
// peer address, and the real flash session on flash0 of the simulated card. Requests are built
// and replies read by field position with FlatBuffers' own builder and table reader, so the
// wire layout is checked independently of the server's schema.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "bsp/timers.h"
#include "cal/kernel_services.h"
#include "device_protocol_generated.h"
#include "frame_loop.h"
#include "loop_sockets.h"
#include "netkit/socket.h"
#include "session_card.h"
#include "tarsel_server.h"

namespace {

using Builder = flatbuffers::FlatBufferBuilder;
using Table = flatbuffers::Offset<void>;

// Field slot of the field at position `id`.
constexpr flatbuffers::voffset_t slot(int id)
{
    return static_cast<flatbuffers::voffset_t>(4 + 2 * id);
}

// Operation types and the position of each one's request table in an Operation, which is also
// the position of its result table in an OperationResult.
enum : std::uint32_t { kOpen, kClose, kRead, kWrite, kReserved, kPathCommand };
constexpr int tableOf(std::uint32_t type)
{
    return static_cast<int>(type) + 1;
}

constexpr std::uint32_t kModeRead = 0;
constexpr std::uint32_t kModeWrite = 0x20;

constexpr std::int32_t kNotSupported = -2;
constexpr std::int32_t kWrongOffset = -6;
constexpr std::int32_t kNoHandle = -9;
constexpr std::int32_t kBudgetExceeded = -12;
constexpr std::int32_t kUnprocessable = 1;

// ---- Requests -------------------------------------------------------------------------------

using Op = std::function<Table(Builder&)>;

// An Operation: its type (absent when not given) and one request table at the type's position.
Table operation(Builder& b, std::optional<std::uint32_t> type, int tableId, Table table)
{
    const auto start = b.StartTable();
    if (type)
        b.AddElement<std::uint32_t>(slot(0), *type);
    if (!table.IsNull())
        b.AddOffset(slot(tableId), table);
    return b.EndTable(start);
}

Op openOp(std::string path, std::uint32_t mode, bool withType = true)
{
    return [=](Builder& b) {
        const auto text = b.CreateString(path);
        const auto start = b.StartTable();
        b.AddOffset(slot(0), text);
        b.AddElement<std::uint32_t>(slot(1), mode, 0);
        const Table open(b.EndTable(start));
        return operation(b, withType ? std::optional<std::uint32_t>(kOpen) : std::nullopt,
                         tableOf(kOpen), open);
    };
}

Op closeOp(std::int32_t handle)
{
    return [=](Builder& b) {
        const auto start = b.StartTable();
        b.AddElement<std::int32_t>(slot(0), handle, 0);
        return operation(b, kClose, tableOf(kClose), Table(b.EndTable(start)));
    };
}

Op readOp(std::int32_t handle, std::uint32_t size, std::uint32_t offset = 0)
{
    return [=](Builder& b) {
        const auto start = b.StartTable();
        b.AddElement<std::int32_t>(slot(0), handle, 0);
        b.AddElement<std::uint32_t>(slot(1), size, 0);
        b.AddElement<std::uint32_t>(slot(2), offset, 0);
        return operation(b, kRead, tableOf(kRead), Table(b.EndTable(start)));
    };
}

Op writeOp(std::int32_t handle, std::string data, std::uint32_t offset)
{
    return [=](Builder& b) {
        const auto bytes =
            b.CreateVector(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        const auto start = b.StartTable();
        b.AddElement<std::int32_t>(slot(0), handle, 0);
        b.AddOffset(slot(1), bytes);
        b.AddElement<std::uint32_t>(slot(2), offset, 0);
        return operation(b, kWrite, tableOf(kWrite), Table(b.EndTable(start)));
    };
}

Op pathOp(std::uint32_t type, std::string path)
{
    return [=](Builder& b) {
        const auto text = b.CreateString(path);
        const auto start = b.StartTable();
        b.AddOffset(slot(0), text);
        return operation(b, type, tableOf(type), Table(b.EndTable(start)));
    };
}

// An operation of `type` with no table at all, or with an empty one.
Op bareOp(std::uint32_t type, bool emptyTable = false)
{
    return [=](Builder& b) {
        Table table;
        if (emptyTable)
            table = Table(b.EndTable(b.StartTable()));
        return operation(b, type, tableOf(type), table);
    };
}

std::string finished(Builder& b, Table root)
{
    b.FinishSizePrefixed(root);
    return std::string(reinterpret_cast<const char*>(b.GetBufferPointer()), b.GetSize());
}

// A whole frame: the length prefix and a Request with `id` and the operations.
std::string request(std::uint32_t id, const std::vector<Op>& ops)
{
    Builder b;
    std::vector<Table> tables;
    for (const Op& op : ops)
        tables.push_back(op(b));
    const auto vector = b.CreateVector(tables);
    const auto start = b.StartTable();
    b.AddElement<std::uint32_t>(slot(0), id, 0);
    b.AddOffset(slot(1), vector);
    return finished(b, Table(b.EndTable(start)));
}

std::string frame(std::string_view payload)
{
    std::string bytes(4, '\0');
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i));
    return bytes.append(payload);
}

// The access request that "/manifest/access" takes: ranges of ids at position 3.
std::string accessRequest(std::uint32_t first, std::uint32_t last)
{
    struct IdRange {
        std::uint32_t first;
        std::uint32_t last;
    };
    const IdRange range{first, last};
    Builder b;
    const auto ranges = b.CreateVectorOfStructs(&range, 1);
    const auto start = b.StartTable();
    b.AddOffset(slot(3), ranges);
    b.Finish(Table(b.EndTable(start)));
    return std::string(reinterpret_cast<const char*>(b.GetBufferPointer()), b.GetSize());
}

// ---- Replies --------------------------------------------------------------------------------

// One OperationResult as read from the wire.
struct Outcome {
    std::uint32_t type = 0;
    int table = 0;  // position of the result table present, 0: none
    std::int32_t status = 0;
    std::uint32_t second = 0;  // position 1 of the result table: handle, length or written
    std::optional<std::string> data;

    bool empty() const { return type == 0 && table == 0; }
};

struct Reply {
    std::uint32_t requestId = 0;
    std::int32_t status = 0;
    std::optional<std::vector<Outcome>> results;
};

using TableVector = flatbuffers::Vector<flatbuffers::Offset<flatbuffers::Table>>;

Outcome outcome(const flatbuffers::Table& result)
{
    Outcome out;
    out.type = result.GetField<std::uint32_t>(slot(0), 0);
    for (int id = 1; id <= 6; ++id) {
        const auto* table = result.GetPointer<const flatbuffers::Table*>(slot(id));
        if (table == nullptr)
            continue;
        EXPECT_EQ(out.table, 0) << "two result tables";
        out.table = id;
        out.status = table->GetField<std::int32_t>(slot(0), 0);
        out.second = table->GetField<std::uint32_t>(slot(1), 0);
        if (const auto* bytes =
                table->GetPointer<const flatbuffers::Vector<std::uint8_t>*>(slot(2))) {
            out.data.emplace(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        }
    }
    return out;
}

// The reply frame's fields, or nothing when it is not a well-formed reply.
std::optional<Reply> decodeReply(const std::string& bytes)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    flatbuffers::Verifier verifier(data, bytes.size());
    if (!verifier.VerifySizePrefixedBuffer<pboot::protocol::Reply>(nullptr)) {
        ADD_FAILURE() << "a reply frame that is no reply";
        return std::nullopt;
    }
    const auto* root = flatbuffers::GetSizePrefixedRoot<flatbuffers::Table>(data);
    Reply reply;
    reply.requestId = root->GetField<std::uint32_t>(slot(0), 0);
    reply.status = root->GetField<std::int32_t>(slot(1), 0);
    if (const auto* results = root->GetPointer<const TableVector*>(slot(2))) {
        reply.results.emplace();
        for (const flatbuffers::Table* result : *results)
            reply.results->push_back(outcome(*result));
    }
    return reply;
}

// ---- The server and its clients -------------------------------------------------------------

// Kit time a client waits for a reply before the test fails: far above any answer, below the
// server's own 300-s wait for clients.
constexpr int kReplyWaitMs = 120000;

class Client {
public:
    Client()
    {
        m_socket = netkit::socket(netkit::kAfInet, netkit::kSockStream, 0);
        const int on = 1;
        // Pieces of a frame leave one by one, not gathered while the previous is unacknowledged.
        netkit::setsockopt(m_socket, netkit::kIpprotoTcp, netkit::kTcpNoDelay, &on, sizeof on);
        loopsock::set_timeout(m_socket, kReplyWaitMs);
        const auto server = loopsock::address(frameloop::kPeerIp, pboot::kTarselPort);
        EXPECT_EQ(netkit::connect(m_socket, loopsock::generic(server), sizeof server), 0)
            << "errno " << errno;
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const int n = netkit::send(m_socket, bytes.data(), bytes.size(), 0);
            ASSERT_GT(n, 0) << "errno " << errno;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // The next reply frame, or nothing when the connection ended or no reply came.
    std::optional<Reply> reply()
    {
        std::string prefix;
        if (!receive(prefix, pboot::kFramePrefixSize))
            return std::nullopt;
        std::uint32_t length = 0;
        std::memcpy(&length, prefix.data(), sizeof length);
        std::string payload;
        if (!receive(payload, length))
            return std::nullopt;
        return decodeReply(prefix + payload);
    }

    std::optional<Reply> exchange(std::string_view bytes)
    {
        send(bytes);
        return reply();
    }

    // The server has closed the connection: the stream ends without another byte.
    bool endedByServer()
    {
        char byte = 0;
        return netkit::recv(m_socket, &byte, 1, 0) == 0;
    }

    void close()
    {
        if (m_socket >= 0)
            netkit::close(m_socket);
        m_socket = -1;
    }

private:
    bool receive(std::string& into, std::size_t count)
    {
        into.resize(count);
        for (std::size_t got = 0; got < count;) {
            const int n = netkit::recv(m_socket, into.data() + got, count - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    int m_socket = -1;
};

// Kit time the server's end may take: its 300-s wait for a client and some.
constexpr std::uint32_t kServerEndWaitTicks = 400000;
constexpr std::uint8_t kServerPriority = 5;
constexpr std::uint32_t kServerStackBytes = 256 * 1024;

class TarselServer : public SessionCard {
protected:
    void SetUp() override
    {
        SessionCard::SetUp();
        // lwIP's clock, as on the card; the simulator's power-up leaves it stopped.
        bsp::timers::globalTimerStart();
        frameloop::loop().open();
        m_listener = netkit::socket(netkit::kAfInet, netkit::kSockStream, 0);
        ASSERT_GE(m_listener, 0);
        const int on = 1;
        netkit::setsockopt(m_listener, netkit::kSolSocket, netkit::kSoReuseAddr, &on, sizeof on);
        const auto any = loopsock::address(netkit::kInaddrAny, pboot::kTarselPort);
        ASSERT_EQ(netkit::bind(m_listener, loopsock::generic(any), sizeof any), 0);
        ASSERT_EQ(netkit::listen(m_listener, 1), 0);
        ASSERT_EQ(semaphoreCreate(&m_done, 0, "tarsel done"), kCalOk);
        ASSERT_EQ(threadCreateExt(&m_thread, serverTask, this, "Main Task", kServerPriority,
                                  kServerStackBytes),
                  kCalOk);
    }

    void TearDown() override
    {
        if (m_thread != nullptr) {
            // A case that has not waited for the server's end cuts the wait short: closing the
            // listener wakes the server, whose next call on it fails.
            if (!m_finished) {
                netkit::close(m_listener);
                m_listener = -1;
            }
            finish();
            // A server that never ended has failed the case already; it must not hang the rest.
            while (threadDelete(m_thread, !m_ended) == kCalTimeout)
                threadSleep(1);
        }
        if (m_done != nullptr)
            semaphoreDelete(m_done);
        if (m_listener >= 0)
            netkit::close(m_listener);
        frameloop::loop().close();
        SessionCard::TearDown();
    }

    // The server's result once no client has come for its whole wait.
    pboot::TarselResult finish()
    {
        if (!m_finished) {
            m_ended = semaphoreWait(m_done, kServerEndWaitTicks) == kCalOk;
            EXPECT_TRUE(m_ended) << "the server still runs";
            m_finished = true;
        }
        return m_result;
    }

    // How often the console has shown `text`; nothing where it cannot be read back.
    static std::optional<int> count(const std::string& text)
    {
        const std::optional<std::string> all = session_card::consoleText();
        if (!all)
            return std::nullopt;
        int found = 0;
        for (auto at = all->find(text); at != std::string::npos; at = all->find(text, at + 1))
            ++found;
        return found;
    }

private:
    static void serverTask(void* self)
    {
        auto& test = *static_cast<TarselServer*>(self);
        test.m_result = pboot::processTarselData(test.m_listener, test.m_mountStatus);
        semaphoreSignal(test.m_done);
    }

    XFS_volume_mount_status_s m_mountStatus{};
    int m_listener = -1;
    void* m_thread = nullptr;
    void* m_done = nullptr;
    bool m_finished = false;
    bool m_ended = false;
    pboot::TarselResult m_result;
};

using TarselFraming = TarselServer;
using TarselOperations = TarselServer;
using TarselConnections = TarselServer;

// ---- Framing --------------------------------------------------------------------------------

TEST_F(TarselFraming, FramesAreCutFromTheStreamWhereverItBreaks)
{
    Client client;
    const std::string version = request(1, {openOp("/protocol/version", kModeRead)});
    // Split inside the prefix, at its end, and inside the payload: the pieces arrive one by one.
    for (std::size_t split : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4},
                              std::size_t{9}, version.size() - 1}) {
        SCOPED_TRACE(split);
        client.send(std::string_view(version).substr(0, split));
        frameloop::sleep_ms(20);
        const auto reply = client.exchange(std::string_view(version).substr(split));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->requestId, 1u);
    }
    // A prefix in three reads of 1, 2 and 1 bytes.
    const std::string_view whole(version);
    client.send(whole.substr(0, 1));
    frameloop::sleep_ms(20);
    client.send(whole.substr(1, 2));
    frameloop::sleep_ms(20);
    auto reply = client.exchange(whole.substr(3));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->requestId, 1u);

    // Two frames and the start of a third in one write: two replies in order, then the third
    // once its rest has come.
    const std::string third = request(4, {bareOp(kReserved)});
    client.send(request(2, {bareOp(kReserved)}) + request(3, {bareOp(kReserved)}) +
                third.substr(0, 6));
    for (std::uint32_t id : {2u, 3u}) {
        reply = client.reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->requestId, id);
    }
    reply = client.exchange(third.substr(6));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->requestId, 4u);
}

TEST_F(TarselFraming, FramesThatCannotBeProcessedGetStatusOneAndTheConnectionStays)
{
    Client client;
    // A request without operations: the root with its id alone.
    Builder noOperations;
    const auto start = noOperations.StartTable();
    noOperations.AddElement<std::uint32_t>(slot(0), 5);
    const std::string withoutOperations =
        finished(noOperations, Table(noOperations.EndTable(start)));

    const std::string cases[] = {
        frame(""),
        frame(std::string_view("\x04\x00\x00\x00", 4)),
        frame("garbage that is no buffer"),
        frame(std::string(64, '\xFF')),
        withoutOperations,
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        const auto reply = client.exchange(bytes);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, kUnprocessable);
        EXPECT_EQ(reply->requestId, 0u);
        EXPECT_FALSE(reply->results);
    }
    // Still the same connection, still serving.
    const auto reply = client.exchange(request(6, {}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->requestId, 6u);
    EXPECT_EQ(reply->status, 0);
    ASSERT_TRUE(reply->results);
    EXPECT_TRUE(reply->results->empty());
}

TEST_F(TarselFraming, TheLargestFrameIsServedAndALargerOneEndsTheConnection)
{
    Client client;
    // A valid request padded to the largest payload.
    std::string largest = request(7, {bareOp(kReserved)}).substr(pboot::kFramePrefixSize);
    largest.resize(pboot::kMaxFrameLength, '\0');
    auto reply = client.exchange(frame(largest));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->requestId, 7u);
    ASSERT_TRUE(reply->results);
    ASSERT_EQ(reply->results->size(), 1u);
    EXPECT_EQ(reply->results->at(0).status, kNotSupported);

    // One byte more is refused at its prefix, before any payload is sent.
    const std::uint8_t tooLong[4] = {0x01, 0x48, 0x00, 0x00};
    reply = client.exchange(std::string_view(reinterpret_cast<const char*>(tooLong), 4));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, kUnprocessable);
    EXPECT_FALSE(reply->results);
    EXPECT_TRUE(client.endedByServer());

    // The server waits for the next client.
    Client next;
    reply = next.exchange(request(8, {}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->requestId, 8u);
}

// ---- Operations -----------------------------------------------------------------------------

TEST_F(TarselOperations, OperationsAreAppliedInOrderWithTheCurrentHandle)
{
    Client client;
    const auto reply = client.exchange(
        request(10, {
                        openOp("/protocol/version", kModeRead, false),  // no type: an Open
                        readOp(0, 64),                                  // the current handle
                        readOp(0, 64, 4096),                            // past the end
                        closeOp(0),
                        closeOp(1),                                // closed already
                        readOp(0, 64),                             // no current handle
                        readOp(7, 64),                             // never opened
                        openOp("/update/files/x.bin", kModeRead),  // only virtual files read
                        bareOp(kReserved, true), pathOp(kPathCommand, "/anything"),
                        bareOp(kPathCommand), bareOp(6),
                        bareOp(0x100 | kReserved),  // only the low byte counts
                    }));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->requestId, 10u);
    EXPECT_EQ(reply->status, 0);
    ASSERT_TRUE(reply->results);
    const std::vector<Outcome>& r = *reply->results;
    ASSERT_EQ(r.size(), 13u);

    EXPECT_EQ(r[0].type, kOpen);
    EXPECT_EQ(r[0].table, tableOf(kOpen));
    EXPECT_EQ(r[0].status, 0);
    EXPECT_EQ(r[0].second, 1u) << "a fresh session's first handle";

    // The protocol version: major 1 and minor 41 at positions 0 and 1 of its table.
    EXPECT_EQ(r[1].type, kRead);
    EXPECT_EQ(r[1].status, 0);
    ASSERT_TRUE(r[1].data);
    EXPECT_EQ(r[1].second, r[1].data->size());
    const auto* version = flatbuffers::GetRoot<flatbuffers::Table>(r[1].data->data());
    EXPECT_EQ(version->GetField<std::uint16_t>(slot(0), 0), 1);
    EXPECT_EQ(version->GetField<std::uint16_t>(slot(1), 0), 41);

    EXPECT_EQ(r[2].table, tableOf(kRead));
    EXPECT_EQ(r[2].status, 0);
    EXPECT_FALSE(r[2].data);

    const std::pair<int, std::int32_t> statuses[] = {
        {3, 0},
        {4, kNoHandle},
        {5, kNoHandle},
        {6, kNoHandle},
        {7, kNotSupported},
        {8, kNotSupported},
        {9, kNotSupported},
        {12, kNotSupported},
    };
    for (const auto& [index, status] : statuses) {
        SCOPED_TRACE(index);
        EXPECT_NE(r[static_cast<std::size_t>(index)].table, 0);
        EXPECT_EQ(r[static_cast<std::size_t>(index)].status, status);
    }
    EXPECT_EQ(r[3].type, kClose);
    EXPECT_EQ(r[7].second, 0u) << "a failed open has no handle";
    EXPECT_EQ(r[8].type, kReserved);
    EXPECT_EQ(r[8].table, tableOf(kReserved));
    EXPECT_EQ(r[9].table, tableOf(kPathCommand));
    // A path command without its table: the type alone.
    EXPECT_EQ(r[10].type, kPathCommand);
    EXPECT_EQ(r[10].table, 0);
    EXPECT_TRUE(r[11].empty());
    EXPECT_EQ(r[12].type, kReserved);
}

TEST_F(TarselOperations, OperationsWithoutTheirTablesAreNotSupported)
{
    Client client;
    const auto reply = client.exchange(request(11, {
                                                       bareOp(kOpen),
                                                       bareOp(kOpen, true),  // no path
                                                       bareOp(kClose),
                                                       bareOp(kRead),
                                                       bareOp(kWrite),
                                                       bareOp(kWrite, true),  // no data
                                                       openOp("/hmi/status", kModeRead),
                                                   }));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->results);
    ASSERT_EQ(reply->results->size(), 7u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Outcome& r = reply->results->at(i);
        EXPECT_NE(r.table, 0);
        EXPECT_EQ(r.status, kNotSupported);
    }
    // The malformed opens used no handle number.
    EXPECT_EQ(reply->results->at(6).second, 1u);
}

TEST_F(TarselOperations, ReadsOfOneRequestShareABudget)
{
    Client client;
    // Ids 1 to 128 make an access reply larger than one read of 5000 bytes.
    const auto reply = client.exchange(
        request(12, {
                        openOp("/manifest/access", kModeWrite),
                        writeOp(0, accessRequest(1, 128), 0), readOp(0, 5000), readOp(0, 5000),
                        readOp(0, 0xFFFFFFF0u),  // would wrap past the budget
                    }));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->results);
    const std::vector<Outcome>& r = *reply->results;
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[1].status, 0);
    EXPECT_EQ(r[1].second, accessRequest(1, 128).size());
    EXPECT_EQ(r[2].status, 0);
    ASSERT_EQ(r[2].second, 5000u);
    ASSERT_TRUE(r[2].data);
    EXPECT_EQ(r[2].data->size(), 5000u);
    for (std::size_t i : {std::size_t{3}, std::size_t{4}}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].status, kBudgetExceeded);
        EXPECT_FALSE(r[i].data);
    }

    // The budget is per request; the access reply, rebuilt, is empty now.
    const auto next = client.exchange(request(13, {readOp(1, 8192)}));
    ASSERT_TRUE(next);
    ASSERT_TRUE(next->results);
    EXPECT_EQ(next->results->at(0).status, 0);
    EXPECT_TRUE(next->results->at(0).data);
}

TEST_F(TarselOperations, AnUploadIsWrittenInSequenceToFlash0)
{
    Client client;
    const std::string first(100, 'a');
    const std::string second(100, 'b');
    const auto reply = client.exchange(request(14, {
                                                       openOp("/update/files/App.bin", kModeWrite),
                                                       writeOp(0, first, 0),
                                                       writeOp(0, second, 100),
                                                       writeOp(0, "late", 300),
                                                       closeOp(0),
                                                   }));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->results);
    const std::vector<Outcome>& r = *reply->results;
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].status, 0);
    for (std::size_t i : {std::size_t{1}, std::size_t{2}}) {
        EXPECT_EQ(r[i].type, kWrite);
        EXPECT_EQ(r[i].table, tableOf(kWrite));
        EXPECT_EQ(r[i].status, 0);
        EXPECT_EQ(r[i].second, 100u);
    }
    EXPECT_EQ(r[3].status, kWrongOffset);
    EXPECT_EQ(r[3].second, 0u);
    EXPECT_EQ(r[4].status, 0);
    EXPECT_EQ(readFile("/flash0/App.bin"), first + second);
}

// ---- Connections ----------------------------------------------------------------------------

TEST_F(TarselConnections, EveryConnectionHasAFreshSession)
{
    {
        // Gone in the middle of an upload, by closing.
        Client leaving;
        const auto reply = leaving.exchange(
            request(20, {openOp("/update/files/part.bin", kModeWrite), writeOp(0, "half", 0)}));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->results->at(0).second, 1u);
    }
    // Gone without a word: its segments are lost from here on, and it never closes while the
    // next client waits, so only keep-alive can give it up.
    Client vanishing;
    auto reply = vanishing.exchange(request(21, {openOp("/protocol/version", kModeRead)}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->results->at(0).second, 1u);
    frameloop::loop().set_reflect(false);
    // Idle time, then every probe unanswered.
    frameloop::sleep_ms((30 + 5 * 3 + 5) * 1000);
    frameloop::loop().set_reflect(true);

    Client next;
    reply = next.exchange(request(22, {openOp("/protocol/version", kModeRead)}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->results->at(0).second, 1u);
    next.close();
    vanishing.close();

    const pboot::TarselResult result = finish();
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.served);
    if (count("select() timed out").has_value()) {
        EXPECT_EQ(count("server accepted the client connection request..."), 3);
        EXPECT_EQ(count("Started waiting for data..."), 3);
        EXPECT_EQ(count("select() timed out"), 1);
    }
    // The unfinished upload was closed with its session.
    EXPECT_EQ(readFile("/flash0/part.bin"), "half");
}

TEST_F(TarselConnections, NoClientForItsWholeWaitEndsTheServerInOrder)
{
    const pboot::TarselResult result = finish();
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.served);
    if (count("select() timed out").has_value()) {
        EXPECT_EQ(count("select() timed out"), 1);
    }
}

}  // namespace
