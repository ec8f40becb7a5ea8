// upload-bench: whether the network keeps pace with the flash when an update client uploads a
// file to the recovery server. 4 MiB are written to a fresh flash0 twice on the model clock:
// locally with the Cal file calls, in the pieces an update client sends, and through the device
// protocol from a client on the stack kit to the real server loop and flash session, with the
// card's receive path polled as the networking thread polls it (polled_link.h). The clock moves
// only by modelled costs (register accesses, the flash chip's busy times, ticks waited for), so
// the ratio of the two says what the network adds, whatever the host's speed.
//
//   upload-bench [--nagle]     --nagle: the client holds the short tail of a frame back until
//                              the card has acknowledged the segments before it (plain Nagle)
//
// One line per figure with its limit and PASS or FAIL on standard output; the product's console
// is discarded. Exit status 0 when every figure passes, 1 when one fails, 2 bad usage, 3 when the
// run itself broke.
#include "bench_table.h"
#include "bench_task.h"
#include "frame_loop.h"
#include "host_card.h"
#include "polled_link.h"
#include "sim/model_clock.h"
#include "sim/run.h"

#include "cal/cal_file.h"
#include "cal/kernel_services.h"
#include "cal/qspi/volume_table.h"
#include "fs/fs_core.h"
#include "fs/volumes.h"
#include "hostcpu/machine.h"
#include "tarsel_server.h"

#include <flatbuffers/flatbuffers.h>
#include <netkit/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using bench::Broken;
using bench::figure;
using bench::fixed;
using bench::info;
using sim::clock::Nanos;

constexpr const char* kChip = "w25q128";
// The upload path and the file the flash session maps it to.
constexpr const char* kUploadPath = "/update/files/bench/bench.bin";
constexpr const char* kFlashPath = "/flash0/bench.bin";
constexpr const char* kUpdateStatusPath = "/update/status";

constexpr std::uint32_t kKiB = 1024;
constexpr std::uint32_t kFileBytes = 4 * 1024 * kKiB;
// The data of one Write: the largest round piece whose request fits one frame.
constexpr std::uint32_t kPieceBytes = 16 * kKiB;
constexpr std::uint32_t kPatternSeed = 0x55504C44;

constexpr double kRatioLimit = 1.10;

// The client: a PC on the other end of the wire, at the least urgent platform priority. Its work
// costs no card time: only register accesses and waits move the clock.
constexpr std::uint8_t kClientPriority = kCalLowestThreadPriority;
constexpr std::uint32_t kClientStackBytes = 0x10000;
constexpr std::int32_t kClientReceiveSeconds = 30;
constexpr std::uint32_t kReplyLimit = 64 * kKiB;
// Card time after which a run that has not ended is broken: the upload, the server's wait for a
// next client, and room to spare.
constexpr std::int32_t kRunLimitTicks = (pboot::kAcceptWaitSeconds + 600) * 1000;
constexpr std::uint32_t kWatchdogStackBytes = 0x4000;

// The device protocol's tables by field position (vtable slot 4 + 2 * id), written and read
// without the card's generated code, so that the bench checks the wire as a client sees it.
namespace wire {
constexpr flatbuffers::voffset_t slot(int id)
{
    return static_cast<flatbuffers::voffset_t>(4 + 2 * id);
}
// Request, Operation and its tables.
constexpr int kRequestId = 0, kOperations = 1;
constexpr int kType = 0, kOpen = 1, kClose = 2, kRead = 3, kWrite = 4;
constexpr int kPath = 0, kMode = 1;
constexpr int kHandle = 0, kReadSize = 1, kReadOffset = 2, kWriteData = 1, kWriteOffset = 2;
// Reply, OperationResult and the result tables (status first, then a count or handle, then
// the data of a read).
constexpr int kReplyRequestId = 0, kReplyStatus = 1, kResults = 2;
constexpr int kResultTables = 6;  // open, close, read, write, reserved, path command
constexpr int kStatus = 0, kSecond = 1, kData = 2;
// UpdateStatus.
constexpr int kUpdateState = 0;

constexpr std::uint32_t kTypeOpen = 0, kTypeClose = 1, kTypeRead = 2, kTypeWrite = 3;
constexpr std::uint32_t kModeRead = 0x00, kModeWrite = 0x20;
constexpr std::uint16_t kUpdateStarted = 1;
}  // namespace wire

using TableRef = flatbuffers::Offset<flatbuffers::Table>;

// --nagle: the client's stack holds a short segment back as Windows and the BSDs do.
bool g_plainNagle = false;

struct Result {
    std::uint32_t type = 0;
    int table = 0;  // the field id of the result table that is present, 0 for none
    std::int32_t status = 0;
    std::uint32_t second = 0;  // the handle of an open, the bytes of a read or a write
    std::vector<std::uint8_t> data;
};

struct Reply {
    std::uint32_t requestId = 0;
    std::int32_t status = 0;
    std::vector<Result> results;
};

// The content of the file: a byte that depends on the offset, so that a piece written at the
// wrong place is caught.
std::uint8_t patternByte(std::uint64_t offset)
{
    std::uint64_t x = (offset + 1) * 0x9E3779B97F4A7C15ull ^ kPatternSeed * 0xC2B2AE3D27D4EB4Full;
    x ^= x >> 29;
    return static_cast<std::uint8_t>(x * 0xBF58476D1CE4E5B9ull >> 56);
}

void fillPiece(std::uint8_t* piece, std::uint32_t length, std::uint32_t offset)
{
    for (std::uint32_t i = 0; i < length; ++i)
        piece[i] = patternByte(offset + i);
}

// ---- flash0 -------------------------------------------------------------------------------

void verifyFile(const char* path)
{
    FCB* file = CalFopen(path, "rb");
    if (file == nullptr)
        bench::brokeWithErrno(std::string("cannot open ") + path);
    std::vector<std::uint8_t> piece(kPieceBytes);
    std::vector<std::uint8_t> expected(kPieceBytes);
    std::uint32_t done = 0;
    for (;;) {
        const std::size_t got = CalFread(piece.data(), 1, piece.size(), file);
        fillPiece(expected.data(), static_cast<std::uint32_t>(got), done);
        if (!std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got),
                        expected.begin())) {
            static_cast<void>(CalFclose(file));
            throw Broken(std::string(path) + " reads back wrong near offset " +
                         std::to_string(done));
        }
        done += static_cast<std::uint32_t>(got);
        if (got < piece.size())
            break;
    }
    static_cast<void>(CalFclose(file));
    if (done != kFileBytes)
        throw Broken(std::string(path) + " holds " + std::to_string(done) + " bytes, not " +
                     std::to_string(kFileBytes));
}

// What one side did to the flash between two instants of the model clock.
struct Span {
    Nanos start = 0;
    Nanos end = 0;
    sim::NorCounters before;
    sim::NorCounters after;

    void begin()
    {
        before = sim::stats().nor;
        start = sim::clock::now();
    }
    void finish()
    {
        end = sim::clock::now();
        after = sim::stats().nor;
    }
    double millis() const { return static_cast<double>(end - start) / 1e6; }
    std::uint64_t programmed() const { return after.programmedBytes - before.programmedBytes; }
    std::uint64_t erases() const { return after.erases - before.erases; }
};

Span writeLocally()
{
    std::vector<std::uint8_t> piece(kPieceBytes);
    Span span;
    span.begin();
    FCB* file = CalFopen(kFlashPath, "w");
    if (file == nullptr)
        bench::brokeWithErrno(std::string("cannot create ") + kFlashPath);
    for (std::uint32_t done = 0; done < kFileBytes; done += kPieceBytes) {
        fillPiece(piece.data(), kPieceBytes, done);
        if (CalFwrite(piece.data(), 1, kPieceBytes, file) != kPieceBytes) {
            static_cast<void>(CalFclose(file));
            bench::brokeWithErrno(std::string("cannot write ") + kFlashPath);
        }
    }
    if (CalFclose(file) != 0)
        bench::brokeWithErrno(std::string("cannot close ") + kFlashPath);
    span.finish();
    return span;
}

// ---- the update client --------------------------------------------------------------------

TableRef operation(flatbuffers::FlatBufferBuilder& fbb, std::uint32_t type, int field,
                   TableRef table)
{
    const flatbuffers::uoffset_t start = fbb.StartTable();
    fbb.AddElement<std::uint32_t>(wire::slot(wire::kType), type, 0);
    fbb.AddOffset(wire::slot(field), table);
    return TableRef(fbb.EndTable(start));
}

TableRef openOperation(flatbuffers::FlatBufferBuilder& fbb, const char* path, std::uint32_t mode)
{
    const auto text = fbb.CreateString(path);
    const flatbuffers::uoffset_t start = fbb.StartTable();
    fbb.AddOffset(wire::slot(wire::kPath), text);
    fbb.AddElement<std::uint32_t>(wire::slot(wire::kMode), mode, 0);
    return operation(fbb, wire::kTypeOpen, wire::kOpen, TableRef(fbb.EndTable(start)));
}

TableRef closeOperation(flatbuffers::FlatBufferBuilder& fbb, std::int32_t handle)
{
    const flatbuffers::uoffset_t start = fbb.StartTable();
    fbb.AddElement<std::int32_t>(wire::slot(wire::kHandle), handle, 0);
    return operation(fbb, wire::kTypeClose, wire::kClose, TableRef(fbb.EndTable(start)));
}

TableRef readOperation(flatbuffers::FlatBufferBuilder& fbb, std::int32_t handle, std::uint32_t size,
                       std::uint32_t offset)
{
    const flatbuffers::uoffset_t start = fbb.StartTable();
    fbb.AddElement<std::int32_t>(wire::slot(wire::kHandle), handle, 0);
    fbb.AddElement<std::uint32_t>(wire::slot(wire::kReadSize), size, 0);
    fbb.AddElement<std::uint32_t>(wire::slot(wire::kReadOffset), offset, 0);
    return operation(fbb, wire::kTypeRead, wire::kRead, TableRef(fbb.EndTable(start)));
}

// The piece of the file at offset, built straight into the request.
TableRef writeOperation(flatbuffers::FlatBufferBuilder& fbb, std::int32_t handle,
                        std::uint32_t offset, std::uint32_t length)
{
    std::uint8_t* bytes = nullptr;
    const flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> data(
        fbb.CreateUninitializedVector(length, 1, &bytes));
    fillPiece(bytes, length, offset);
    const flatbuffers::uoffset_t start = fbb.StartTable();
    fbb.AddElement<std::int32_t>(wire::slot(wire::kHandle), handle, 0);
    fbb.AddOffset(wire::slot(wire::kWriteData), data);
    fbb.AddElement<std::uint32_t>(wire::slot(wire::kWriteOffset), offset, 0);
    return operation(fbb, wire::kTypeWrite, wire::kWrite, TableRef(fbb.EndTable(start)));
}

// The root offset of a buffer without size prefix or identifier, within the bytes.
bool rootInside(const flatbuffers::Verifier& verifier, const std::vector<std::uint8_t>& bytes)
{
    return bytes.size() >= sizeof(flatbuffers::uoffset_t) && verifier.VerifyOffset(0) != 0;
}

// A result table: the status, the count or handle, and the data vector of a read.
bool verifyResultTable(flatbuffers::Verifier& verifier, const flatbuffers::Table* table)
{
    if (!table->VerifyTableStart(verifier) ||
        !table->VerifyField<std::int32_t>(verifier, wire::slot(wire::kStatus), 4) ||
        !table->VerifyField<std::uint32_t>(verifier, wire::slot(wire::kSecond), 4) ||
        !table->VerifyOffset(verifier, wire::slot(wire::kData)))
        return false;
    const auto* data =
        table->GetPointer<const flatbuffers::Vector<std::uint8_t>*>(wire::slot(wire::kData));
    return (data == nullptr || verifier.VerifyVector(data)) && verifier.EndTable();
}

// The reply's tables, every offset checked against the received bytes before it is followed.
bool decodeReply(const std::vector<std::uint8_t>& bytes, Reply& reply)
{
    using Results = flatbuffers::Vector<flatbuffers::Offset<flatbuffers::Table>>;
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    if (!rootInside(verifier, bytes))
        return false;
    const auto* root = flatbuffers::GetRoot<flatbuffers::Table>(bytes.data());
    if (!root->VerifyTableStart(verifier) ||
        !root->VerifyField<std::uint32_t>(verifier, wire::slot(wire::kReplyRequestId), 4) ||
        !root->VerifyField<std::int32_t>(verifier, wire::slot(wire::kReplyStatus), 4) ||
        !root->VerifyOffset(verifier, wire::slot(wire::kResults)))
        return false;
    reply.requestId = root->GetField<std::uint32_t>(wire::slot(wire::kReplyRequestId), 0);
    reply.status = root->GetField<std::int32_t>(wire::slot(wire::kReplyStatus), 0);
    reply.results.clear();
    const auto* results = root->GetPointer<const Results*>(wire::slot(wire::kResults));
    if (results != nullptr && !verifier.VerifyVector(results))
        return false;
    for (flatbuffers::uoffset_t i = 0; results != nullptr && i < results->size(); ++i) {
        const flatbuffers::Table* entry = results->Get(i);
        if (!entry->VerifyTableStart(verifier) ||
            !entry->VerifyField<std::uint32_t>(verifier, wire::slot(wire::kType), 4))
            return false;
        Result result;
        result.type = entry->GetField<std::uint32_t>(wire::slot(wire::kType), 0);
        for (int field = 1; field <= wire::kResultTables; ++field) {
            if (!entry->VerifyOffset(verifier, wire::slot(field)))
                return false;
            const auto* table = entry->GetPointer<const flatbuffers::Table*>(wire::slot(field));
            if (table == nullptr)
                continue;
            if (result.table != 0 || !verifyResultTable(verifier, table))
                return false;
            result.table = field;
            result.status = table->GetField<std::int32_t>(wire::slot(wire::kStatus), 0);
            result.second = table->GetField<std::uint32_t>(wire::slot(wire::kSecond), 0);
            const auto* data = table->GetPointer<const flatbuffers::Vector<std::uint8_t>*>(
                wire::slot(wire::kData));
            if (data != nullptr)
                result.data.assign(data->begin(), data->end());
        }
        if (!verifier.EndTable())
            return false;
        reply.results.push_back(std::move(result));
    }
    return verifier.EndTable();
}

// The state of "/update/status": 0 when the field is left out.
std::uint16_t decodeUpdateState(const std::vector<std::uint8_t>& bytes)
{
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    if (!rootInside(verifier, bytes))
        throw Broken("the update status is no table");
    const auto* root = flatbuffers::GetRoot<flatbuffers::Table>(bytes.data());
    if (!root->VerifyTableStart(verifier) ||
        !root->VerifyField<std::uint16_t>(verifier, wire::slot(wire::kUpdateState), 2) ||
        !verifier.EndTable())
        throw Broken("the update status does not verify");
    return root->GetField<std::uint16_t>(wire::slot(wire::kUpdateState), 0);
}

class Client {
public:
    Client()
    {
        m_socket = netkit::socket(netkit::kAfInet, netkit::kSockStream, netkit::kIpprotoTcp);
        if (m_socket < 0)
            bench::brokeWithErrno("the client has no socket");
        const netkit::timeval limit{kClientReceiveSeconds, 0};
        if (netkit::setsockopt(m_socket, netkit::kSolSocket, netkit::kSoRcvTimeo, &limit,
                               sizeof limit) != 0)
            bench::brokeWithErrno("the client's receive time limit");
        // Linux sends the short tail of a frame at once behind full segments, holding back only
        // behind an unacknowledged short one; the kit's plain Nagle, like that of Windows and the
        // BSDs, holds it until every segment before it is acknowledged.
        const int on = 1;
        if (!g_plainNagle && netkit::setsockopt(m_socket, netkit::kIpprotoTcp, netkit::kTcpNoDelay,
                                                &on, sizeof on) != 0)
            bench::brokeWithErrno("the client's segments without delay");
        // The loop brings the client's segments to the peer's address back to the card.
        netkit::sockaddr_in server{};
        server.sin_len = sizeof server;
        server.sin_family = netkit::kAfInet;
        server.sin_port = netkit::hton16(pboot::kTarselPort);
        server.sin_addr.s_addr = frameloop::kPeerIp;
        if (netkit::connect(m_socket, reinterpret_cast<const netkit::sockaddr*>(&server),
                            sizeof server) != 0)
            bench::brokeWithErrno("the client cannot connect");
    }
    ~Client() { netkit::close(m_socket); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    flatbuffers::FlatBufferBuilder& builder() { return m_builder; }

    // Sends the operations built so far as one request and returns the reply, checked to be
    // this request's and to carry a result for each operation.
    Reply exchange(std::vector<TableRef> operations)
    {
        const std::uint32_t id = ++m_requestId;
        const auto list = m_builder.CreateVector(operations);
        const flatbuffers::uoffset_t start = m_builder.StartTable();
        m_builder.AddElement<std::uint32_t>(wire::slot(wire::kRequestId), id, 0);
        m_builder.AddOffset(wire::slot(wire::kOperations), list);
        m_builder.FinishSizePrefixed(TableRef(m_builder.EndTable(start)));
        if (m_builder.GetSize() - sizeof(std::uint32_t) > pboot::kMaxFrameLength)
            throw Broken("a request of " + std::to_string(m_builder.GetSize()) +
                         " bytes does not fit one frame");
        sendAll(m_builder.GetBufferPointer(), m_builder.GetSize());
        m_builder.Clear();

        std::uint8_t prefix[4];
        receiveAll(prefix, sizeof prefix);
        const std::uint32_t length = flatbuffers::ReadScalar<std::uint32_t>(prefix);
        if (length > kReplyLimit)
            throw Broken("a reply of " + std::to_string(length) + " bytes");
        std::vector<std::uint8_t> bytes(length);
        receiveAll(bytes.data(), length);
        Reply reply;
        if (!decodeReply(bytes, reply))
            throw Broken("reply " + std::to_string(id) + " does not verify");
        if (reply.status != 0 || reply.requestId != id || reply.results.size() != operations.size())
            throw Broken("request " + std::to_string(id) + " answered status " +
                         std::to_string(reply.status) + " for request " +
                         std::to_string(reply.requestId) + " with " +
                         std::to_string(reply.results.size()) + " results");
        return reply;
    }

private:
    void sendAll(const std::uint8_t* data, std::size_t size)
    {
        for (std::size_t sent = 0; sent < size;) {
            const int n = netkit::send(m_socket, data + sent, size - sent, 0);
            if (n <= 0)
                bench::brokeWithErrno("the client cannot send");
            sent += static_cast<std::size_t>(n);
        }
    }
    void receiveAll(std::uint8_t* data, std::size_t size)
    {
        for (std::size_t got = 0; got < size;) {
            const int n = netkit::recv(m_socket, data + got, size - got, 0);
            if (n <= 0)
                bench::brokeWithErrno("the card's reply stopped after " + std::to_string(got) +
                                      " of " + std::to_string(size) + " bytes");
            got += static_cast<std::size_t>(n);
        }
    }

    int m_socket = -1;
    std::uint32_t m_requestId = 0;
    flatbuffers::FlatBufferBuilder m_builder{kPieceBytes + 1024};
};

void expectResult(const Result& result, std::uint32_t type, int table, const std::string& what)
{
    if (result.type != type || result.table != table || result.status != 0)
        throw Broken(what + " answered type " + std::to_string(result.type) + ", table " +
                     std::to_string(result.table) + ", status " + std::to_string(result.status));
}

struct Upload {
    Span span;
    std::uint16_t updateState = 0;
    bool done = false;
    std::string failure;
};
Upload g_upload;

// The Open (which prepares flash0 for the session's first upload) comes before the clock starts;
// the clock stops with the Close's reply, when the card has closed the file.
void upload()
{
    Client client;
    flatbuffers::FlatBufferBuilder& fbb = client.builder();
    const Reply opened = client.exchange({openOperation(fbb, kUploadPath, wire::kModeWrite)});
    expectResult(opened.results[0], wire::kTypeOpen, wire::kOpen, "the upload's open");
    const auto handle = static_cast<std::int32_t>(opened.results[0].second);
    if (handle <= 0)
        throw Broken("the upload's open gave handle " + std::to_string(handle));

    g_upload.span.begin();
    for (std::uint32_t offset = 0; offset < kFileBytes; offset += kPieceBytes) {
        const Reply wrote = client.exchange({writeOperation(fbb, handle, offset, kPieceBytes)});
        const std::string what = "the write at " + std::to_string(offset);
        expectResult(wrote.results[0], wire::kTypeWrite, wire::kWrite, what);
        if (wrote.results[0].second != kPieceBytes)
            throw Broken(what + " took " + std::to_string(wrote.results[0].second) + " bytes");
    }
    const Reply closed = client.exchange({closeOperation(fbb, handle)});
    g_upload.span.finish();
    expectResult(closed.results[0], wire::kTypeClose, wire::kClose, "the upload's close");

    // Handle 0 is the session's current one: the status file just opened.
    const Reply status = client.exchange({openOperation(fbb, kUpdateStatusPath, wire::kModeRead),
                                          readOperation(fbb, 0, 64, 0), closeOperation(fbb, 0)});
    expectResult(status.results[0], wire::kTypeOpen, wire::kOpen, "the status file's open");
    expectResult(status.results[1], wire::kTypeRead, wire::kRead, "the status file's read");
    expectResult(status.results[2], wire::kTypeClose, wire::kClose, "the status file's close");
    g_upload.updateState = decodeUpdateState(status.results[1].data);
}

void clientTask(void*)
{
    try {
        upload();
    } catch (const std::exception& broken) {
        g_upload.failure = broken.what();
    }
    g_upload.done = true;
}

void watchdogTask(void*)
{
    threadSleep(kRunLimitTicks);
    std::fprintf(stderr, "upload-bench: the run has not ended after %lu s of card time\n",
                 static_cast<unsigned long>(kRunLimitTicks / 1000));
    std::fflush(nullptr);
    hostcpu::stop(bench::kExitBroken);
}

int openListener()
{
    const int s = netkit::socket(netkit::kAfInet, netkit::kSockStream, netkit::kIpprotoIp);
    netkit::sockaddr_in any{};
    any.sin_len = sizeof any;
    any.sin_family = netkit::kAfInet;
    any.sin_port = netkit::hton16(pboot::kTarselPort);
    any.sin_addr.s_addr = netkit::kInaddrAny;
    if (s < 0 ||
        netkit::bind(s, reinterpret_cast<const netkit::sockaddr*>(&any), sizeof any) != 0 ||
        netkit::listen(s, 1) != 0)
        bench::brokeWithErrno("the server cannot listen on its port");
    return s;
}

// The server loop in this task, as "Main Task" runs it in recovery mode; it ends when no client
// has come for its wait after the one it served.
polledlink::Counts uploadThroughServer()
{
    frameloop::loop().open();
    polledlink::start(static_cast<std::uint16_t>(pboot::kTarselPort));
    const int listener = openListener();
    void* client = nullptr;
    if (threadCreateExt(&client, clientTask, nullptr, "Update Client", kClientPriority,
                        kClientStackBytes) != kCalOk)
        throw Broken("cannot start the client");
    const pboot::TarselResult served = pboot::processTarselData(listener, flash0MountStatus());
    netkit::close(listener);
    const polledlink::Counts counts = polledlink::counts();
    polledlink::stop();
    frameloop::loop().close();

    if (!g_upload.done)
        throw Broken("the server ended before the client");
    if (!g_upload.failure.empty())
        throw Broken(g_upload.failure);
    if (!served.ok || !served.served)
        throw Broken(std::string("the server loop ended with ok ") + (served.ok ? "1" : "0") +
                     ", served " + (served.served ? "1" : "0"));
    if (g_upload.updateState != wire::kUpdateStarted)
        throw Broken("the update status reads state " + std::to_string(g_upload.updateState));
    return counts;
}

int runBench()
{
    void* watchdog = nullptr;
    if (threadCreateExt(&watchdog, watchdogTask, nullptr, "Bench Watchdog", 0,
                        kWatchdogStackBytes) != kCalOk)
        throw Broken("cannot start the watchdog");

    bench::createFlash0();
    const Span local = writeLocally();
    verifyFile(kFlashPath);
    // The upload meets flash0 as fresh as the local write did.
    bench::unmountFlash0();
    bench::createFlash0();
    const polledlink::Counts link = uploadThroughServer();
    verifyFile(kFlashPath);
    const Span& network = g_upload.span;

    const double ratio = network.millis() / local.millis();
    figure(std::string("upload 4 MiB in 16 KiB writes / local write, model clock") +
               (g_plainNagle ? ", Nagle" : ""),
           fixed(ratio, 3), "x" + fixed(kRatioLimit, 2), ratio <= kRatioLimit);
    info("  local: open to close (ms)", fixed(local.millis(), 1));
    info("  upload: first write to the close's reply (ms)", fixed(network.millis(), 1));
    info("  upload - local, a write (ms)",
         fixed((network.millis() - local.millis()) / (kFileBytes / kPieceBytes), 3));
    info("  NOR bytes programmed, local / upload",
         std::to_string(local.programmed()) + " / " + std::to_string(network.programmed()));
    info("  NOR erases, local / upload",
         std::to_string(local.erases()) + " / " + std::to_string(network.erases()));
    info("  frames polled in / passes with frames / passes that left some",
         std::to_string(link.frames) + " / " + std::to_string(link.busyPolls) + " / " +
             std::to_string(link.fullPolls));
    info("  most frames waiting in the receive ring / dropped",
         std::to_string(link.mostWaiting) + " / " + std::to_string(link.dropped));
    info("uploaded and local file read back", "intact");
    return bench::failed() ? bench::kExitFail : bench::kExitPass;
}

}  // namespace

int main(int argc, char** argv)
{
    g_plainNagle = argc == 2 && std::string_view(argv[1]) == "--nagle";
    if (argc > (g_plainNagle ? 2 : 1)) {
        std::fputs("usage: upload-bench [--nagle]\n", stderr);
        return bench::kExitUsage;
    }
    if (!bench::keepStandardOutputForTable("upload-bench"))
        return bench::kExitBroken;
    sim::powerOn();
    sim::hostCard().nor0.fit(*sim::norPartByName(kChip));
    bench::runAsKernelTask("upload-bench", runBench);
}
