// A small mDNS/DNS-SD responder on lwIP's UDP: it answers queries for the services' type, the
// service enumeration, the instance's SRV and TXT and the host's A record, announces a service
// when it is registered, when an interface gets an address and when its TXT record changes, and
// says goodbye (TTL 0) when it goes. Every part runs under the stack lock: in the stack's task
// for queries and timers, or in the caller's task, which takes the lock.
#include "kit.h"

#include <lwip/igmp.h>
#include <lwip/ip_addr.h>
#include <lwip/timeouts.h>
#include <lwip/udp.h>

#include <cctype>
#include <cstring>

namespace netkit {
namespace {

// Turns the table of registered services into DNS packets. A query runs through received, which
// reads the questions with read_name, gathers what they touch in a Selection through select_for,
// refreshes the TXT records and has build write the reply; announcements hand build a fixed
// Selection instead. build writes into the one buffer g_packet and send copies it out, so a packet
// must be sent before the next is built. Names are made afresh each time from the stored settings.
// Without the socket that mdns_start opens, nothing is sent.
constexpr std::uint16_t kMdnsPort = 5353;
constexpr std::uint32_t kMdnsGroup = PP_HTONL(LWIP_MAKEU32(224, 0, 0, 251));
constexpr std::uint8_t kMdnsTtl = 255;
// RFC 6762: records naming a host live 120 s, the others 75 minutes.
constexpr std::uint32_t kHostRecordTtl = 120;
constexpr std::uint32_t kOtherRecordTtl = 4500;
// A legacy resolver (not from port 5353) gets short-lived unicast answers.
constexpr std::uint32_t kLegacyTtl = 10;
constexpr std::uint32_t kAnnounceInterval = 1000;  // ms
constexpr int kAnnouncements = 2;

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint16_t kTypeTxt = 16;
constexpr std::uint16_t kTypeSrv = 33;
constexpr std::uint16_t kTypeAny = 255;
constexpr std::uint16_t kClassIn = 1;
// The top bit of a question's class asks for a unicast reply and is no part of the class: 0x8001
// still counts as class 1.
constexpr std::uint16_t kClassMask = 0x7fff;
constexpr std::uint16_t kCacheFlush = 0x8000;
constexpr std::uint16_t kFlagResponse = 0x8000;
constexpr std::uint16_t kFlagAuthoritative = 0x0400;
constexpr std::uint16_t kOpcodeMask = 0x7800;
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kPacketMax = 1472;  // a UDP payload in one Ethernet frame
constexpr std::size_t kLabelMax = 63;
// The longest name built here has five labels: subtype, _sub, the two of the type and local. A
// name in a packet with more than twelve makes read_name fail.
constexpr int kLabelsMax = 12;
constexpr int kQuestionsMax = 8;
constexpr int kPointerHopsMax = 16;
constexpr std::uint8_t kPointerTag = 0xc0;

// A domain name as labels; the texts point into a Name's own storage or at constants.
struct Name {
    int count = 0;
    const char* label[kLabelsMax];
    std::uint8_t length[kLabelsMax];

    void add(const char* text, std::size_t size)
    {
        // A label that does not fit is dropped without a sign, so callers have to keep to 63 bytes
        // and twelve labels themselves.
        if (count < kLabelsMax && size <= kLabelMax) {
            label[count] = text;
            length[count] = static_cast<std::uint8_t>(size);
            ++count;
        }
    }
    void add(const char* text) { add(text, std::strlen(text)); }
};

// A name read from a packet, with room for its labels.
struct ReadName {
    Name name;
    // name points into this array, so a ReadName is filled and used in place; a copy would still
    // point at the original's storage.
    char storage[kLabelsMax][kLabelMax];
};

struct Service {
    // A slot's address serves as the caller's handle and as the timer's argument, so a service
    // stays in its slot until it is withdrawn.
    bool in_use = false;
    char type[2][kLabelMax + 1] = {};  // "_tarsel", "_tcp"
    char subtype[kLabelMax + 1] = {};
    // The key under which NvReadStr finds the instance name, not the name itself; names_of looks
    // it up each time.
    char instance_key[64] = {};
    std::uint16_t port = 0;
    std::uint8_t txt[kMdnsTxtMax] = {};
    std::size_t txt_length = 0;
    mdns_refresh_hook hook = nullptr;
    void* context = nullptr;
    int announcements_left = 0;
};

Service g_services[kMdnsServicesMax];
udp_pcb* g_pcb = nullptr;
std::uint8_t g_packet[kPacketMax];

bool same_label(const char* a, std::size_t a_length, const char* b, std::size_t b_length)
{
    if (a_length != b_length)
        return false;
    for (std::size_t i = 0; i < a_length; ++i) {
        // DNS names compare without regard to ASCII case. The cast matters because tolower is
        // undefined for negative values, which bytes above 127 become where char is signed.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool same_name(const Name& a, const Name& b)
{
    if (a.count != b.count)
        return false;
    for (int i = 0; i < a.count; ++i) {
        if (!same_label(a.label[i], a.length[i], b.label[i], b.length[i]))
            return false;
    }
    return true;
}

// --- Names of the records -------------------------------------------------------------------

struct Names {
    // The names below point into these two arrays, so a filled Names must not be copied: the copy
    // would still refer to the first one's text.
    char instance[kLabelMax + 1] = {};
    char host[kLabelMax + 1] = {};
    Name enumeration;
    Name type;
    Name subtype;
    Name instance_name;
    Name host_name;
};

void type_of(const Service& service, Name& name)
{
    // Appends to what the name already holds. With the type _tarsel._tcp, an empty name becomes
    // _tarsel._tcp.local, and one that holds the label Desk becomes Desk._tarsel._tcp.local.
    name.add(service.type[0]);
    name.add(service.type[1]);
    name.add("local");
}

void names_of(Service& service, Names& names)
{
    const char* host = host_name();
    std::strncpy(names.host, host != nullptr ? host : "netkit", kLabelMax);
    // Without a stored instance name the host's stands in: an empty label would end the name.
    if (NvReadStr(service.instance_key, names.instance, static_cast<int>(kLabelMax)) != 0 ||
        names.instance[0] == 0)
        std::strcpy(names.instance, names.host);
    names.instance[kLabelMax] = 0;
    names.enumeration.add("_services");
    names.enumeration.add("_dns-sd");
    names.enumeration.add("_udp");
    names.enumeration.add("local");
    type_of(service, names.type);
    if (service.subtype[0] != 0) {
        names.subtype.add(service.subtype);
        names.subtype.add("_sub");
        type_of(service, names.subtype);
    }
    names.instance_name.add(names.instance);
    type_of(service, names.instance_name);
    names.host_name.add(names.host);
    names.host_name.add("local");
}

// --- Writing a response ---------------------------------------------------------------------

class Writer {
public:
    Writer() = default;

    void u16(std::uint16_t value)
    {
        byte(static_cast<std::uint8_t>(value >> 8));
        byte(static_cast<std::uint8_t>(value));
    }
    void u32(std::uint32_t value)
    {
        u16(static_cast<std::uint16_t>(value >> 16));
        u16(static_cast<std::uint16_t>(value));
    }
    void bytes(const void* data, std::size_t size)
    {
        // Nothing is written past the packet's end. A part that does not fit is left out and
        // m_full stays set, even if a shorter part fits later, so build can discard the whole
        // packet at the end.
        if (m_at + size > kPacketMax) {
            m_full = true;
            return;
        }
        std::memcpy(g_packet + m_at, data, size);
        m_at += size;
    }
    void name(const Name& name)
    {
        // Each label goes out as a length byte and its text, and a zero byte ends the name:
        // desk.local takes 5 + 6 + 1 = 12 bytes. Names are written in full, without compression
        // pointers.
        for (int i = 0; i < name.count; ++i) {
            byte(name.length[i]);
            bytes(name.label[i], name.length[i]);
        }
        byte(0);
    }
    // A record's fixed part; rdata follows, then finish() writes its length.
    void record(const Name& owner, std::uint16_t type, bool unique, std::uint32_t ttl)
    {
        name(owner);
        u16(type);
        // Shared records such as PTR leave the cache-flush bit clear, since other hosts may have
        // their own under the same name; with the bit set, receivers drop older data for the
        // record.
        u16(static_cast<std::uint16_t>(kClassIn | (unique ? kCacheFlush : 0)));
        u32(ttl);
        // Marks where the length field stands; its value is unknown until the rdata is written, so
        // a zero holds the place.
        m_rdata = m_at;
        u16(0);
    }
    void finish()
    {
        // For an A record whose length field is at 40, the four address bytes end at 46, and 46 -
        // 40 - 2 gives 4. In a full packet the field itself may lie past the end, so it is left
        // alone.
        const std::size_t size = m_at - m_rdata - 2;
        if (!m_full) {
            g_packet[m_rdata] = static_cast<std::uint8_t>(size >> 8);
            g_packet[m_rdata + 1] = static_cast<std::uint8_t>(size);
        }
    }
    void set_u16(std::size_t at, std::uint16_t value)
    {
        g_packet[at] = static_cast<std::uint8_t>(value >> 8);
        g_packet[at + 1] = static_cast<std::uint8_t>(value);
    }

    std::size_t size() const { return m_at; }
    bool full() const { return m_full; }

private:
    void byte(std::uint8_t value) { bytes(&value, 1); }

    std::size_t m_at = 0;
    std::size_t m_rdata = 0;
    bool m_full = false;
};

// What one response carries, as flags per service and for the host.
enum Record : unsigned {
    kRecordEnumeration = 1u << 0,
    kRecordPtr = 1u << 1,
    kRecordSubtypePtr = 1u << 2,
    kRecordSrv = 1u << 3,
    kRecordTxt = 1u << 4,
};
constexpr unsigned kAllRecords =
    kRecordEnumeration | kRecordPtr | kRecordSubtypePtr | kRecordSrv | kRecordTxt;

struct Selection {
    unsigned answers[kMdnsServicesMax] = {};
    unsigned additionals[kMdnsServicesMax] = {};
    bool host_answer = false;
    bool host_additional = false;

    bool operator==(const Selection& other) const
    {
        return std::memcmp(answers, other.answers, sizeof answers) == 0 &&
               std::memcmp(additionals, other.additionals, sizeof additionals) == 0 &&
               host_answer == other.host_answer && host_additional == other.host_additional;
    }

    bool empty() const
    {
        // Additionals alone do not justify a response, so they are not looked at.
        for (int i = 0; i < kMdnsServicesMax; ++i) {
            if (answers[i] != 0)
                return false;
        }
        return !host_answer;
    }
};

// The TXT record as the refresh hook leaves it; a change is announced.
bool refresh(Service& service, const Names& names)
{
    if (service.hook == nullptr)
        return false;
    std::uint8_t before[kMdnsTxtMax];
    const std::size_t before_length = service.txt_length;
    // The hook writes straight into service.txt, so the old bytes are kept aside to tell whether
    // it changed them.
    std::memcpy(before, service.txt, before_length);
    const std::uint32_t length =
        service.hook(service.context, service.txt, kMdnsTxtMax, names.instance);
    if (length != 0 && length <= kMdnsTxtMax)
        service.txt_length = length;
    return service.txt_length != before_length ||
           std::memcmp(before, service.txt, before_length) != 0;
}

void write_records(Writer& writer, const Service& service, const Names& names, unsigned records,
                   std::uint32_t ttl_limit, int& count)
{
    // The limit decides the kind of packet: UINT32_MAX leaves the normal lifetimes, 10 cuts both
    // 4500 and 120 to 10, and 0 turns the records into a goodbye.
    const auto ttl = [&](std::uint32_t normal) { return normal < ttl_limit ? normal : ttl_limit; };
    if ((records & kRecordEnumeration) != 0) {
        writer.record(names.enumeration, kTypePtr, false, ttl(kOtherRecordTtl));
        writer.name(names.type);
        writer.finish();
        ++count;
    }
    if ((records & kRecordPtr) != 0) {
        writer.record(names.type, kTypePtr, false, ttl(kOtherRecordTtl));
        writer.name(names.instance_name);
        writer.finish();
        ++count;
    }
    // kAllRecords carries this flag even for a service without a subtype, whose Name is empty and
    // would be written as the root name.
    if ((records & kRecordSubtypePtr) != 0 && names.subtype.count != 0) {
        writer.record(names.subtype, kTypePtr, false, ttl(kOtherRecordTtl));
        writer.name(names.instance_name);
        writer.finish();
        ++count;
    }
    if ((records & kRecordSrv) != 0) {
        writer.record(names.instance_name, kTypeSrv, true, ttl(kHostRecordTtl));
        writer.u16(0);  // priority
        writer.u16(0);  // weight
        writer.u16(service.port);
        writer.name(names.host_name);
        writer.finish();
        ++count;
    }
    if ((records & kRecordTxt) != 0) {
        writer.record(names.instance_name, kTypeTxt, true, ttl(kOtherRecordTtl));
        // An empty TXT record is one empty string (RFC 6763).
        static constexpr std::uint8_t kEmptyTxt = 0;
        if (service.txt_length == 0)
            writer.bytes(&kEmptyTxt, 1);
        else
            writer.bytes(service.txt, service.txt_length);
        writer.finish();
        ++count;
    }
}

void write_host(Writer& writer, const Name& host, std::uint32_t address, std::uint32_t ttl,
                int& count)
{
    writer.record(host, kTypeA, true, ttl);
    // The address is already in network order, so its bytes are copied as they lie in memory.
    writer.bytes(&address, sizeof address);
    writer.finish();
    ++count;
}

struct Question {
    ReadName name;
    std::uint16_t type;
};

void send(::netif* lwip, std::size_t size, const ip_addr_t* to, std::uint16_t port)
{
    if (g_pcb == nullptr)
        return;
    pbuf* packet = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(size), PBUF_RAM);
    if (packet == nullptr)
        return;
    // The data is copied, so g_packet is free for the next build once this returns. udp_sendto_if
    // leaves the pbuf with its caller, hence the pbuf_free, and sends on the given interface
    // without looking up a route.
    pbuf_take(packet, g_packet, static_cast<u16_t>(size));
    udp_sendto_if(g_pcb, packet, to, port, lwip);
    pbuf_free(packet);
}

void send_multicast(::netif* lwip, std::size_t size)
{
    ip_addr_t group;
    ip_addr_set_ip4_u32_val(group, kMdnsGroup);
    send(lwip, size, &group, kMdnsPort);
}

// One response from the selection: answers, then additionals not already answered.
std::size_t build(const Selection& selection, std::uint32_t address, std::uint16_t id,
                  std::uint32_t ttl_limit, const Question* questions, int question_count)
{
    Writer writer;
    // The twelve header bytes are the id, the flags and four counts. The answer count at offset 6
    // and the additional count at 10 are filled in at the end, when the records have been counted.
    writer.u16(id);
    writer.u16(kFlagResponse | kFlagAuthoritative);
    writer.u16(static_cast<std::uint16_t>(question_count));
    writer.u16(0);
    writer.u16(0);
    writer.u16(0);
    for (int q = 0; q < question_count; ++q) {
        writer.name(questions[q].name.name);
        writer.u16(questions[q].type);
        writer.u16(kClassIn);
    }
    int answers = 0;
    int additionals = 0;
    Names host_names;
    const char* host = host_name();
    std::strncpy(host_names.host, host != nullptr ? host : "netkit", kLabelMax);
    host_names.host_name.add(host_names.host);
    host_names.host_name.add("local");
    for (int i = 0; i < kMdnsServicesMax; ++i) {
        if (selection.answers[i] == 0 || !g_services[i].in_use)
            continue;
        Names names;
        names_of(g_services[i], names);
        write_records(writer, g_services[i], names, selection.answers[i], ttl_limit, answers);
    }
    if (selection.host_answer)
        write_host(writer, host_names.host_name, address, LWIP_MIN(kHostRecordTtl, ttl_limit),
                   answers);
    for (int i = 0; i < kMdnsServicesMax; ++i) {
        // With SRV and TXT as additionals (8 | 16 = 24) and SRV already an answer (8), 16 is left
        // and TXT alone is added.
        const unsigned extra = selection.additionals[i] & ~selection.answers[i];
        if (extra == 0 || !g_services[i].in_use)
            continue;
        Names names;
        names_of(g_services[i], names);
        write_records(writer, g_services[i], names, extra, ttl_limit, additionals);
    }
    if (selection.host_additional && !selection.host_answer)
        write_host(writer, host_names.host_name, address, LWIP_MIN(kHostRecordTtl, ttl_limit),
                   additionals);
    // An oversized response is dropped whole: 0 tells the callers to send nothing.
    if (writer.full())
        return 0;
    writer.set_u16(6, static_cast<std::uint16_t>(answers));
    writer.set_u16(10, static_cast<std::uint16_t>(additionals));
    return writer.size();
}

std::uint32_t address_of(const ::netif* lwip)
{
    return netif_is_up(lwip) ? ip4_addr_get_u32(netif_ip4_addr(lwip)) : 0;
}

// Announces (ttl kOtherRecordTtl) or says goodbye (ttl 0) for one service on one interface.
void announce_on(::netif* lwip, int index, bool goodbye)
{
    const std::uint32_t address = address_of(lwip);
    if (address == 0)
        return;
    Selection selection;
    selection.answers[index] = kAllRecords;
    // A goodbye leaves out the host's A record, which other services may still rely on.
    selection.host_answer = !goodbye;
    const std::size_t size = build(selection, address, 0, goodbye ? 0 : UINT32_MAX, nullptr, 0);
    if (size != 0)
        send_multicast(lwip, size);
}

void announce_everywhere(int index, bool goodbye)
{
    ::netif* lwip = nullptr;
    NETIF_FOREACH(lwip)
    {
        if (interface_of(lwip) != nullptr)
            announce_on(lwip, index, goodbye);
    }
}

void announce_again(void* argument)
{
    auto* service = static_cast<Service*>(argument);
    if (!service->in_use || service->announcements_left <= 0)
        return;
    announce_everywhere(static_cast<int>(service - g_services), false);
    // With kAnnouncements at 2, the first call sends and sets a timer with one left; the second
    // sends, reaches 0 and sets no more.
    if (--service->announcements_left > 0)
        sys_timeout(kAnnounceInterval, announce_again, service);
}

// An announcement now and the rest of the series a second apart.
void start_announcing(Service& service)
{
    // A series still running is cancelled first; otherwise two timers for the same service would
    // run side by side.
    sys_untimeout(announce_again, &service);
    service.announcements_left = kAnnouncements;
    announce_again(&service);
}

// --- Reading a query ------------------------------------------------------------------------

bool read_u16(const std::uint8_t* packet, std::size_t length, std::size_t& at, std::uint16_t& value)
{
    if (at + 2 > length)
        return false;
    value = static_cast<std::uint16_t>(packet[at] << 8 | packet[at + 1]);
    at += 2;
    return true;
}

// A name at `at`, following compression pointers a bounded number of times; `at` moves past
// the name as it stands in the packet.
bool read_name(const std::uint8_t* packet, std::size_t length, std::size_t& at, ReadName& out)
{
    out.name.count = 0;
    std::size_t position = at;
    bool jumped = false;
    int hops = 0;
    while (true) {
        if (position >= length)
            return false;
        const std::uint8_t size = packet[position];
        // Two set top bits mark a pointer with a 14-bit offset from the packet's start: the bytes
        // C0 0C lead to offset 12, right after the header.
        if ((size & kPointerTag) == kPointerTag) {
            if (position + 1 >= length || ++hops > kPointerHopsMax)
                return false;
            const std::size_t target =
                static_cast<std::size_t>(size & ~kPointerTag) << 8 | packet[position + 1];
            // In the packet the name ends after its first pointer, so at is set there once; later
            // jumps must not move it.
            if (!jumped)
                at = position + 2;
            jumped = true;
            position = target;
            continue;
        }
        // The tags 01 and 10 are refused, which also keeps size at 63 or less, as much as one row
        // of storage holds.
        if ((size & kPointerTag) != 0)
            return false;
        if (size == 0) {
            if (!jumped)
                at = position + 1;
            return true;
        }
        if (position + 1 + size > length || out.name.count == kLabelsMax)
            return false;
        std::memcpy(out.storage[out.name.count], packet + position + 1, size);
        out.name.add(out.storage[out.name.count], size);
        position += 1u + size;
    }
}

void select_for(const Question& question, Selection& selection)
{
    const Name& asked = question.name.name;
    const std::uint16_t type = question.type;
    const bool any = type == kTypeAny;
    for (int i = 0; i < kMdnsServicesMax; ++i) {
        Service& service = g_services[i];
        if (!service.in_use)
            continue;
        Names names;
        names_of(service, names);
        if ((type == kTypePtr || any) && same_name(asked, names.enumeration))
            selection.answers[i] |= kRecordEnumeration;
        const bool type_match = same_name(asked, names.type);
        const bool subtype_match = names.subtype.count != 0 && same_name(asked, names.subtype);
        if ((type == kTypePtr || any) && (type_match || subtype_match)) {
            selection.answers[i] |= type_match ? kRecordPtr : kRecordSubtypePtr;
            // Whoever asks for the type next needs the port, the TXT data and the address, so they
            // go along as additionals and spare further queries.
            selection.additionals[i] |= kRecordSrv | kRecordTxt;
            selection.host_additional = true;
        }
        if (same_name(asked, names.instance_name)) {
            if (type == kTypeSrv || any) {
                selection.answers[i] |= kRecordSrv;
                selection.host_additional = true;
            }
            if (type == kTypeTxt || any)
                selection.answers[i] |= kRecordTxt;
        }
        if ((type == kTypeA || any) && same_name(asked, names.host_name))
            selection.host_answer = true;
    }
    if (type == kTypeA || any) {
        Names host;
        const char* name = host_name();
        std::strncpy(host.host, name != nullptr ? name : "netkit", kLabelMax);
        host.host_name.add(host.host);
        host.host_name.add("local");
        if (same_name(asked, host.host_name))
            selection.host_answer = true;
    }
}

// Each question holds 12 * 63 = 756 bytes of labels, about 6 KB for eight, kept out of the task's
// stack. build reads the names from here when it repeats the questions.
Question g_questions[kQuestionsMax];

void received(void*, udp_pcb*, pbuf* packet, const ip_addr_t* from, u16_t port)
{
    ::netif* lwip = ip_current_input_netif();
    const std::size_t length = LWIP_MIN(packet->tot_len, kPacketMax);
    // Being static, this buffer allows one query at a time, which holds because lwIP calls
    // received in the stack's task.
    static std::uint8_t query[kPacketMax];
    pbuf_copy_partial(packet, query, static_cast<u16_t>(length), 0);
    pbuf_free(packet);
    const std::uint32_t address = address_of(lwip);
    if (length < kHeaderBytes || address == 0 || interface_of(lwip) == nullptr)
        return;
    std::size_t at = 0;
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::uint16_t questions = 0;
    // These three reads cannot fail, since length is known to cover the twelve header bytes.
    read_u16(query, length, at, id);
    read_u16(query, length, at, flags);
    read_u16(query, length, at, questions);
    // Responses of other hosts and other opcodes are not for us.
    if ((flags & (kFlagResponse | kOpcodeMask)) != 0)
        return;
    at = kHeaderBytes;
    Selection selection;
    int kept = 0;
    for (std::uint16_t q = 0; q < questions; ++q) {
        Question& question = g_questions[kept < kQuestionsMax ? kept : kQuestionsMax - 1];
        std::uint16_t type = 0;
        std::uint16_t klass = 0;
        // A damaged question gives no start for the next one, so reading stops; what earlier
        // questions selected is still answered.
        if (!read_name(query, length, at, question.name) || !read_u16(query, length, at, type) ||
            !read_u16(query, length, at, klass))
            break;
        if ((klass & kClassMask) != kClassIn && (klass & kClassMask) != kTypeAny)
            continue;
        question.type = type;
        // A question counts as kept when it adds to the selection. One that matches nothing or
        // repeats an earlier one leaves kept as it is, and the next question is read into the same
        // slot.
        const Selection before = selection;
        select_for(question, selection);
        if (!(before == selection) && kept < kQuestionsMax)
            ++kept;
    }
    if (selection.empty())
        return;
    bool changed[kMdnsServicesMax] = {};
    for (int i = 0; i < kMdnsServicesMax; ++i) {
        if (g_services[i].in_use && (selection.answers[i] | selection.additionals[i]) != 0) {
            Names names;
            names_of(g_services[i], names);
            changed[i] = refresh(g_services[i], names);
        }
    }
    // A resolver that is not a responder itself (RFC 6762 section 6.7) gets a unicast answer
    // that repeats its questions.
    const bool legacy = port != kMdnsPort;
    const std::size_t size =
        build(selection, address, legacy ? id : 0, legacy ? kLegacyTtl : UINT32_MAX, g_questions,
              legacy ? kept : 0);
    if (size != 0) {
        if (legacy)
            send(lwip, size, from, port);
        else
            send_multicast(lwip, size);
    }
    // Announcing builds new packets in g_packet, so it waits until the answer has been sent.
    for (int i = 0; i < kMdnsServicesMax; ++i) {
        if (changed[i])
            start_announcing(g_services[i]);
    }
}

bool split_type(const char* type, Service& service)
{
    // _tarsel._tcp splits at offset 7 into _tarsel and _tcp. _tarsel._tcp.local is refused for its
    // second dot, as type_of adds local itself.
    const char* dot = std::strchr(type, '.');
    if (dot == nullptr || std::strchr(dot + 1, '.') != nullptr)
        return false;
    const std::size_t first = static_cast<std::size_t>(dot - type);
    const char* protocol = dot + 1;
    if (first == 0 || first > kLabelMax || type[0] != '_' ||
        (std::strcmp(protocol, "_tcp") != 0 && std::strcmp(protocol, "_udp") != 0))
        return false;
    std::memcpy(service.type[0], type, first);
    service.type[0][first] = 0;
    std::strcpy(service.type[1], protocol);
    return true;
}

Service* service_of(void* handle)
{
    // The handle is compared, not followed, so a null or foreign pointer yields null. A handle
    // holds until its service is unregistered, as the slot may then go to another.
    for (Service& service : g_services) {
        if (&service == handle && service.in_use)
            return &service;
    }
    return nullptr;
}

void join(::netif* lwip, bool member)
{
    ip4_addr_t group;
    ip4_addr_set_u32(&group, kMdnsGroup);
    if (member)
        igmp_joingroup_netif(lwip, &group);
    else
        igmp_leavegroup_netif(lwip, &group);
}

void withdraw(Service& service)
{
    // With the timer cancelled, no announcement can follow the goodbye. The goodbye is built from
    // the slot's data, so the slot is cleared last.
    sys_untimeout(announce_again, &service);
    announce_everywhere(static_cast<int>(&service - g_services), true);
    service = Service{};
}

}  // namespace

void mdns_start()
{
    if (g_pcb != nullptr)
        return;
    g_pcb = udp_new();
    if (g_pcb == nullptr)
        return;
    // Must come before udp_bind, which looks at this option when another socket already uses port
    // 5353.
    ip_set_option(g_pcb, SOF_REUSEADDR);
    g_pcb->ttl = kMdnsTtl;
    udp_set_multicast_ttl(g_pcb, kMdnsTtl);
    if (udp_bind(g_pcb, IP4_ADDR_ANY, kMdnsPort) != ERR_OK) {
        udp_remove(g_pcb);
        g_pcb = nullptr;
        return;
    }
    udp_recv(g_pcb, received, nullptr);
}

void mdns_stop()
{
    // The goodbyes still need the socket, so the services are withdrawn before it is removed.
    for (Service& service : g_services) {
        if (service.in_use)
            withdraw(service);
    }
    if (g_pcb != nullptr) {
        udp_remove(g_pcb);
        g_pcb = nullptr;
    }
}

void mdns_interface_added(::netif* lwip)
{
    join(lwip, true);
}

void mdns_interface_removing(::netif* lwip)
{
    // The services stay registered; the goodbye goes out on this interface alone, and before its
    // group membership ends.
    for (int i = 0; i < kMdnsServicesMax; ++i) {
        if (g_services[i].in_use)
            announce_on(lwip, i, true);
    }
    join(lwip, false);
}

void mdns_address_changed(::netif* lwip)
{
    if (address_of(lwip) == 0)
        return;
    for (Service& service : g_services) {
        if (service.in_use)
            start_announcing(service);
    }
}

void* mdns_srv_register(const std::uint8_t* txt, std::size_t txt_length, const char* instance_key,
                        const char* type, const char* subtype, std::uint16_t port)
{
    if ((txt == nullptr && txt_length != 0) || txt_length > kMdnsTxtMax ||
        instance_key == nullptr || type == nullptr ||
        std::strlen(instance_key) >= sizeof(Service::instance_key) ||
        (subtype != nullptr && std::strlen(subtype) > kLabelMax))
        return nullptr;
    Service candidate;
    if (!split_type(type, candidate))
        return nullptr;
    StackLock lock;
    if (!stack_running())
        return nullptr;
    for (Service& service : g_services) {
        if (service.in_use)
            continue;
        service = candidate;
        service.in_use = true;
        std::strcpy(service.instance_key, instance_key);
        if (subtype != nullptr)
            std::strcpy(service.subtype, subtype);
        service.port = port;
        if (txt_length != 0)
            std::memcpy(service.txt, txt, txt_length);
        service.txt_length = txt_length;
        // The slot has to be complete by now, since the first announcement is sent within this
        // call if an interface has an address.
        start_announcing(service);
        return &service;
    }
    return nullptr;
}

int mdns_srv_unregister(void* handle)
{
    StackLock lock;
    Service* service = service_of(handle);
    if (service == nullptr)
        return kErrArgument;
    withdraw(*service);
    return 0;
}

void mdns_srv_set_refresh(void* handle, mdns_refresh_hook hook, void* context)
{
    StackLock lock;
    Service* service = service_of(handle);
    if (service == nullptr)
        return;
    // received runs the hook with the stack lock held. context is stored as a bare pointer, so it
    // must stay valid until the service is unregistered or the hook replaced.
    service->hook = hook;
    service->context = context;
}

}  // namespace netkit
