/*
 * Checks the disabled "sfr" shell command, the word list handed to commands, and the deletion of
 * the global command registry at process exit. Two in-memory doubles stand in for a front end: one
 * keeps registered commands by name, the other collects what a command prints. The exit checks run
 * in child processes, because the clean-up can only be seen when a process ends.
 */
#include <cc/shell/command_registry.h>
#include <cc/shell/sfr_command.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using cc::shell::CommandArguments;
using cc::shell::ICommand;

// A minimal front end's pieces: a registry keeping the commands by name, and a view that keeps
// what was printed.
class RecordingRegistry : public cc::shell::ICommandRegistry {
public:
    std::shared_ptr<ICommand> registerCommand(const std::string& name,
                                              std::shared_ptr<ICommand> command) override
    {
        commands[name] = command;
        return command;
    }

    // Weak references do not keep a command alive, so a test has to hold the pointer returned by
    // registerCommand for as long as it wants lock() to succeed.
    std::map<std::string, std::weak_ptr<ICommand>> commands;
};

class RecordingView : public cc::shell::IShellView {
public:
    __attribute__((format(printf, 2, 3))) void print(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        text += m_format(format, args);
        va_end(args);
    }
    __attribute__((format(printf, 2, 3))) void printLine(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        lines.push_back(m_format(format, args));
        va_end(args);
    }

    std::string text;
    std::vector<std::string> lines;

private:
    // A static function has no hidden this, so the format is argument 1 here but 2 in the print
    // methods; the 0 says a va_list cannot be checked against the format.
    __attribute__((format(printf, 1, 0))) static std::string m_format(const char* format,
                                                                      va_list args)
    {
        // Text beyond 511 characters is cut, as vsnprintf keeps the last byte for the terminator.
        char buffer[512];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        return buffer;
    }
};

TEST(SfrCommand, RegisteredCommandPrintsDisabledTextForAnyArguments)
{
    RecordingRegistry registry;
    const auto registration = registry.registerCommand(cc::shell::SfrCommand::kName,
                                                       std::make_shared<cc::shell::SfrCommand>());
    const auto command = registry.commands.at("sfr").lock();
    ASSERT_TRUE(command);

    const std::string disabled =
        "Command group \"sfr\" disabled, no Special Function Registers are available.";
    RecordingView view;
    for (const auto& words :
         std::vector<std::vector<std::string>>{{}, {"read", "0xF8000530"}, {"%s%s%n"}}) {
        // Clearing each round makes the comparison prove exactly one line per call. The view's
        // text is not cleared, so the check after the loop covers all three calls.
        view.lines.clear();
        command->execute(CommandArguments(words), view, nullptr);
        EXPECT_EQ(view.lines, std::vector<std::string>{disabled});
    }
    EXPECT_TRUE(view.text.empty());

    // The entry put in beforehand shows that assistance neither adds suggestions nor clears the
    // caller's list.
    std::vector<std::string> suggestions{"kept"};
    command->argumentAssistance(CommandArguments({"r"}), suggestions);
    EXPECT_EQ(suggestions, std::vector<std::string>{"kept"});

    EXPECT_EQ(command->shortDescription(), "Special Function Register access");
    EXPECT_EQ(command->help(), "Special Function Register access");
}

TEST(CommandArguments, CountsAndIndexesTheWords)
{
    const CommandArguments arguments({"read", "3"});
    EXPECT_EQ(arguments.size(), 2);
    EXPECT_EQ(arguments.at(1), "3");
    EXPECT_THROW(arguments.at(2), std::out_of_range);
    EXPECT_THROW(arguments.at(-1), std::out_of_range);
    EXPECT_EQ(CommandArguments().size(), 0);
}

class ExitReportingRegistry : public RecordingRegistry {
public:
    // Writes to stderr because that is the stream EXPECT_EXIT matches.
    ~ExitReportingRegistry() override { std::fputs("registry deleted\n", stderr); }
};

TEST(CommandRegistryDeathTest, InstalledRegistryIsDeletedOnceAtExit)
{
    EXPECT_EQ(cc::shell::commandRegistry, nullptr) << "the boot loader installs no registry";
    // The registry is installed in the child only. Registering the clean-up twice must still
    // delete it once, and the anchored pattern fails on a second message.
    EXPECT_EXIT(
        {
            cc::shell::commandRegistry = new ExitReportingRegistry;
            cc::shell::registerCommandRegistryCleanup();
            cc::shell::registerCommandRegistryCleanup();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^registry deleted\n$");
    // The parent still has no registry, so a plain exit prints nothing.
    EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0), "^$");
}

}  // namespace
