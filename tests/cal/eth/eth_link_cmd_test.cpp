// The factory's link for "X0", and the diagnostic command that a shell registry gets with it:
// its answers, and the offsets it puts on the link's counters.
#include "eth_bench.h"

#include <cal/eth/eth_link_cmd.h>

#include <cc/shell/command_registry.h>

#include <cstdarg>
#include <cstdio>

namespace ethtest {
namespace {

// Plays the shell's side of the link's diagnostic command and checks the exact texts it answers. A
// recording view gathers the output, and a recording registry catches the command that the factory
// registers while it builds a link. From there a command line travels through execute() to an
// update callback, which changes the offsets added to the link's counters. The later tests build
// the command directly, with a callback of their own, so they need neither a link nor a card.
class RecordingView final : public cc::shell::IShellView {
public:
    __attribute__((format(printf, 2, 3))) void print(const char* format, ...) override
    {
        va_list arguments;
        va_start(arguments, format);
        append(format, arguments);
        va_end(arguments);
    }
    __attribute__((format(printf, 2, 3))) void printLine(const char* format, ...) override
    {
        va_list arguments;
        va_start(arguments, format);
        append(format, arguments);
        va_end(arguments);
    }

    std::string text;

private:
    // Both print calls end here and add no line end, so the text does not tell them apart. Output
    // beyond 4095 characters per call would be cut, which matters for the long help text. The 0 in
    // the attribute says that the arguments come as a va_list, so only the format is checked.
    __attribute__((format(printf, 2, 0))) void append(const char* format, va_list arguments)
    {
        char line[4096];
        std::vsnprintf(line, sizeof line, format, arguments);
        text += line;
    }
};

class RecordingRegistry final : public cc::shell::ICommandRegistry {
public:
    std::shared_ptr<cc::shell::ICommand>
    registerCommand(const std::string& name, std::shared_ptr<cc::shell::ICommand> command) override
    {
        // Only a weak reference is kept, so the registry does not keep the command alive. The
        // returned pointer is the registration, and its holder decides how long the command lives.
        names.push_back(name);
        commands.push_back(command);
        return command;
    }

    std::vector<std::string> names;
    std::vector<std::weak_ptr<cc::shell::ICommand>> commands;
};

// Installs a registry for one test and takes it away again.
class InstalledRegistry {
public:
    InstalledRegistry() { cc::shell::commandRegistry = registry; }
    ~InstalledRegistry()
    {
        // The global pointer is cleared before the delete, so it never points at a dead registry.
        cc::shell::commandRegistry = nullptr;
        delete registry;
    }
    InstalledRegistry(const InstalledRegistry&) = delete;
    InstalledRegistry& operator=(const InstalledRegistry&) = delete;

    // Initialised before the constructor's body runs, which can therefore install it.
    RecordingRegistry* registry = new RecordingRegistry;
};

// Each call gets a view of its own, so the result is the answer to this command alone. The
// arguments leave out the command's name.
std::string run(cc::shell::ICommand& command, std::vector<std::string> arguments)
{
    RecordingView view;
    command.execute(cc::shell::CommandArguments(std::move(arguments)), view, nullptr);
    return view.text;
}

std::string singlePortHelp()
{
    std::string help = "Simulates Diagnostic counts for Ethernet Interface"
                       "\r\nSpecify a sub-command followed by its own set of arguments\r\n"
                       "\t 'inc' <arg1> <arg2>\r\n\t\t\t==> arg1: name of the Diagnostic\r\n"
                       "\t\t\t==> arg2: value of increment\r\n"
                       "\t 'reset' <arg1> ==> arg1: name of the Diagnostic\r\n"
                       "\t 'resetall' ==> no arguments\r\n\t supported diagnostics are,";
    // The names come from the command's own table, so a new counter needs no change here; only the
    // text around the list is fixed.
    for (const auto& counter : cal::EthLinkCmd::counterNames())
        help += "\r\n\t\t" + std::string(counter.name);
    return help;
}

using EthLinkFactoryTest = EthBench;

TEST_F(EthLinkFactoryTest, BuildsOneLinkForX0Only)
{
    // The match is exact: a lower-case "x0", an empty name and a joined "X1/X2" are all refused.
    for (const char* name : {"X1/X2", "X1", "x0", ""}) {
        try {
            cal::EthLinkFactory::getEthLink(name);
            ADD_FAILURE() << name;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Unknown Ethernet Interface");
        }
    }
    const std::shared_ptr<cal::IEthLink> first = cal::EthLinkFactory::getEthLink("X0");
    ASSERT_NE(first, nullptr);
    // As long as someone holds the link, a second request returns the same object.
    EXPECT_EQ(cal::EthLinkFactory::getEthLink("X0"), first);
    // Without a registry no command exists: the counters carry no offsets.
    std::uint64_t value = 0;
    EXPECT_TRUE(first->readCounter(28, &value));
    EXPECT_EQ(value, 1u);
}

TEST_F(EthLinkFactoryTest, RegistersTheCommandThatMovesTheCounters)
{
    // Must stand before getEthLink(), which registers the command with whatever registry is
    // installed then. Declared first, it is also destroyed last, after the link and the command.
    InstalledRegistry installed;
    std::shared_ptr<cal::IEthLink> x0 = cal::EthLinkFactory::getEthLink("X0");
    ASSERT_EQ(installed.registry->names, std::vector<std::string>{"ethLink X0"});
    // The registry's reference is weak, so a successful lock shows that the registration is held
    // elsewhere.
    std::shared_ptr<cc::shell::ICommand> command = installed.registry->commands[0].lock();
    ASSERT_NE(command, nullptr);

    // The command adds to what the hardware counted, so the checks are relative to this first
    // reading.
    std::uint64_t before = 0;
    ASSERT_TRUE(x0->readCounter(7, &before));
    EXPECT_EQ(run(*command, {"inc", "rxErrors", "5"}), "inc succeeded");
    std::uint64_t value = 0;
    ASSERT_TRUE(x0->readCounter(7, &value));
    EXPECT_EQ(value, before + 5);
    // This is 2^64 - 1, the largest increment accepted; the next number up is refused in the
    // bad-argument cases below.
    EXPECT_EQ(run(*command, {"inc", "rxErrors", "18446744073709551615"}), "inc succeeded");
    EXPECT_EQ(run(*command, {"reset", "rxErrors"}), "reset succeeded");
    ASSERT_TRUE(x0->readCounter(7, &value));
    EXPECT_EQ(value, before);
    EXPECT_EQ(run(*command, {"inc", "txCarriersenseErrors", "2"}), "inc succeeded");
    EXPECT_EQ(run(*command, {"resetall"}), "resetall succeeded");
    ASSERT_TRUE(x0->readCounter(27, &value));
    EXPECT_EQ(value, 0u);

    // The link gone, the registration the shell still holds fails instead of reaching it.
    x0.reset();
    EXPECT_EQ(run(*command, {"resetall"}), "resetall failed");
}

TEST(EthLinkCmdTest, AnswersBadArgumentsWithItsTexts)
{
    // Records what gets through to the callback. It has to stay empty: bad arguments must be
    // refused before any counter is touched.
    std::vector<std::uint32_t> calls;
    cal::EthLinkCmd command(
        [&calls](std::uint32_t operation, std::uint32_t, std::uint32_t, std::uint64_t) {
            calls.push_back(operation);
            return true;
        },
        false);
    const std::string help = singlePortHelp();
    EXPECT_EQ(command.help(), help);
    EXPECT_EQ(command.shortDescription(), "Simulates Diagnostic counts for Ethernet Interface");

    struct Case {
        std::vector<std::string> arguments;
        std::string answer;
    };
    // No arguments at all has a text of its own; a wrong count or an unknown subcommand shares
    // another. The value "-1" is here because strtoull-style parsing would take it and wrap it to
    // 2^64 - 1, and 18446744073709551616 is 2^64, one too large.
    const Case cases[] = {
        {{}, "Invalid number of arguments." + help},
        {{"inc", "rxErrors", "five"}, "Invalid increment value: five"},
        {{"inc", "rxErrors", "-1"}, "Invalid increment value: -1"},
        {{"inc", "rxErrors", "18446744073709551616"},
         "Invalid increment value: 18446744073709551616"},
        {{"inc", "rxErrors", ""}, "Invalid increment value: "},
        {{"inc", "rxBogus", "1"}, "Invalid diagnostic name: rxBogus"},
        {{"reset", "tx"}, "Invalid diagnostic name: tx"},
        {{"resetall", "rxErrors"}, "Invalid subcommand or number of arguments." + help},
        {{"inc", "rxErrors"}, "Invalid subcommand or number of arguments." + help},
        {{"dec", "rxErrors", "1"}, "Invalid subcommand or number of arguments." + help},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(command, c.arguments), c.answer) << c.arguments.size();
    EXPECT_TRUE(calls.empty());

    std::vector<std::string> suggestions;
    command.argumentAssistance(cc::shell::CommandArguments({"inc"}), suggestions);
    EXPECT_TRUE(suggestions.empty());
}

TEST(EthLinkCmdTest, OnAMultiPortInterfaceTheFirstArgumentIsThePort)
{
    cal::EthLinkCommon common(cal::EthLinkCommon::kMultiPortCount);
    // Here the callback writes to a real EthLinkCommon, so the offsets can be read back for each
    // port.
    cal::EthLinkCmd command(
        [&common](std::uint32_t operation, std::uint32_t port, std::uint32_t key,
                  std::uint64_t value) { return common.update(operation, port, key, value); },
        true);
    EXPECT_EQ(command.shortDescription(),
              "Simulates Diagnostic counts for a given port in the Ethernet Interface");
    // Position 0 means that the help begins with this text; the rest is not compared.
    EXPECT_EQ(command.help().find("Simulates Diagnostic counts for a given port in the Ethernet "
                                  "Interface\r\nSpecify port ==> port values are cpu/1/2\r\n"
                                  "Specify a sub-command"),
              0u);
    EXPECT_EQ(run(command, {"3", "resetall"}), "Invalid port: 3");
    // "cpu" is a valid port, so the answer is about the missing subcommand.
    EXPECT_EQ(run(command, {"cpu"}), "Invalid subcommand or number of arguments." + command.help());
    EXPECT_EQ(run(command, {"2", "inc", "txDeferred", "4"}), "inc succeeded");
    EXPECT_EQ(run(command, {"1", "inc", "txDeferred", "6"}), "inc succeeded");
    EXPECT_EQ(common.offset(2, 22), 4u);
    EXPECT_EQ(common.offset(1, 22), 6u);
    // Neither increment reached port 0's block.
    EXPECT_EQ(common.offset(0, 22), 0u);
    EXPECT_EQ(run(command, {"2", "resetall"}), "resetall succeeded");
    EXPECT_EQ(common.offset(2, 22), 0u);
    // A resetall clears only the port it names: port 1 keeps its 6.
    EXPECT_EQ(common.offset(1, 22), 6u);
}

}  // namespace
}  // namespace ethtest
