// The responder's announcements, answers and goodbyes, read back by a small DNS decoder; the
// DHCP client against a server played by the test; AutoIP on a link where nobody answers.
#include "frame_loop.h"

#include <fieldbus/tl/tcpip/port/tcpip_port.h>

#include <netkit/netkit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using frameloop::be16;
using frameloop::be32;
using frameloop::Frame;
using frameloop::ip;
using frameloop::kKitIp;
using frameloop::kPeerIp;
using frameloop::loop;

constexpr std::uint16_t kMdnsPort = 5353;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint16_t kTypeTxt = 16;
constexpr std::uint16_t kTypeSrv = 33;
const std::uint8_t kGroupMac[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb};

struct Record {
    std::string name;
    std::uint16_t type;
    std::uint32_t ttl;
    std::vector<std::uint8_t> rdata;
    std::string target;  // PTR and SRV: the name in the data
};

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<std::string> questions;
    std::vector<Record> answers;
    std::vector<Record> additionals;
};

// Names with compression pointers, as any resolver reads them.
bool read_name(const std::uint8_t* p, std::size_t n, std::size_t& at, std::string& out)
{
    out.clear();
    std::size_t pos = at;
    bool jumped = false;
    for (int hops = 0; hops < 20; ++hops) {
        if (pos >= n)
            return false;
        const std::uint8_t len = p[pos];
        if ((len & 0xc0) == 0xc0) {
            if (!jumped)
                at = pos + 2;
            jumped = true;
            pos = static_cast<std::size_t>(len & 0x3f) << 8 | p[pos + 1];
            continue;
        }
        if (len == 0) {
            if (!jumped)
                at = pos + 1;
            return true;
        }
        if (!out.empty())
            out += '.';
        out.append(reinterpret_cast<const char*>(p + pos + 1), len);
        pos += 1u + len;
    }
    return false;
}

bool decode(const std::uint8_t* p, std::size_t n, Message& m)
{
    if (n < 12)
        return false;
    m.id = be16(p);
    m.flags = be16(p + 2);
    const int qd = be16(p + 4);
    const int an = be16(p + 6);
    const int ns = be16(p + 8);
    const int ar = be16(p + 10);
    std::size_t at = 12;
    for (int i = 0; i < qd; ++i) {
        std::string name;
        if (!read_name(p, n, at, name) || at + 4 > n)
            return false;
        m.questions.push_back(name);
        at += 4;
    }
    for (int i = 0; i < an + ns + ar; ++i) {
        Record r;
        if (!read_name(p, n, at, r.name) || at + 10 > n)
            return false;
        r.type = be16(p + at);
        r.ttl = be32(p + at + 4);
        const std::size_t len = be16(p + at + 8);
        at += 10;
        if (at + len > n)
            return false;
        r.rdata.assign(p + at, p + at + len);
        std::size_t inner = at + (r.type == kTypeSrv ? 6 : 0);
        if (r.type == kTypePtr || r.type == kTypeSrv)
            read_name(p, n, inner, r.target);
        at += len;
        (i < an ? m.answers : m.additionals).push_back(r);
    }
    return true;
}

const Record* find(const std::vector<Record>& records, const std::string& name, std::uint16_t type)
{
    for (const Record& r : records) {
        if (r.name == name && r.type == type)
            return &r;
    }
    return nullptr;
}

// The next mDNS message the kit sends, decoded.
bool next_message(Message& m, std::uint16_t port = kMdnsPort)
{
    Frame frame{};
    if (!loop().wait_frame([port](const Frame& f) { return frameloop::is_udp(f, port); }, frame))
        return false;
    std::size_t length = 0;
    const std::uint8_t* payload = frameloop::udp_payload(frame, length);
    return decode(payload, length, m);
}

void name(std::vector<std::uint8_t>& out, std::initializer_list<const char*> labels)
{
    for (const char* label : labels) {
        out.push_back(static_cast<std::uint8_t>(std::strlen(label)));
        out.insert(out.end(), label, label + std::strlen(label));
    }
    out.push_back(0);
}

void query(const std::vector<std::uint8_t>& message, std::uint16_t port = kMdnsPort)
{
    std::uint8_t frame[frameloop::kFrameMax];
    const std::uint32_t group = frameloop::ip(224, 0, 0, 251);
    const std::size_t length = frameloop::udp_frame(frame, kGroupMac, kPeerIp, group, port,
                                                    kMdnsPort, message.data(), message.size());
    ASSERT_TRUE(loop().inject(frame, length));
}

// The service as the facade registers it: a 500-byte record with a 255-byte entry.
std::vector<std::uint8_t> txt_record()
{
    std::vector<std::uint8_t> txt;
    for (const char* entry : {"v=1", "i=X0", "t=tcp", "b"}) {
        txt.push_back(static_cast<std::uint8_t>(std::strlen(entry)));
        txt.insert(txt.end(), entry, entry + std::strlen(entry));
    }
    txt.push_back(255);
    txt.insert(txt.end(), 255, 'a');
    while (txt.size() < netkit::kMdnsTxtMax - 1) {
        const std::size_t room = netkit::kMdnsTxtMax - 1 - txt.size();
        txt.push_back(static_cast<std::uint8_t>(room > 200 ? 199 : room - 1));
        txt.insert(txt.end(), txt.back(), 'z');
    }
    return txt;
}

class Responder : public testing::Test {
protected:
    void SetUp() override
    {
        loop().open();
        NvWrite(kTcpipMdnsInstanceName, "Card 7", kTcpipParamText);
        m_txt = txt_record();
        loop().take();
        m_service = netkit::mdns_srv_register(m_txt.data(), m_txt.size(), kTcpipMdnsInstanceName,
                                              "_tarsel._tcp", nullptr, 2020);
        ASSERT_NE(m_service, nullptr);
    }
    void TearDown() override { loop().close(); }

    void* m_service = nullptr;
    std::vector<std::uint8_t> m_txt;
};

TEST_F(Responder, AnnouncesTheServiceWithAllItsRecords)
{
    Message m;
    ASSERT_TRUE(next_message(m));
    EXPECT_EQ(m.flags, 0x8400);
    const Record* ptr = find(m.answers, "_tarsel._tcp.local", kTypePtr);
    ASSERT_NE(ptr, nullptr);
    EXPECT_EQ(ptr->target, "Card 7._tarsel._tcp.local");
    const Record* srv = find(m.answers, "Card 7._tarsel._tcp.local", kTypeSrv);
    ASSERT_NE(srv, nullptr);
    EXPECT_EQ(be16(srv->rdata.data() + 4), 2020);
    EXPECT_EQ(srv->target, "ControlCardPboot.local");
    const Record* txt = find(m.answers, "Card 7._tarsel._tcp.local", kTypeTxt);
    ASSERT_NE(txt, nullptr);
    EXPECT_EQ(txt->rdata, m_txt);
    EXPECT_EQ(txt->rdata.size(), netkit::kMdnsTxtMax - 1);
    const Record* a = find(m.answers, "ControlCardPboot.local", kTypeA);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::memcmp(a->rdata.data(), &kKitIp, 4), 0);
    EXPECT_EQ(a->ttl, 120u);
    // The group was joined through the interface's ioctl.
    EXPECT_GE(loop().group_joins(), 1);
}

TEST_F(Responder, AnswersTypeAndEnumerationQueriesWithCompressedNames)
{
    frameloop::sleep_ms(3000);  // the announcements are over
    loop().take();
    std::vector<std::uint8_t> q = {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
    name(q, {"_services", "_dns-sd", "_udp", "local"});
    q.insert(q.end(), {0, kTypePtr, 0, 1});
    // "_tarsel._tcp" and a pointer to "local" in the first question.
    q.push_back(7);
    q.insert(q.end(), {'_', 't', 'a', 'r', 's', 'e', 'l'});
    q.push_back(4);
    q.insert(q.end(), {'_', 't', 'c', 'p'});
    q.insert(q.end(), {0xc0, static_cast<std::uint8_t>(12 + 1 + 9 + 1 + 7 + 1 + 4)});
    q.insert(q.end(), {0, kTypePtr, 0x80, 1});  // unicast-response bit set
    query(q);
    Message m;
    ASSERT_TRUE(next_message(m));
    const Record* enumeration = find(m.answers, "_services._dns-sd._udp.local", kTypePtr);
    ASSERT_NE(enumeration, nullptr);
    EXPECT_EQ(enumeration->target, "_tarsel._tcp.local");
    ASSERT_NE(find(m.answers, "_tarsel._tcp.local", kTypePtr), nullptr);
    EXPECT_NE(find(m.additionals, "Card 7._tarsel._tcp.local", kTypeSrv), nullptr);
    EXPECT_NE(find(m.additionals, "Card 7._tarsel._tcp.local", kTypeTxt), nullptr);
    EXPECT_NE(find(m.additionals, "ControlCardPboot.local", kTypeA), nullptr);
}

TEST_F(Responder, ALegacyResolverGetsAUnicastAnswerToItsQuestion)
{
    frameloop::sleep_ms(3000);
    loop().take();
    std::vector<std::uint8_t> q = {0x42, 0x42, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    name(q, {"controlcardpboot", "local"});  // names compare without case
    q.insert(q.end(), {0, kTypeA, 0, 1});
    query(q, 40000);
    Message m;
    ASSERT_TRUE(next_message(m, 40000));
    EXPECT_EQ(m.id, 0x4242);
    ASSERT_EQ(m.questions.size(), 1u);
    const Record* a = find(m.answers, "ControlCardPboot.local", kTypeA);
    ASSERT_NE(a, nullptr);
    EXPECT_LE(a->ttl, 10u);
}

TEST_F(Responder, QueriesForOtherNamesGetNoAnswer)
{
    frameloop::sleep_ms(3000);
    loop().take();
    std::vector<std::uint8_t> q = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    name(q, {"_http", "_tcp", "local"});
    q.insert(q.end(), {0, kTypePtr, 0, 1});
    query(q);
    Message m;
    EXPECT_FALSE(next_message(m));
}

TEST_F(Responder, SaysGoodbyeWhenTheServiceGoes)
{
    frameloop::sleep_ms(3000);
    loop().take();
    ASSERT_EQ(netkit::mdns_srv_unregister(m_service), 0);
    Message m;
    ASSERT_TRUE(next_message(m));
    const Record* ptr = find(m.answers, "_tarsel._tcp.local", kTypePtr);
    ASSERT_NE(ptr, nullptr);
    EXPECT_EQ(ptr->ttl, 0u);
    EXPECT_EQ(netkit::mdns_srv_unregister(m_service), netkit::kErrArgument);
}

TEST_F(Responder, RefusesWhatItCannotAnnounce)
{
    const std::uint8_t big[netkit::kMdnsTxtMax + 1] = {};
    EXPECT_EQ(
        netkit::mdns_srv_register(big, sizeof big, kTcpipMdnsInstanceName, "_x._tcp", nullptr, 1),
        nullptr);
    EXPECT_EQ(netkit::mdns_srv_register(big, 10, kTcpipMdnsInstanceName, "_x._sctp", nullptr, 1),
              nullptr);
    void* more[netkit::kMdnsServicesMax - 1];
    for (void*& service : more) {
        service = netkit::mdns_srv_register(big, 10, kTcpipMdnsInstanceName, "_x._udp", nullptr, 1);
        EXPECT_NE(service, nullptr);
    }
    EXPECT_EQ(netkit::mdns_srv_register(big, 10, kTcpipMdnsInstanceName, "_y._udp", nullptr, 1),
              nullptr);
}

// --- DHCP and AutoIP ------------------------------------------------------------------------

constexpr std::uint16_t kDhcpServerPort = 67;
constexpr std::uint16_t kDhcpClientPort = 68;
constexpr std::size_t kBootpOptions = 240;
const std::uint8_t kBroadcastMac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const std::uint8_t kWanted[] = {3, 6, 42, 12, 81, 54};

struct Bootp {
    std::uint32_t xid = 0;
    int type = 0;
    std::vector<std::uint8_t> requested;  // the parameter request list
    std::string host_name;                // option 12
};

bool read_bootp(const Frame& frame, Bootp& out)
{
    std::size_t length = 0;
    const std::uint8_t* m = frameloop::udp_payload(frame, length);
    if (length < kBootpOptions || m[0] != 1)
        return false;
    out.xid = be32(m + 4);
    for (std::size_t at = kBootpOptions; at + 1 < length && m[at] != 255;) {
        if (m[at] == 0) {
            ++at;
            continue;
        }
        const std::uint8_t code = m[at];
        const std::uint8_t size = m[at + 1];
        if (code == 53)
            out.type = m[at + 2];
        if (code == 55)
            out.requested.insert(out.requested.end(), m + at + 2, m + at + 2 + size);
        if (code == 12)
            out.host_name.assign(reinterpret_cast<const char*>(m + at + 2), size);
        at += 2u + size;
    }
    return true;
}

bool next_bootp(int type, Bootp& out)
{
    Frame frame{};
    return loop().wait_frame(
        [&](const Frame& f) {
            return frameloop::is_udp(f, kDhcpServerPort) && read_bootp(f, out) && out.type == type;
        },
        frame);
}

void option(std::vector<std::uint8_t>& out, std::uint8_t code, std::vector<std::uint8_t> value)
{
    out.push_back(code);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

std::vector<std::uint8_t> bytes_of(std::uint32_t address)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&address);
    return {p, p + 4};
}

std::vector<std::uint8_t> text(const char* t)
{
    return {t, t + std::strlen(t)};
}

void serve(std::uint32_t xid, std::uint8_t type, const std::vector<std::uint8_t>& options)
{
    std::vector<std::uint8_t> m(kBootpOptions, 0);
    m[0] = 2;
    m[1] = 1;
    m[2] = 6;
    m[4] = static_cast<std::uint8_t>(xid >> 24);
    m[5] = static_cast<std::uint8_t>(xid >> 16);
    m[6] = static_cast<std::uint8_t>(xid >> 8);
    m[7] = static_cast<std::uint8_t>(xid);
    const std::uint32_t offered = ip(10, 0, 0, 50);
    std::memcpy(m.data() + 16, &offered, 4);
    std::memcpy(m.data() + 28, frameloop::kKitMac, 6);
    const std::uint8_t cookie[4] = {0x63, 0x82, 0x53, 0x63};
    std::memcpy(m.data() + 236, cookie, 4);
    option(m, 53, {type});
    m.insert(m.end(), options.begin(), options.end());
    m.push_back(255);
    std::uint8_t frame[frameloop::kFrameMax];
    const std::size_t length =
        frameloop::udp_frame(frame, kBroadcastMac, kPeerIp, ip(255, 255, 255, 255), kDhcpServerPort,
                             kDhcpClientPort, m.data(), m.size());
    ASSERT_TRUE(loop().inject(frame, length));
}

bool wait_report(int report, int ms)
{
    for (int waited = 0; waited <= ms; waited += 10) {
        for (int r : loop().reports()) {
            if (r == report)
                return true;
        }
        frameloop::sleep_ms(10);
    }
    return false;
}

class Dhcp : public testing::Test {
protected:
    void TearDown() override { loop().close(); }
};

TEST_F(Dhcp, AsksForTheTransportsOptionsAndKeepsWhatTheAcknowledgementCarried)
{
    loop().open(netkit::kNetifDhcp, false);
    netkit::netif& interface = loop().interface();
    netkit::tcpip_lock();
    for (std::uint8_t code : kWanted)
        EXPECT_EQ(netkit::DhcpCliAddReqOption(&interface, code), 0);
    EXPECT_EQ(netkit::DhcpCliAddReqOption(&interface, 3), 0);  // once is enough
    EXPECT_EQ(netkit::module_request(netkit::kModuleOpenInterface, &interface), 0);
    netkit::tcpip_unlock();

    Bootp discover;
    ASSERT_TRUE(next_bootp(1, discover));
    for (std::uint8_t code : kWanted) {
        EXPECT_EQ(std::count(discover.requested.begin(), discover.requested.end(), code), 1)
            << int(code);
    }
    EXPECT_EQ(discover.host_name, "ControlCardPboot");
    // Without the host-name option from here on.
    netkit::tcpip_lock();
    EXPECT_EQ(netkit::DhcpCliApplyHostName(&interface, 0), 0);
    netkit::tcpip_unlock();
    std::vector<std::uint8_t> offer;
    option(offer, 54, bytes_of(kPeerIp));
    option(offer, 1, bytes_of(frameloop::kMask));
    option(offer, 3, bytes_of(kPeerIp));
    option(offer, 51, {0, 0, 0x0e, 0x10});
    serve(discover.xid, 2, offer);

    Bootp request;
    ASSERT_TRUE(next_bootp(3, request));
    EXPECT_EQ(std::count(request.requested.begin(), request.requested.end(), 42), 1);
    EXPECT_EQ(request.host_name, "");
    std::vector<std::uint8_t> ack;
    option(ack, 54, bytes_of(kPeerIp));
    option(ack, 1, bytes_of(frameloop::kMask));
    option(ack, 51, {0, 0, 0x0e, 0x10});
    ack.insert(ack.end(), {3, 8});
    const auto routers = bytes_of(kPeerIp);
    ack.insert(ack.end(), routers.begin(), routers.end());
    ack.insert(ack.end(), {10, 0, 0, 3});
    option(ack, 6, {10, 0, 0, 4, 10, 0, 0, 5});
    option(ack, 12, text("card-7"));
    option(ack, 15, text("example.net"));
    option(ack, 42, {10, 0, 0, 6, 10, 0, 0, 7});
    std::vector<std::uint8_t> fqdn = {0, 0, 0};
    const auto name_text = text("card-7.example.net");
    fqdn.insert(fqdn.end(), name_text.begin(), name_text.end());
    option(ack, 81, fqdn);
    serve(request.xid, 5, ack);

    ASSERT_TRUE(wait_report(netkit::kReportUp, 2000));
    netkit::netif_state state{};
    ASSERT_TRUE(netkit::netif_get_state(&interface, state));
    EXPECT_EQ(state.ip_addr, ip(10, 0, 0, 50));
    EXPECT_EQ(state.netmask, frameloop::kMask);
    EXPECT_EQ(state.gateway, kPeerIp);
    EXPECT_TRUE(state.up);

    std::uint8_t value[255];
    netkit::tcpip_lock();
    EXPECT_EQ(netkit::DhcpCliGetOption(&interface, 3, value, sizeof value), 8);  // both routers
    EXPECT_EQ(netkit::DhcpCliGetOption(&interface, 6, value, sizeof value), 8);
    EXPECT_EQ(value[3], 4);
    EXPECT_EQ(netkit::DhcpCliGetOption(&interface, 42, value, sizeof value), 8);
    EXPECT_EQ(value[7], 7);
    EXPECT_EQ(netkit::DhcpCliGetOption(&interface, 12, value, sizeof value), 6);
    EXPECT_EQ(std::memcmp(value, "card-7", 6), 0);
    EXPECT_EQ(netkit::DhcpCliGetOption(&interface, 15, value, sizeof value), 11);
    EXPECT_EQ(netkit::DhcpCliGetOption(&interface, 54, value, sizeof value), 4);
    EXPECT_EQ(netkit::DhcpCliGetOption(&interface, 81, value, 4), 21);  // copied: 4
    EXPECT_EQ(value[3], 'c');
    EXPECT_EQ(netkit::DhcpCliGetOption(&interface, 119, value, sizeof value), -1);
    netkit::tcpip_unlock();
}

TEST_F(Dhcp, AutoipTakesALinkLocalAddressWhenNobodyObjects)
{
    loop().open(netkit::kNetifAutoip, true);
    ASSERT_TRUE(wait_report(netkit::kReportAutoipUp, 20000));
    netkit::netif_state state{};
    ASSERT_TRUE(netkit::netif_get_state(&loop().interface(), state));
    const auto* address = reinterpret_cast<const std::uint8_t*>(&state.ip_addr);
    EXPECT_EQ(address[0], 169);
    EXPECT_EQ(address[1], 254);
    EXPECT_EQ(state.autoip_addr, state.ip_addr);
    // A responder on the link-local address announces there too.
    EXPECT_TRUE(state.up);
}

}  // namespace
