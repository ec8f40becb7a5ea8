// The main task of the network test program. In order: the link with the card's MAC address,
// boot-up indications and the wait for a recovery magic packet when net.json asks, then rounds
// of the stack: each starts it, serves TCP echo on port 7 and a UDP control port (from which it
// broadcasts a hello, so that peers learn its address), stops it and prints what the pools, the
// tasks and the sockets hold, so that a peer can see that nothing leaked. The run ends as a
// hand-off (status 0) after the last round; a failed step ends it as a fault. Lines that peers read
// begin with "netprobe: ".
#include "netprobe.h"

#include <rapidjson/document.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "bsp/uart.h"
#include "cal/eth/eth_link.h"
#include "cal/start_chain.h"
#include "card_allocations.h"
#include "cc/syslog/callback_logger.h"
#include "fieldbus/ll/netpkt/buf_helper.h"
#include "fieldbus/ll/netpkt/net_pkt_storage.h"
#include "fieldbus/tl/tcpip/facade/tcpip_stack.h"
#include "netkit/netkit.h"
#include "netkit/socket.h"
#include "rtos/kernel.h"
#include "sim/fault.h"
#include "sim/run.h"

namespace netprobe {
namespace {

using fieldbus::tl::tcpip::facade::TcpIpStack;

constexpr const char* kInterfaceName = "X0";
constexpr std::uint16_t kEchoPort = 7;
// Commands arrive here ("stop" ends the round), and hellos leave from here to the broadcast
// address, so that a peer learns the card's address from their source.
constexpr std::uint16_t kControlPort = 7001;
constexpr const char* kStopCommand = "stop";
constexpr rtos::Tick kHelloPeriodTicks = 250;
constexpr rtos::Tick kIndicationPeriodTicks = 100;
constexpr rtos::Tick kMagicPollTicks = 10;
constexpr std::int32_t kSelectMicros = 20000;
constexpr unsigned char kPollFrames = 64;
constexpr rtos::Priority kNetworkTaskPriority = 5;
constexpr std::uint32_t kNetworkStackWords = 8 * 1024;
constexpr rtos::Tick kRoundRobinQuantum = 100;
constexpr std::size_t kEchoChunk = 4096;
constexpr std::size_t kCommandSize = 64;
constexpr int kListenBacklog = 2;
constexpr std::size_t kMacTextSize = 18;

struct Settings {
    // A locally administered address of the test program's own.
    cal::eth::eth_addr mac{{0x02, 0x50, 0x42, 0x00, 0x00, 0x01}};
    std::string hostName = "ControlCardPboot";
    TcpIpStack::DeviceInformation info;
    std::string fallback;
    bool mdns = true;
    TcpIpStack::SNetworkInterfaceConfig config;
    unsigned rounds = 1;
    double roundSeconds = 0.5;  // every round but the last
    double serveSeconds = 60;   // the last round, unless "stop" comes first
    double linkSettleSeconds = 2;
    unsigned indications = 0;
    double magicWaitSeconds = 0;
};

rtos::Tick ticks(double seconds)
{
    return static_cast<rtos::Tick>(seconds * rtos::kTickRateHz);
}

void flushConsole()
{
    std::fflush(stdout);
    bsp::uart::flush();
}

[[noreturn]] void fail(const char* step)
{
    flushConsole();
    sim::fault("netprobe: %s", step);
}

// ---- settings ----

bool parseMac(const char* text, cal::eth::eth_addr& mac)
{
    unsigned b[6];
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return false;
    for (unsigned i = 0; i < 6; ++i) {
        if (b[i] > 0xFF)
            return false;
        mac.bytes[i] = static_cast<std::uint8_t>(b[i]);
    }
    return true;
}

bool parseAddress(const rapidjson::Value& doc, const char* key, std::uint32_t& out)
{
    auto it = doc.FindMember(key);
    if (it == doc.MemberEnd())
        return true;
    netkit::in_addr address{};
    if (!it->value.IsString() || netkit::inet_aton(it->value.GetString(), &address) != 1)
        return false;
    out = address.s_addr;
    return true;
}

template <typename T>
bool parseNumber(const rapidjson::Value& doc, const char* key, T& out)
{
    auto it = doc.FindMember(key);
    if (it == doc.MemberEnd())
        return true;
    if (!it->value.IsNumber() || it->value.GetDouble() < 0)
        return false;
    out = static_cast<T>(it->value.GetDouble());
    return true;
}

bool parseText(const rapidjson::Value& doc, const char* key, std::string& out)
{
    auto it = doc.FindMember(key);
    if (it == doc.MemberEnd())
        return true;
    if (!it->value.IsString())
        return false;
    out.assign(it->value.GetString(), it->value.GetStringLength());
    return true;
}

// "info": [[id, "value"], ...]
bool parseInfo(const rapidjson::Value& doc, TcpIpStack::DeviceInformation& info)
{
    auto it = doc.FindMember("info");
    if (it == doc.MemberEnd())
        return true;
    if (!it->value.IsArray())
        return false;
    for (const rapidjson::Value& pair : it->value.GetArray()) {
        if (!pair.IsArray() || pair.Size() != 2 || !pair[0].IsUint() || !pair[1].IsString())
            return false;
        info.emplace_back(pair[0].GetUint(),
                          std::string(pair[1].GetString(), pair[1].GetStringLength()));
    }
    return true;
}

Settings readSettings()
{
    Settings settings;
    std::string text;
    if (!readSettingsText(text))
        return settings;
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    if (doc.HasParseError() || !doc.IsObject())
        fail("net.json is not a JSON object");
    std::string mac;
    auto mdns = doc.FindMember("mdns");
    const bool valid =
        parseText(doc, "mac", mac) && (mac.empty() || parseMac(mac.c_str(), settings.mac)) &&
        parseText(doc, "host_name", settings.hostName) && parseInfo(doc, settings.info) &&
        parseText(doc, "fallback", settings.fallback) &&
        (mdns == doc.MemberEnd() || mdns->value.IsBool()) &&
        parseAddress(doc, "address", settings.config.ipAddress) &&
        parseAddress(doc, "mask", settings.config.netMask) &&
        parseAddress(doc, "gateway", settings.config.defaultGateway) &&
        parseNumber(doc, "rounds", settings.rounds) &&
        parseNumber(doc, "round_seconds", settings.roundSeconds) &&
        parseNumber(doc, "serve_seconds", settings.serveSeconds) &&
        parseNumber(doc, "link_settle_seconds", settings.linkSettleSeconds) &&
        parseNumber(doc, "indications", settings.indications) &&
        parseNumber(doc, "magic_wait_seconds", settings.magicWaitSeconds);
    if (!valid || settings.rounds == 0)
        fail("net.json holds a value of the wrong kind");
    if (mdns != doc.MemberEnd())
        settings.mdns = mdns->value.GetBool();
    return settings;
}

// ---- what the run holds ----

void printHoldings(const char* when)
{
    forEachBufHelperStorage([when](void* storage) {
        const auto* pool = static_cast<const fieldbus::ll::netpkt::NetPktStorage*>(storage);
        std::printf(
            "netprobe: %s: pool %s free %lu of %lu\n", when, pool->name().c_str(),
            static_cast<unsigned long>(pool->count() - static_cast<unsigned long>(pool->inUse())),
            static_cast<unsigned long>(pool->count()));
    });
    netkit::nbuf_pool_stats kitPools[netkit::kNbufPools];
    netkit::nbuf_get_stats(kitPools);
    for (const netkit::nbuf_pool_stats& pool : kitPools)
        std::printf("netprobe: %s: kit pool %s free %lu\n", when, pool.name,
                    static_cast<unsigned long>(pool.free));
    const netkit::socket_usage sockets = netkit::get_socket_usage();
    std::printf("netprobe: %s: sockets in use %lu of %lu\n", when,
                static_cast<unsigned long>(sockets.in_use),
                static_cast<unsigned long>(sockets.total));
    std::printf("netprobe: %s: tasks %lu\n", when,
                static_cast<unsigned long>(rtos::state().taskCount));
}

// ---- the networking task: frames from the link into the stack ----

rtos::Tcb g_networkTcb;
rtos::StackWord g_networkStack[kNetworkStackWords];
TcpIpStack* g_stack = nullptr;
std::atomic<bool> g_networkStop{false};
std::atomic<bool> g_networkDone{false};

void networkTask(void*)
{
    while (!g_networkStop.load()) {
        g_stack->poll(kPollFrames);
        rtos::timeDelay(1);
    }
    g_networkDone.store(true);
    rtos::taskDelete(nullptr);
}

void startNetworkTask()
{
    g_networkStop.store(false);
    g_networkDone.store(false);
    rtos::TaskParams params;
    params.name = "netprobe networking";
    params.entry = networkTask;
    params.priority = kNetworkTaskPriority;
    params.stackBase = g_networkStack;
    params.stackSizeWords = kNetworkStackWords;
    params.stackLimitWords = kNetworkStackWords / 10;
    if (rtos::taskCreate(g_networkTcb, params) != rtos::Err::None)
        fail("the networking task cannot start");
}

void stopNetworkTask()
{
    g_networkStop.store(true);
    while (!g_networkDone.load())
        rtos::timeDelay(1);
}

// ---- the services of a round ----

netkit::sockaddr_in socketAddress(std::uint32_t address, std::uint16_t port)
{
    netkit::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = netkit::kAfInet;
    a.sin_port = netkit::hton16(port);
    a.sin_addr.s_addr = address;
    return a;
}

int openSocket(int type, std::uint16_t port)
{
    const int s = netkit::socket(netkit::kAfInet, type, 0);
    if (s < 0)
        fail("socket() failed");
    const int one = 1;
    netkit::setsockopt(s, netkit::kSolSocket, netkit::kSoReuseAddr, &one, sizeof one);
    if (type == netkit::kSockDgram)
        netkit::setsockopt(s, netkit::kSolSocket, netkit::kSoBroadcast, &one, sizeof one);
    const netkit::sockaddr_in address = socketAddress(netkit::kInaddrAny, port);
    if (netkit::bind(s, reinterpret_cast<const netkit::sockaddr*>(&address), sizeof address) != 0)
        fail("bind() failed");
    if (type == netkit::kSockStream && netkit::listen(s, kListenBacklog) != 0)
        fail("listen() failed");
    return s;
}

bool sendAll(int s, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const int sent = netkit::send(s, data, size, 0);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

class Round {
public:
    explicit Round(const std::string& hostName)
        : m_hello("netprobe hello " + hostName)
    {
        m_listener = openSocket(netkit::kSockStream, kEchoPort);
        m_control = openSocket(netkit::kSockDgram, kControlPort);
    }
    ~Round()
    {
        endSession();
        netkit::close(m_listener);
        netkit::close(m_control);
    }
    Round(const Round&) = delete;
    Round& operator=(const Round&) = delete;

    // Serves until the time is up or a peer says stop.
    void serve(rtos::Tick duration)
    {
        const rtos::Tick start = rtos::tickCount();
        rtos::Tick nextHello = start;
        while (!m_stopped && static_cast<rtos::Tick>(rtos::tickCount() - start) < duration) {
            if (static_cast<std::int32_t>(rtos::tickCount() - nextHello) >= 0) {
                sayHello();
                nextHello += kHelloPeriodTicks;
            }
            waitAndServe();
        }
    }

private:
    void sayHello()
    {
        const netkit::sockaddr_in to = socketAddress(netkit::kInaddrBroadcast, kControlPort);
        netkit::sendto(m_control, m_hello.data(), m_hello.size(), 0,
                       reinterpret_cast<const netkit::sockaddr*>(&to), sizeof to);
    }

    void waitAndServe()
    {
        netkit::fd_set readable;
        netkit::fd_zero(readable);
        netkit::fd_add(m_listener, readable);
        netkit::fd_add(m_control, readable);
        int highest = m_listener > m_control ? m_listener : m_control;
        if (m_client >= 0) {
            netkit::fd_add(m_client, readable);
            highest = m_client > highest ? m_client : highest;
        }
        netkit::timeval timeout{0, kSelectMicros};
        if (netkit::select(highest + 1, &readable, nullptr, nullptr, &timeout) <= 0)
            return;
        if (netkit::fd_isset(m_control, readable))
            readCommand();
        if (netkit::fd_isset(m_listener, readable))
            acceptPeer();
        if (m_client >= 0 && netkit::fd_isset(m_client, readable))
            echo();
    }

    void readCommand()
    {
        char command[kCommandSize] = {};
        const int length =
            netkit::recvfrom(m_control, command, sizeof command - 1, 0, nullptr, nullptr);
        if (length > 0 && std::strncmp(command, kStopCommand, std::strlen(kStopCommand)) == 0)
            m_stopped = true;
    }

    void acceptPeer()
    {
        const int peer = netkit::accept(m_listener, nullptr, nullptr);
        if (peer < 0)
            return;
        if (m_client >= 0) {  // one session at a time
            netkit::close(peer);
            return;
        }
        m_client = peer;
        m_sessionBytes = 0;
        startCountingAllocations();
    }

    // Sending and receiving must not touch the heap: the session counts what it allocates.
    void echo()
    {
        static unsigned char chunk[kEchoChunk];
        const int received = netkit::recv(m_client, chunk, sizeof chunk, 0);
        if (received <= 0 || !sendAll(m_client, chunk, static_cast<std::size_t>(received))) {
            endSession();
            return;
        }
        m_sessionBytes += static_cast<std::uint64_t>(received);
    }

    void endSession()
    {
        if (m_client < 0)
            return;
        const int allocations = stopCountingAllocations();
        netkit::close(m_client);
        m_client = -1;
        std::printf("netprobe: echo session: %llu bytes, %d heap allocations\n",
                    static_cast<unsigned long long>(m_sessionBytes), allocations);
    }

    const std::string m_hello;  // made once: serving allocates nothing
    int m_listener = -1;
    int m_control = -1;
    int m_client = -1;
    std::uint64_t m_sessionBytes = 0;
    bool m_stopped = false;
};

// ---- the steps ----

void initialiseLink(TcpIpStack& stack, const Settings& settings)
{
    if (!stack.initializeEthLink(settings.mac))
        fail("the Ethernet link did not initialise");
    // Auto-negotiation has restarted: frames cross once the PHY's link is up again.
    rtos::timeDelay(ticks(settings.linkSettleSeconds));
}

void sendIndications(TcpIpStack& stack, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        std::printf("netprobe: boot-up indication %s\n",
                    stack.requestMagicPacket() ? "sent" : "failed");
        rtos::timeDelay(kIndicationPeriodTicks);
    }
}

void waitForMagicPacket(TcpIpStack& stack, double seconds)
{
    std::printf("netprobe: looking for the magic packet\n");
    const rtos::Tick start = rtos::tickCount();
    while (static_cast<rtos::Tick>(rtos::tickCount() - start) < ticks(seconds)) {
        if (stack.lookForMagicPkt()) {
            std::printf("magic packet found\n");
            return;
        }
        rtos::timeDelay(kMagicPollTicks);
    }
    std::printf("no magic packet\n");
}

void runRound(TcpIpStack& stack, const Settings& settings, unsigned round, bool linkReady)
{
    if (!linkReady)
        initialiseLink(stack, settings);
    try {
        stack.startTcpIp(settings.hostName, settings.config, settings.mdns, settings.info,
                         settings.fallback);
    } catch (const std::exception& e) {
        std::printf("netprobe: start failed: %s\n", e.what());
        fail("the stack did not start");
    }
    std::printf("netprobe: round %u started\n", round);
    g_stack = &stack;
    startNetworkTask();
    {
        Round services(settings.hostName);
        const bool last = round == settings.rounds;
        services.serve(ticks(last ? settings.serveSeconds : settings.roundSeconds));
    }
    stopNetworkTask();
    stack.stop();
    std::printf("netprobe: round %u stopped\n", round);
    printHoldings("after stop");
}

void printMac(const cal::eth::eth_addr& mac)
{
    char text[kMacTextSize];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac.bytes[0], mac.bytes[1],
                  mac.bytes[2], mac.bytes[3], mac.bytes[4], mac.bytes[5]);
    std::printf("netprobe: mac %s\n", text);
}

void probe()
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    rtos::roundRobinConfigure(true, kRoundRobinQuantum);
    const std::shared_ptr<cc::syslog::CallbackLogger>& logger =
        cc::syslog::CallbackLogger::instance();
    logger->setCallback([](std::string line) { std::printf("log: %s\n", line.c_str()); });

    const Settings settings = readSettings();
    printMac(settings.mac);
    printHoldings("before start");
    TcpIpStack stack(kInterfaceName, logger);
    bool linkReady = false;
    if (settings.indications > 0 || settings.magicWaitSeconds > 0) {
        initialiseLink(stack, settings);
        linkReady = true;
        sendIndications(stack, settings.indications);
        if (settings.magicWaitSeconds > 0)
            waitForMagicPacket(stack, settings.magicWaitSeconds);
    }
    for (unsigned round = 1; round <= settings.rounds; ++round) {
        runRound(stack, settings, round, linkReady);
        linkReady = false;
    }
    std::printf("netprobe: end\n");
    flushConsole();
    sim::endRun(sim::RunEnd::Handoff);
}

}  // namespace

int main()
{
    cal::setFirstThreadEntry([] {
        try {
            probe();
        } catch (const std::exception& e) {
            flushConsole();
            sim::fault("netprobe: unexpected exception: %s", e.what());
        }
    });
    return cal::startRtos() == 0 ? 0 : 1;
}

}  // namespace netprobe
