/*
 * Follows log lines from a logger call to the reader. A logger filters by level and streams text
 * into a record from a pool shared by the registry's loggers; the record becomes readable when its
 * line object ends, and a line that finds the pool full is only counted. The reader takes records
 * oldest first. Other tests cover stored levels, the limited logger table, the null and callback
 * loggers, the notifier that has to be rearmed after a call, and several writers running against
 * one reader.
 */
#include <cc/syslog/callback_logger.h>
#include <cc/syslog/null_logger.h>
#include <cc/syslog/syslog.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iomanip>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using cc::syslog::ILogger;
using cc::syslog::Level;
using cc::syslog::LogLine;
using cc::syslog::Syslog;

// These settings hold no level for a logger, so a registered one starts at the registry's initial
// level, level4.
std::unique_ptr<cc::syslog::ISyslogSettings> noSettings()
{
    return std::make_unique<cc::syslog::DummySyslogSettings>(Level::notSet);
}

// Takes every waiting line.
std::vector<LogLine> drain(cc::syslog::ISyslogReader& reader)
{
    std::vector<LogLine> lines;
    // An empty name is the reader's sign that nothing is waiting, so this loop would also stop at
    // a line whose logger had an empty name.
    for (LogLine line = reader.getLine(); !line.name.empty(); line = reader.getLine())
        lines.push_back(line);
    return lines;
}

class SyslogTest : public testing::Test {
protected:
    // Must stay declared before the reader, since members are initialised in declaration order and
    // the reader is obtained from the registry.
    Syslog registry{noSettings()};
    cc::syslog::ISyslogReader& reader = *registry.getReader();
};

TEST_F(SyslogTest, LoggerKeepsLinesAtOrAboveItsLevel)
{
    const auto logger = registry.getLogger("net");
    ASSERT_EQ(logger->getLevel(), Level::level4);
    EXPECT_EQ(logger->getMaxMessageSize(), 200u);

    // The logger stands at level4, so 0 to 3 are filtered and 4 to 8 give the five lines counted
    // below.
    for (std::int32_t level = 0; level <= 8; ++level)
        logger->logAt(static_cast<Level>(level)) << "at " << level;
    // Levels that are not line levels never produce a line, whatever the logger's level.
    logger->setLevel(Level::level0);
    logger->logAt(Level::off) << "off";
    logger->logAt(Level::notSet) << "not set";
    // Off on the logger silences even level8, which passed in the loop above.
    logger->setLevel(Level::off);
    logger->logLevel8() << "logger off";

    const auto lines = drain(reader);
    ASSERT_EQ(lines.size(), 5u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The first kept line has level 4, so index i holds level 4 + i, up to 8 at index 4.
        const std::int32_t level = 4 + static_cast<std::int32_t>(i);
        EXPECT_EQ(lines[i].name, "net");
        EXPECT_EQ(lines[i].level, level);
        EXPECT_EQ(lines[i].message, "at " + std::to_string(level));
    }
}

TEST_F(SyslogTest, ShortcutsLogAtTheirOwnLevel)
{
    const auto logger = registry.getLogger("shortcuts");
    logger->setLevel(Level::level0);
    using Shortcut = cc::syslog::LineLogger (ILogger::*)();
    // The order matters: each shortcut's index is the level its line must carry, and the last loop
    // compares the two.
    const Shortcut shortcuts[] = {&ILogger::logLevel0, &ILogger::logLevel1, &ILogger::logLevel2,
                                  &ILogger::logLevel3, &ILogger::logLevel4, &ILogger::logLevel5,
                                  &ILogger::logLevel6, &ILogger::logLevel7, &ILogger::logLevel8};
    for (const Shortcut shortcut : shortcuts)
        ((*logger).*shortcut)() << "x";
    const auto lines = drain(reader);
    ASSERT_EQ(lines.size(), 9u);
    for (std::int32_t i = 0; i < 9; ++i)
        EXPECT_EQ(lines[static_cast<std::size_t>(i)].level, i);
}

TEST_F(SyslogTest, FullPoolCountsDroppedLinesAndKeepsTheFirst2000)
{
    const auto logger = registry.getLogger("flood");
    for (std::int32_t i = 0; i < 2000; ++i)
        logger->logLevel5() << i;
    // The 2000 lines fill the pool exactly, so none has been dropped yet.
    EXPECT_EQ(reader.takeDroppedCount(), 0u);

    logger->logLevel5() << "one too many";
    EXPECT_EQ(reader.takeDroppedCount(), 1u);
    EXPECT_EQ(reader.takeDroppedCount(), 0u) << "taking the count resets it";

    // A filtered line is not a dropped line.
    logger->logLevel3() << "filtered";
    EXPECT_EQ(reader.takeDroppedCount(), 0u);

    // Taking line "0" frees one record for the next line. The rejected line is gone for good, so
    // the drain finds "1" to "1999", which is 1999 lines, and then the new one: 2000 again.
    EXPECT_EQ(reader.getLine().message, "0");
    logger->logLevel5() << "after a slot came free";
    const auto lines = drain(reader);
    ASSERT_EQ(lines.size(), 2000u);
    EXPECT_EQ(lines[0].message, "1");
    EXPECT_EQ(lines[1998].message, "1999");
    EXPECT_EQ(lines[1999].message, "after a slot came free");
    EXPECT_EQ(reader.takeDroppedCount(), 0u);
}

TEST_F(SyslogTest, MessageIsCutAt200CharactersAcrossInsertions)
{
    const auto logger = registry.getLogger("long");
    const std::string text250(250, 'a');
    logger->logLevel4() << text250;
    // The limit counts the whole message, not each insertion: 195 characters leave room for 5 of
    // the digits, and the 'c' and 42 after them add nothing. In the next line 'e' is character
    // 200, so 'f' and "g" are lost.
    logger->logLevel4() << std::string(195, 'b') << "0123456789" << 'c' << 42;
    logger->logLevel4() << std::string(199, 'd') << 'e' << 'f' << "g";

    const auto lines = drain(reader);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, text250.substr(0, 200));
    EXPECT_EQ(lines[1].message, std::string(195, 'b') + "01234");
    EXPECT_EQ(lines[2].message, std::string(199, 'd') + "e");
}

TEST_F(SyslogTest, LongNameIsCutTo61CharactersWithoutTerminator)
{
    const std::string name70(70, 'n');
    const auto logger = registry.getLogger(name70);
    EXPECT_EQ(logger->name(), name70) << "the logger keeps its whole name";
    EXPECT_EQ(registry.getLoggerOrNull(name70), logger);

    logger->logLevel4() << "raw";
    logger->logLevel4() << "copied";
    // Shows that the callback really ran; otherwise the expectations inside it could be skipped
    // unnoticed.
    bool called = false;
    EXPECT_TRUE(reader.getLineRaw([&](const cc::syslog::LogMsg& record) {
        called = true;
        // The name fills its 61 bytes with no terminator, so the length must be passed; treating
        // it as a C string would read past the field. The message is terminated and can be
        // compared directly.
        EXPECT_EQ(std::string(record.name, sizeof record.name), name70.substr(0, 61));
        EXPECT_STREQ(record.message, "raw");
        EXPECT_EQ(record.level, 4);
    }));
    EXPECT_TRUE(called);
    // The raw read consumed the first line, so this is the second one, and its copied name is cut
    // in the same way.
    EXPECT_EQ(reader.getLine().name, name70.substr(0, 61));
}

TEST_F(SyslogTest, ReusedRecordCarriesNoTraceOfItsLastLine)
{
    const auto logger = registry.getLogger("reuse");
    // Mark the first record with text, format state and a bad stream.
    logger->logLevel6() << std::string(150, 'z') << std::hex << std::setfill('*') << std::setw(8)
                        << 255 << std::setprecision(2) << static_cast<char*>(nullptr)
                        << "after bad";
    // With the marked record, these 1999 lines fill the pool, leaving no unused record for a later
    // line.
    for (std::int32_t i = 1; i < 2000; ++i)
        logger->logLevel4() << "filler";

    const LogLine dirty = reader.getLine();
    // 255 in hex is "ff", padded with six '*' to width 8. The text after the null pointer is
    // missing because a bad stream ignores further insertions.
    EXPECT_EQ(dirty.message, std::string(150, 'z') + "******ff")
        << "a null text puts the stream in the bad state";
    // The pool is full again but for the record just read, so this line must reuse it.
    logger->logLevel5() << 255 << '|' << 1.0 / 3 << '|' << std::setw(3) << 'c';
    // The fillers are older than the reused record's new line, so all 1999 come out first.
    for (std::int32_t i = 1; i < 2000; ++i)
        ASSERT_EQ(reader.getLine().message, "filler");
    const LogLine reused = reader.getLine();
    EXPECT_EQ(reused.message, "255|0.333333|  c");
    EXPECT_EQ(reused.level, 5);
    EXPECT_GT(reused.time, dirty.time) << "the default time source is an ordering counter";
}

TEST_F(SyslogTest, EmptySinkGivesEmptyLine)
{
    EXPECT_EQ(reader.getPendingCount(), 0u);
    const LogLine line = reader.getLine();
    EXPECT_EQ(line.name, "");
    EXPECT_EQ(line.message, "");
    EXPECT_EQ(line.level, 0);
    EXPECT_EQ(line.time, 0u);
    // With nothing waiting the callback must not run at all; FAIL() would report it if it did.
    EXPECT_FALSE(reader.getLineRaw([](const cc::syslog::LogMsg&) { FAIL(); }));

    // The line and the logger are temporaries that both end with this statement, so the record is
    // already committed at the next check.
    registry.getLogger("one")->logLevel4() << "x";
    EXPECT_EQ(reader.getPendingCount(), 1u);
}

TEST_F(SyslogTest, LineKeptInAVariableCommitsWhenItEnds)
{
    const auto logger = registry.getLogger("held");
    {
        auto line = logger->logLevel4();
        line << "part one, ";
        // Moving hands the open record over. The old variable can then neither add text nor commit
        // a second line when it ends.
        auto moved = std::move(line);
        moved << "part two";
        line << "ignored: moved from";
        // Both variables are still in scope, so the record is not yet visible to the reader; the
        // closing brace commits it.
        EXPECT_EQ(reader.getPendingCount(), 0u);
    }
    const auto lines = drain(reader);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "part one, part two");
}

// Settings that remember what they were asked to keep.
class RecordingSettings : public cc::syslog::ISyslogSettings {
public:
    // Keeps a reference, not a copy, so the test can look into the map after the registry has
    // taken over the settings. The map must outlive the registry.
    explicit RecordingSettings(std::map<std::string, Level>& stored)
        : m_stored(stored)
    {}
    Level getLevel(const std::string& name) const override
    {
        const auto it = m_stored.find(name);
        // notSet tells the registry that nothing is stored, and the logger then gets the initial
        // level, as "fs" does below.
        return it == m_stored.end() ? Level::notSet : it->second;
    }
    void storeLevel(const std::string& name, Level level) override { m_stored[name] = level; }
    void setLogger(std::shared_ptr<ILogger>) override {}
    void save() override {}

private:
    std::map<std::string, Level>& m_stored;
};

TEST(SyslogRegistry, LevelsFromSettingsAndSetters)
{
    std::map<std::string, Level> stored{{"eth", Level::level7}};
    // The second argument names the default logger, the one getLogger() returns when called
    // without a name.
    Syslog registry(std::make_unique<RecordingSettings>(stored), "glob");

    EXPECT_EQ(registry.getLogger()->name(), "glob");
    EXPECT_EQ(registry.getLoggerOrNull("glob"), registry.getLogger());
    EXPECT_EQ(registry.getInitialLevel(), Level::level4);

    const auto eth = registry.getLogger("eth");
    const auto fs = registry.getLogger("fs");
    EXPECT_EQ(eth->getLevel(), Level::level7);
    EXPECT_EQ(fs->getLevel(), Level::level4);
    EXPECT_EQ(registry.getLogger("eth"), eth) << "one logger per name";
    EXPECT_EQ(registry.getSettingsLevel("eth"), Level::level7);
    EXPECT_EQ(registry.getSettingsLevel("fs"), Level::notSet);

    // The last argument decides whether the level also goes to the settings; with false only the
    // live logger changes.
    EXPECT_TRUE(registry.setLevelToLogger("fs", Level::level2, false));
    EXPECT_EQ(fs->getLevel(), Level::level2);
    EXPECT_EQ(stored.count("fs"), 0u);
    // No such logger exists, hence false, yet the level is still stored under that name, as the
    // check of "absent" shows.
    EXPECT_FALSE(registry.setLevelToLogger("absent", Level::level3, true));
    EXPECT_TRUE(registry.setLevelToLogger("fs", Level::level6, true));
    EXPECT_EQ(stored.at("absent"), Level::level3);
    EXPECT_EQ(stored.at("fs"), Level::level6);

    // Changes the default logger only: "fs" keeps the level6 it was given.
    registry.setDefaultLevel(Level::level5);
    EXPECT_EQ(registry.getLogger()->getLevel(), Level::level5);
    EXPECT_EQ(fs->getLevel(), Level::level6);

    // Unlike setDefaultLevel, this overrides the level of each logger held here, including those
    // set one by one or from the settings.
    registry.setLevel(Level::level1);
    for (const auto& logger : {registry.getLogger(), eth, fs})
        EXPECT_EQ(logger->getLevel(), Level::level1);
}

TEST(SyslogRegistry, TimeSourceReachesExistingAndLaterLoggers)
{
    Syslog registry(noSettings());
    const auto early = registry.getLogger("early");
    // Set between the two getLogger calls, so the source has to reach a logger that already exists
    // as well as one created later.
    registry.setTimeProvider([] { return cc::syslog::Microseconds(123456789012LL); });
    const auto late = registry.getLogger("late");
    early->logLevel4() << "e";
    late->logLevel4() << "l";
    const auto lines = drain(*registry.getReader());
    ASSERT_EQ(lines.size(), 2u);
    // The value does not fit in 32 bits, so a time narrowed on its way to the reader would fail
    // here.
    EXPECT_EQ(lines[0].time, 123456789012u);
    EXPECT_EQ(lines[1].time, 123456789012u);
}

TEST(SyslogRegistry, ForEachLoggerSkipsReleasedLoggers)
{
    Syslog registry(noSettings());
    const auto kept = registry.getLogger("kept");
    // The returned pointer is dropped at once. The registry does not keep a logger alive, so this
    // one is gone before the loop over loggers.
    registry.getLogger("released");
    std::vector<std::string> names;
    registry.forEachLogger(
        [&](std::shared_ptr<ILogger> logger) { names.push_back(logger->name()); });
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    EXPECT_EQ(registry.getLoggerOrNull("released"), nullptr);
}

TEST(SyslogRegistry, LoggerBeyondTheTableWorksUnregisteredAndIsReported)
{
    Syslog registry(noSettings(), "glob");
    // Sets the default logger to level5, which still lets through the table-full report expected
    // below at level 5.
    registry.setDefaultLevel(Level::level5);
    cc::syslog::ISyslogReader& reader = *registry.getReader();

    // The default logger holds one of the 500 slots.
    std::vector<std::shared_ptr<ILogger>> held;
    // Counting from 1 adds 499 loggers to the default one, which fills the 500 slots without a
    // report.
    for (std::int32_t i = 1; i < 500; ++i)
        held.push_back(registry.getLogger("logger" + std::to_string(i)));
    EXPECT_EQ(registry.getLoggerOrNull("logger499"), held.back());
    EXPECT_EQ(reader.getPendingCount(), 0u);

    const auto extra = registry.getLogger("extra");
    ASSERT_TRUE(extra);
    EXPECT_EQ(registry.getLoggerOrNull("extra"), nullptr);
    // A logger that got no slot starts at level1 instead of the usual level4, so the level 1 line
    // below passes its filter.
    EXPECT_EQ(extra->getLevel(), Level::level1);
    extra->logLevel1() << "still works";

    auto lines = drain(reader);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].name, "glob");
    EXPECT_EQ(lines[0].level, 5);
    EXPECT_EQ(
        lines[0].message,
        "MAX LIMIT for no of loggers REACHED!!! 'extra' (out of mem). Will not be accessible!");
    EXPECT_EQ(lines[1].name, "extra");
    EXPECT_EQ(lines[1].message, "still works");

    // A released logger's slot is swept and reused.
    held[10].reset();
    // The released pointer was "logger11", as index 0 holds "logger1". Its slot lets this logger
    // be registered, and no further report is written.
    const auto again = registry.getLogger("again");
    EXPECT_EQ(registry.getLoggerOrNull("again"), again);
    // The start level is still level4: setDefaultLevel(level5) moved the default logger, not the
    // level given to new ones.
    EXPECT_EQ(again->getLevel(), Level::level4);
    EXPECT_EQ(reader.getPendingCount(), 0u);
}

TEST(SyslogRegistry, LoggerOutlivingTheRegistryStillLogs)
{
    std::shared_ptr<ILogger> survivor;
    {
        Syslog registry(noSettings());
        survivor = registry.getLogger("survivor");
    }
    // The reader went with the registry, so there is nothing left to compare; the test is that
    // this write still finds its pool.
    survivor->logLevel8() << "the pool lives with its loggers";
}

TEST(NullLogger, KeepsNothingAndCannotBeTurnedOn)
{
    const auto& logger = cc::syslog::NullLogger::instance();
    ASSERT_TRUE(logger);
    // Compares the addresses of the loggers themselves, so both calls must lead to one shared
    // object.
    EXPECT_EQ(&*logger, &*cc::syslog::NullLogger::instance());
    EXPECT_EQ(logger->name(), "NullLogger");
    EXPECT_EQ(logger->getMaxMessageSize(), 0u);
    logger->setLevel(Level::level0);
    EXPECT_EQ(logger->getLevel(), Level::off);
    auto line = logger->logLevel8();
    EXPECT_FALSE(line.active());
    // An inactive line discards what it is given, so even a null text is harmless here.
    line << "nothing" << 1 << 'c' << static_cast<const char*>(nullptr);
    EXPECT_FALSE(logger->logAt(Level::level0).active());
}

TEST(CallbackLogger, FinishedLinesReachTheCallback)
{
    std::vector<std::string> received;
    cc::syslog::CallbackLogger logger("cb");
    EXPECT_EQ(logger.getMaxMessageSize(), 1000u);
    EXPECT_FALSE(logger.logLevel8().active()) << "without a callback nothing is kept";

    // From here on lines are active. The logger still stands at level4, so the level 3 line never
    // arrives, and the 300 characters arrive cut to 200.
    logger.setCallback([&](std::string text) { received.push_back(std::move(text)); });
    logger.logLevel3() << "filtered";
    logger.logLevel4() << "value " << 7;
    logger.logLevel8() << std::string(300, 'x');
    logger.setLevel(Level::level0);
    logger.logLevel0() << "low";
    EXPECT_EQ(received, (std::vector<std::string>{"value 7", std::string(200, 'x'), "low"}));

    logger.setCallback([](std::string) { throw std::runtime_error("console gone"); });
    // The callback runs when the temporary line ends. An exception escaping from a destructor
    // would normally terminate the program, so it must be swallowed before that; the text is lost.
    EXPECT_NO_THROW(logger.logLevel5() << "lost");
}

TEST(CallbackLogger, StaticInstanceStartsWithoutCallback)
{
    const auto& logger = cc::syslog::CallbackLogger::instance();
    ASSERT_TRUE(logger);
    EXPECT_EQ(logger->name(), "CallbackLogger");
    EXPECT_EQ(logger->getLevel(), Level::level4);
    EXPECT_FALSE(logger->logLevel8().active());

    std::string last;
    logger->setCallback([&](std::string text) { last = std::move(text); });
    std::shared_ptr<ILogger> shared = logger;
    shared->logLevel5() << "platform " << 5;
    // The instance outlives this test while the callback refers to the local string, so it has to
    // be removed before the string goes away.
    logger->setCallback({});
    EXPECT_EQ(last, "platform 5");
}

TEST_F(SyslogTest, NotifierCallsOncePerBurstAfterRearm)
{
    std::int32_t calls = 0;
    cc::ITemporalNotifier& notifier = reader.getNotifier();
    // The listener is called at most once per rearm. A call makes the notifier busy, and it stays
    // silent until the reader has drained the lines and rearmed it.
    notifier.setListener([&] { ++calls; });
    const auto logger = registry.getLogger("burst");

    logger->logLevel4() << "before the first rearm";
    EXPECT_EQ(calls, 0) << "the notifier starts busy";
    notifier.rearm();
    EXPECT_EQ(calls, 1) << "a line was already waiting";
    // Draining before the rearm matters: a line still waiting would make rearm() call at once, as
    // it just did.
    drain(reader);
    notifier.rearm();
    EXPECT_EQ(calls, 1) << "nothing waiting, nothing to say";

    // The first of these lines uses up the armed call, so the other two add none and the count
    // goes from 1 to 2.
    for (std::int32_t i = 0; i < 3; ++i)
        logger->logLevel4() << "burst " << i;
    EXPECT_EQ(calls, 2) << "one call for a burst";
    EXPECT_EQ(drain(reader).size(), 3u);
    notifier.rearm();
    EXPECT_EQ(calls, 2);
    logger->logLevel4() << "next burst";
    EXPECT_EQ(calls, 3);

    drain(reader);
    // Disabling outlasts a later rearm: neither the rearm nor the two new lines reach the
    // listener.
    notifier.disable();
    notifier.rearm();
    logger->logLevel4() << "while disabled";
    logger->logLevel4() << "while disabled";
    EXPECT_EQ(calls, 3);
}

TEST(SyslogConcurrency, WritersAndReaderShareThePoolWithoutLosingOrMixingLines)
{
    constexpr std::int32_t kWriters = 4;
    constexpr std::int32_t kLinesEach = 5000;
    Syslog registry(noSettings());
    cc::syslog::ISyslogReader& reader = *registry.getReader();

    std::atomic<std::int32_t> writersDone{0};
    // This map and the malformed counter need no lock: only the consumer thread touches them until
    // it is joined.
    std::map<std::string, std::vector<std::int32_t>> seen;
    std::int32_t malformed = 0;
    std::thread consumer([&] {
        const auto take = [&] {
            for (LogLine line = reader.getLine(); !line.name.empty(); line = reader.getLine()) {
                const std::string expectedPrefix = line.name + " line ";
                if (line.message.rfind(expectedPrefix, 0) != 0 || line.level != 5)
                    ++malformed;
                else
                    seen[line.name].push_back(
                        std::stoi(line.message.substr(expectedPrefix.size())));
            }
        };
        while (writersDone.load() < kWriters)
            take();
        // One last pass is needed: a writer can commit lines after the loop's last look and then
        // raise the counter, which ends the loop with those lines still waiting.
        take();
    });

    std::vector<std::thread> writers;
    for (std::int32_t w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            const std::string name = "writer" + std::to_string(w);
            const auto logger = registry.getLogger(name);
            for (std::int32_t i = 0; i < kLinesEach; ++i)
                logger->logLevel5() << name << " line " << i;
            ++writersDone;
        });
    }
    for (auto& writer : writers)
        writer.join();
    consumer.join();

    EXPECT_EQ(malformed, 0);
    std::int32_t received = 0;
    for (const auto& [name, numbers] : seen) {
        received += static_cast<std::int32_t>(numbers.size());
        // Strictly rising numbers rule out repeated and reordered lines but allow gaps, because
        // lines may be dropped when the consumer falls behind.
        for (std::size_t i = 1; i < numbers.size(); ++i)
            ASSERT_LT(numbers[i - 1], numbers[i]) << name << " lines out of order";
    }
    // Each of the 20000 lines must be either received or counted as dropped. The dropped count is
    // taken only here, so it covers the whole run.
    EXPECT_EQ(received + reader.takeDroppedCount(), kWriters * kLinesEach);
}

}  // namespace
