#include <cal/eth/eth_link_cmd.h>

#include <cal/eth/eth_link_common.h>

#include <charconv>
#include <string>

namespace cal {
namespace {

constexpr const char* kMultiPortDescription =
    "Simulates Diagnostic counts for a given port in the Ethernet Interface";
constexpr const char* kDescription = "Simulates Diagnostic counts for Ethernet Interface";
constexpr const char* kPortHelp = "\r\nSpecify port ==> port values are cpu/1/2";
constexpr const char* kSubcommandHelp =
    "\r\nSpecify a sub-command followed by its own set of arguments\r\n"
    "\t 'inc' <arg1> <arg2>\r\n"
    "\t\t\t==> arg1: name of the Diagnostic\r\n"
    "\t\t\t==> arg2: value of increment\r\n"
    "\t 'reset' <arg1> ==> arg1: name of the Diagnostic\r\n"
    "\t 'resetall' ==> no arguments\r\n"
    "\t supported diagnostics are,";
constexpr const char* kNameSeparator = "\r\n\t\t";

constexpr const char* kInvalidArgumentCount = "Invalid number of arguments.";
constexpr const char* kInvalidPort = "Invalid port: ";
constexpr const char* kInvalidName = "Invalid diagnostic name: ";
constexpr const char* kInvalidValue = "Invalid increment value: ";
constexpr const char* kInvalidSubcommand = "Invalid subcommand or number of arguments.";
constexpr const char* kSucceeded = " succeeded";
constexpr const char* kFailed = " failed";

constexpr const char* kIncrement = "inc";
constexpr const char* kReset = "reset";
constexpr const char* kResetAll = "resetall";

struct PortName {
    const char* name;
    std::uint32_t port;
};
constexpr PortName kPortNames[] = {{"cpu", 0}, {"1", 1}, {"2", 2}};

void print(cc::shell::IShellView& view, const std::string& text)
{
    view.printLine("%s", text.c_str());
}

}  // namespace

const std::array<EthLinkCmd::CounterName, EthLinkCmd::kNamedCounters>& EthLinkCmd::counterNames()
{
    static constexpr std::array<CounterName, kNamedCounters> kNames{{
        {"rxOctets", 0},
        {"rxUnicastPackets", 1},
        {"rxMulticastPackets", 2},
        {"rxBroadcastPackets", 3},
        {"rxNonnicastPackets", 4},
        {"rxAllPackets", 5},
        {"rxDiscardedPackets", 6},
        {"rxErrors", 7},
        {"rxInternalErrors", 8},
        {"rxAlignmentErrors", 9},
        {"rxFcsErrors", 10},
        {"rxOversizeErrors", 11},
        {"rxSymbolErrors", 12},
        {"txOctets", 13},
        {"txUnicastPackets", 14},
        {"txMulticastPackets", 15},
        {"txBroadcastPackets", 16},
        {"txNonunicastPackets", 17},
        {"txAllPackets", 18},
        {"txDiscardedPackets", 19},
        {"txErrors", 20},
        {"txInternalErrors", 21},
        {"txDeferred", 22},
        {"txSingleCollision", 23},
        {"txMultiCollisions", 24},
        {"txLateCollisions", 25},
        {"txExcessiveCollisions", 26},
        {"txCarriersenseErrors", 27},
    }};
    return kNames;
}

EthLinkCmd::EthLinkCmd(UpdateFunction update, bool multiPort)
    : m_update(std::move(update))
    , m_multiPort(multiPort)
{}

std::string EthLinkCmd::shortDescription()
{
    return m_multiPort ? kMultiPortDescription : kDescription;
}

std::string EthLinkCmd::help()
{
    std::string text = shortDescription();
    if (m_multiPort)
        text += kPortHelp;
    text += kSubcommandHelp;
    for (const CounterName& counter : counterNames()) {
        text += kNameSeparator;
        text += counter.name;
    }
    return text;
}

void EthLinkCmd::argumentAssistance(const cc::shell::CommandArguments&, std::vector<std::string>&)
{}

void EthLinkCmd::execute(const cc::shell::CommandArguments& arguments, cc::shell::IShellView& view,
                         cc::shell::IShellMenu*)
{
    const std::int32_t count = arguments.size();
    if (count == 0) {
        print(view, kInvalidArgumentCount + help());
        return;
    }
    std::int32_t next = 0;
    std::uint32_t port = 0;
    if (m_multiPort) {
        const std::string name = arguments.at(next++);
        const PortName* found = nullptr;
        for (const PortName& p : kPortNames)
            if (name == p.name)
                found = &p;
        if (found == nullptr) {
            print(view, kInvalidPort + name);
            return;
        }
        port = found->port;
    }
    const std::int32_t left = count - next;
    const std::string subcommand = left > 0 ? arguments.at(next) : std::string();

    // The counter key of a name argument, or an answer for the view.
    const auto keyOf = [&](const std::string& name, std::uint32_t& key) {
        for (const CounterName& counter : counterNames()) {
            if (counter.name == name) {
                key = counter.key;
                return true;
            }
        }
        print(view, kInvalidName + name);
        return false;
    };

    std::uint32_t operation = 0;
    std::uint32_t key = 0;
    std::uint64_t value = 0;
    if (subcommand == kIncrement && left == 3) {
        if (!keyOf(arguments.at(next + 1), key))
            return;
        const std::string text = arguments.at(next + 2);
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        if (text.empty() || error != std::errc() || stop != end) {
            print(view, kInvalidValue + text);
            return;
        }
        operation = EthLinkCommon::kAddOffset;
    } else if (subcommand == kReset && left == 2) {
        if (!keyOf(arguments.at(next + 1), key))
            return;
        operation = EthLinkCommon::kResetOffset;
    } else if (subcommand == kResetAll && left == 1) {
        operation = EthLinkCommon::kResetAllOffsets;
    } else {
        print(view, kInvalidSubcommand + help());
        return;
    }
    const bool done = m_update && m_update(operation, port, key, value);
    print(view, subcommand + (done ? kSucceeded : kFailed));
}

}  // namespace cal
