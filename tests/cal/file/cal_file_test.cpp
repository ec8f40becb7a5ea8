// The Cal file calls over the real file system on the RAM volumes: hooks and their log lines,
// handle checks, the close after a failed flush, tree removal, volume figures and the syslog
// bridge.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <cc/syslog/callback_logger.h>

#include "cal/cal_file.h"
#include "cal/error_numbers.h"
#include "fs/xfs.h"
#include "ram_volumes.h"

namespace {

namespace err = cal::err;

// Collects every line of the platform's callback logger.
class LogLines {
public:
    // The logger is one shared instance, so its level is saved here and put back by the
    // destructor. The callback holds this object's address and appends to its lines, which ties
    // the callback to the object's lifetime.
    LogLines()
    {
        auto& logger = cc::syslog::CallbackLogger::instance();
        m_level = logger->getLevel();
        logger->setLevel(cc::syslog::Level::level0);
        logger->setCallback([this](std::string line) { lines.push_back(std::move(line)); });
    }
    // The callback goes first, because it would otherwise write into a destroyed object. No
    // earlier callback is restored, so two of these objects should not overlap.
    ~LogLines()
    {
        auto& logger = cc::syslog::CallbackLogger::instance();
        logger->setCallback({});
        logger->setLevel(m_level);
    }
    // A copy would get no lines itself, since the callback points at the first object, and its
    // destructor would cut that object off from the logger.
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    bool has(const std::string& part) const
    {
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    std::vector<std::string> lines;

private:
    cc::syslog::Level m_level;
};

// Each test starts with the tmp volume mounted and the hook mutex created, and ends with the hooks
// reset, so hook state does not carry over between tests.
class CalFile : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mountRamVolume("tmp"));
        ASSERT_EQ(cal::file::createDebugHooksMutex(), 0);
        // The result is left unchecked: an existing directory yields -1, which does no harm here.
        // The name matters, as "/flash" inside the path is what the hooks look for.
        CalMkdir("/tmp/flashdir", kFsCreateMode);
    }
    void TearDown() override { cal::file::resetDebugHooks(); }
};

TEST_F(CalFile, HooksLogChangesUnderFlashPathsOnly)
{
    // Both files are written before the log collector exists, so nothing logged while preparing
    // them can upset the exact line counts below.
    ASSERT_TRUE(writeFile("/tmp/flashdir/a.txt", "abc"));
    ASSERT_TRUE(writeFile("/tmp/plain", "abc"));
    LogLines log;

    // Opening for reading logs nothing, yet the stream is remembered for the write hook.
    FCB* reader = CalFopen("/tmp/flashdir/a.txt", "rb");
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(log.lines.empty());
    // The stream was opened for reading, so nothing is written, yet the hook still logs the
    // attempt with the remembered path.
    EXPECT_EQ(CalFwrite("x", 1, 1, reader), 0u);
    ASSERT_EQ(log.lines.size(), 1u);
    // Searching backwards from position 0 makes this a "starts with" test; the stream's address
    // after 0x differs between runs and is left out.
    EXPECT_EQ(log.lines[0].rfind(
                  "fileWriteDebugHook: /tmp/flashdir/a.txt size: 1 nmemb: 1 stream: 0x", 0),
              0u)
        << log.lines[0];
    EXPECT_EQ(CalFclose(reader), 0);

    log.lines.clear();
    FCB* plain = CalFopen("/tmp/plain", "wb");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(CalFwrite("y", 1, 1, plain), 1u);
    EXPECT_EQ(CalFclose(plain), 0);
    // Mode r+ allows writing, so this open is logged where rb was not. The single line expected
    // also shows that closing logs nothing and that the work on /tmp/plain left no trace.
    FCB* update = CalFopen("/tmp/flashdir/a.txt", "r+");
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(CalFclose(update), 0);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "fileOpenDebugHook: /tmp/flashdir/a.txt mode: r+");

    log.lines.clear();
    EXPECT_EQ(CalMkdir("/tmp/flashdir/sub", kFsCreateMode), 0);
    EXPECT_EQ(CalRemove("/tmp/flashdir/a.txt"), 0);
    EXPECT_EQ(CalRemove("/tmp/plain"), 0);
    // The flash test is a plain text search: exactly "/flash" matches, "/flas" never does.
    EXPECT_EQ(CalRemove("/flash"), -1);
    EXPECT_EQ(CalRemove("/flas"), -1);
    const std::vector<std::string> expected = {
        "fileMkDirDebugHook: /tmp/flashdir/sub",
        "fileRemoveDebugHook: /tmp/flashdir/a.txt",
        "fileRemoveDebugHook: /flash",
    };
    // Comparing the whole list checks order and absence together: the removals of /tmp/plain and
    // /flas must not appear, while the failed removal of /flash must.
    EXPECT_EQ(log.lines, expected);
}

TEST_F(CalFile, WithoutTheHookMutexTheCallsOnlyForward)
{
    // Undoes the mutex creation in SetUp. TearDown resets again afterwards, so a second reset has
    // to be harmless.
    cal::file::resetDebugHooks();
    LogLines log;
    FCB* file = CalFopen("/tmp/flashdir/quiet", "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(CalFwrite("q", 1, 1, file), 1u);
    EXPECT_EQ(CalFclose(file), 0);
    EXPECT_EQ(CalRemove("/tmp/flashdir/quiet"), 0);
    EXPECT_TRUE(log.lines.empty());
    // A null stream is only refused up front once the hooks exist; it fails either way.
    errno = 0;
    EXPECT_EQ(CalFwrite("q", 1, 1, nullptr), 0u);
    EXPECT_EQ(errno, err::kBadHandle);
}

TEST_F(CalFile, WritesCheckTheirArguments)
{
    FCB* file = CalFopen("/tmp/args", "wb");
    ASSERT_NE(file, nullptr);
    errno = 0;
    // A zero size or count is an empty write: it returns 0 and leaves errno alone. Null data with
    // a nonzero length is an error instead.
    EXPECT_EQ(CalFwrite("abc", 0, 3, file), 0u);
    EXPECT_EQ(CalFwrite("abc", 3, 0, file), 0u);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(CalFwrite(nullptr, 1, 3, file), 0u);
    EXPECT_EQ(errno, err::kInvalid);
    EXPECT_NE(file->flags & kFcbError, 0u);
    // The error flag set by the null write does not block later ones. The result counts items, not
    // bytes: 3 items of 2 bytes return 3 and move the position to 6.
    EXPECT_EQ(CalFwrite("abcdef", 2, 3, file), 3u);
    EXPECT_EQ(CalFtell(file), 6);
    EXPECT_EQ(CalFclose(file), 0);
    EXPECT_EQ(readFile("/tmp/args"), "abcdef");

    FCB outside{};
    for (FCB* bad : {&outside, static_cast<FCB*>(nullptr)}) {
        errno = 0;
        EXPECT_EQ(CalFwrite("a", 1, 1, bad), 0u);
        EXPECT_EQ(errno, err::kBadHandle);
        EXPECT_EQ(CalFseek(bad, 0, kFsSeekSet), -1);
        EXPECT_EQ(CalFtell(bad), -1);
        EXPECT_EQ(CalCloseDir(bad), -1);
        EXPECT_EQ(CalReadDir(bad, nullptr), nullptr);
        EXPECT_EQ(errno, err::kBadHandle);
    }
}

TEST_F(CalFile, ACloseAfterAFailedFlushOfWrittenDataFailsButCloses)
{
    FCB* file = CalFopen("/tmp/unflushed", "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(CalFwrite("data", 1, 4, file), 4u);
    FsVolume* tmp = mountedVolume("tmp");
    ASSERT_NE(tmp, nullptr);
    // Set only after the write was accepted, so the failure first shows when the close flushes the
    // 4 buffered bytes.
    tmp->flags |= kFsVolIoError;
    errno = 0;
    EXPECT_EQ(CalFclose(file), -1);
    EXPECT_EQ(errno, err::kIo);
    // Cleared before the second close, so that its failure can only come from the handle, and so
    // that later tests find the volume usable.
    tmp->flags &= ~kFsVolIoError;
    // Closed all the same.
    EXPECT_EQ(CalFclose(file), -1);
    EXPECT_EQ(errno, err::kBadHandle);

    // A handle that only read has nothing to lose.
    ASSERT_TRUE(writeFile("/tmp/readonly-handle", "r"));
    FCB* reader = CalFopen("/tmp/readonly-handle", "rb");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(CalFclose(reader), 0);
}

TEST_F(CalFile, DirectoriesAreListedWithoutDotsAndTestedByAccess)
{
    ASSERT_EQ(CalMkdir("/tmp/list", kFsCreateMode), 0);
    ASSERT_TRUE(writeFile("/tmp/list/f", "1"));
    ASSERT_EQ(CalMkdir("/tmp/list/d", kFsCreateMode), 0);
    FCB* dir = CalOpenDir("/tmp/list");
    ASSERT_NE(dir, nullptr);
    std::vector<std::pair<std::string, bool>> seen;
    FsStat status{};
    while (FsDirEntry* entry = CalReadDir(dir, &status))
        seen.emplace_back(entry->name, (status.mode & kFsModeDirectory) != 0);
    EXPECT_EQ(CalCloseDir(dir), 0);
    // Sorted so the test does not depend on the order in which the directory is read. The exact
    // comparison then also proves that the dot entries are missing.
    std::sort(seen.begin(), seen.end());
    const std::vector<std::pair<std::string, bool>> expected = {{"d", true}, {"f", false}};
    EXPECT_EQ(seen, expected);

    EXPECT_EQ(CalAccess("/tmp/list/d"), 0);
    // An existing file fails just as a missing path does: this call succeeds for directories only.
    EXPECT_EQ(CalAccess("/tmp/list/f"), -1);
    EXPECT_EQ(CalAccess("/tmp/list/none"), -1);
    errno = 0;
    EXPECT_EQ(CalAccess(nullptr), -1);
    EXPECT_EQ(errno, err::kNullPath);
    EXPECT_EQ(CalStat(nullptr, &status), -1);
    EXPECT_EQ(errno, err::kNullPath);
    ASSERT_EQ(CalStat("/tmp/list/f", &status), 0);
    EXPECT_EQ(status.size, 1u);

    // An existing directory is refused before the file system is asked; a file is not.
    LogLines log;
    EXPECT_EQ(CalMkdir("/tmp/flashdir", kFsCreateMode), -1);
    EXPECT_TRUE(log.lines.empty());
    ASSERT_TRUE(writeFile("/tmp/flashdir/file", "1"));
    EXPECT_EQ(CalMkdir("/tmp/flashdir/file", kFsCreateMode), -1);
    EXPECT_TRUE(log.has("fileMkDirDebugHook: /tmp/flashdir/file"));
    EXPECT_EQ(CalRmdirRecursive("/tmp/list"), 0);
}

TEST_F(CalFile, TreesAreRemovedLeavesFirst)
{
    // An ASSERT inside the lambda leaves only the lambda, not the test. The tree is built anew for
    // each path because each pass removes it.
    auto build = [] {
        ASSERT_EQ(CalMkdir("/tmp/flashtree", kFsCreateMode), 0);
        ASSERT_EQ(CalMkdir("/tmp/flashtree/a", kFsCreateMode), 0);
        ASSERT_EQ(CalMkdir("/tmp/flashtree/a/b", kFsCreateMode), 0);
        ASSERT_TRUE(writeFile("/tmp/flashtree/a/b/leaf", "1"));
        ASSERT_TRUE(writeFile("/tmp/flashtree/top", "2"));
    };
    // With or without the trailing slash the log must be identical, so the slash is neither
    // doubled nor lost.
    for (const char* path : {"/tmp/flashtree", "/tmp/flashtree/"}) {
        SCOPED_TRACE(path);
        build();
        LogLines log;
        EXPECT_EQ(CalRmdirRecursive(path), 0);
        EXPECT_EQ(access_TFS("/tmp/flashtree"), -1);
        std::vector<std::string> rmdirs;
        for (const std::string& line : log.lines) {
            // File removals are logged in between, so only directory lines are kept; their order
            // matters because a directory must be empty before it can go.
            if (line.rfind("fileRmDirDebugHook: ", 0) == 0)
                rmdirs.push_back(line);
        }
        const std::vector<std::string> expected = {
            "fileRmDirDebugHook: /tmp/flashtree/a/b/",
            "fileRmDirDebugHook: /tmp/flashtree/a/",
            "fileRmDirDebugHook: /tmp/flashtree/",
        };
        EXPECT_EQ(rmdirs, expected);
        EXPECT_TRUE(log.has("fileRemoveDebugHook: /tmp/flashtree/a/b/leaf"));
    }
    // The empty path reports the same error number as one of 1024 characters.
    for (const std::string& bad : {std::string(), std::string(1024, 'p')}) {
        errno = 0;
        EXPECT_EQ(CalRmdirRecursive(bad.c_str()), -1);
        EXPECT_EQ(errno, err::kNameTooLong);
    }
    EXPECT_EQ(CalRmdirRecursive("/tmp/no-such-tree"), -1);
}

TEST_F(CalFile, VolumeFiguresFollowTheData)
{
    CalVolumeInfo before{};
    ASSERT_EQ(CalGetVolumeInfo("/tmp", &before), 0);
    EXPECT_EQ(before.version, kCalVolumeInfoVersion);
    EXPECT_EQ(before.kind, static_cast<std::uint32_t>(kFsKindXfs));
    EXPECT_GT(before.sectorSize, 0u);
    EXPECT_GT(before.totalBytes, 0u);
    EXPECT_EQ(before.usedBytes + before.freeBytes, before.totalBytes);
    EXPECT_EQ(before.totalBytes % before.sectorSize, 0u);

    ASSERT_TRUE(writeFile("/tmp/big", std::string(64 * 1024, 'b')));
    CalVolumeInfo after{};
    ASSERT_EQ(CalGetVolumeInfo("/tmp/big", &after), 0);
    EXPECT_EQ(after.totalBytes, before.totalBytes);
    // At least 65536 bytes must be gone; the file system may use more for its own records, hence
    // no exact match.
    EXPECT_GE(before.freeBytes - after.freeBytes, 64u * 1024);
    EXPECT_EQ(CalRemove("/tmp/big"), 0);

    CalVolumeInfo none{};
    // A planted value, to show that a failing call still overwrites the structure: the version is
    // set and the checked figures are zero.
    none.kind = 99;
    EXPECT_EQ(CalGetVolumeInfo("/nosuch", &none), -1);
    EXPECT_EQ(none.version, kCalVolumeInfoVersion);
    EXPECT_EQ(none.kind, 0u);
    EXPECT_EQ(none.totalBytes, 0u);

    EXPECT_EQ(CalSyncVolume("/tmp"), 0);
    EXPECT_EQ(CalSyncVolume("/nosuch"), -1);
}

TEST_F(CalFile, SyslogLinesAreOneLineOfAtMost199Characters)
{
    LogLines log;
    // Carriage return and line feed each become one space, which gives two spaces between the
    // letters.
    CalSyslogLine(5, "a\r\nb");
    CalSyslogLine(1, "%s", std::string(300, 'x').c_str());
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "a  b");
    EXPECT_EQ(log.lines[1], std::string(199, 'x'));

    // Above level 5 the logger keeps nothing of the kit.
    cc::syslog::CallbackLogger::instance()->setLevel(cc::syslog::Level::level6);
    CalSyslogLine(8, "dropped");
    EXPECT_EQ(log.lines.size(), 2u);

    // Kit messages take the same road once syslog runs, a '%' included.
    cc::syslog::CallbackLogger::instance()->setLevel(cc::syslog::Level::level0);
    // A global switch, set back right after the print so that later kit messages do not reach the
    // logger.
    FsKitMessagesToSyslog = 1;
    // Formatting gives "100% done" and a newline, which turns into the trailing space. The
    // finished text must not serve as a format again, since "% d" in it would be read as a
    // conversion.
    FsPrintf("100%% %s\n", "done");
    FsKitMessagesToSyslog = 0;
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[2], "100% done ");
}

}  // namespace
