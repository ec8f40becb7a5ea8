// The boot application's console output as the card's UART sends it: print_syncro's guards and
// lock, the prefixed line, exception reports and the callback logger's line callback.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "bsp/uart.h"
#include "cal/cal_file.h"
#include "cal/host_console.h"
#include "cal/kernel_services.h"
#include "cal/qspi/volume_table.h"
#include "fs/fs_core.h"
#include "fs/volumes.h"
#include "host_card.h"
#include "hostcpu/processor.h"
#include "pboot/logging.h"

namespace {

constexpr unsigned kBootCore = 0;
constexpr unsigned kSecondCore = 1;
constexpr std::size_t kLineLimit = 1023;
// A line the boot application ends with "\r\n" leaves the UART as CR CR LF: the runtime's
// console write adds its own carriage return before every line feed.
const std::string kSentLineEnd = "\r\r\n";

struct PlainError {
    int code;
};

class BootLogging : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::powerOn();
        bsp::uart::init();
        sim::hostCard().uart0.setSink(
            [this](std::uint8_t byte) { m_sent.push_back(static_cast<char>(byte)); });
        m_console.emplace();
        ASSERT_EQ(mutexCreate(&pboot::g_printMutex, "print_mtx"), kCalOk);
    }

    void TearDown() override
    {
        sent();
        m_console.reset();
        sim::hostCard().uart0.setSink({});
        hostcpu::setCoreId(kBootCore);
        if (pboot::g_printMutex != nullptr)
            mutexDelete(pboot::g_printMutex);
        pboot::g_printMutex = nullptr;
        if (HasFailure()) {
            const std::string report = "console as sent:\n" + m_sent + "\n";
            [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
        }
    }

    // Everything the UART has sent so far, once the runtime's buffer and the FIFO are drained.
    const std::string& sent()
    {
        std::fflush(stdout);
        bsp::uart::flush();
        return m_sent;
    }

private:
    std::string m_sent;
    std::optional<cal::runtime::HostConsole> m_console;
};

TEST_F(BootLogging, PrintSyncroCountsWhatItPrintsAndTheRuntimeEndsLinesWithCrLf)
{
    EXPECT_EQ(pboot::print_syncro("%s=%d\n", "count", 42), 9);
    EXPECT_EQ(sent(), "count=42\r\n");
}

TEST_F(BootLogging, PrintSyncroIsSilentBeforeTheMutexExistsAndOffTheBootCore)
{
    void* mutex = pboot::g_printMutex;
    pboot::g_printMutex = nullptr;
    EXPECT_EQ(pboot::print_syncro("before start-up"), 0);
    pboot::g_printMutex = mutex;

    hostcpu::setCoreId(kSecondCore);
    EXPECT_EQ(pboot::print_syncro("from core 1"), 0);
    pboot::logWithPrefix(pboot::kLogPrefix, "from core 1");
    hostcpu::setCoreId(kBootCore);

    EXPECT_EQ(sent(), "");
}

TEST_F(BootLogging, PrintSyncroMayBeCalledByTheMutexOwnerAndLeavesTheMutexAsItFoundIt)
{
    ASSERT_EQ(mutexLockRaw(pboot::g_printMutex), kCalOk);
    EXPECT_EQ(pboot::print_syncro("nested"), 6);
    ASSERT_EQ(mutexUnlockRaw(pboot::g_printMutex), kCalOk);
    // Every lock print_syncro took is released: the mutex is free again.
    EXPECT_EQ(mutexTryLock(pboot::g_printMutex), kCalOk);
    EXPECT_EQ(mutexUnlockRaw(pboot::g_printMutex), kCalOk);
    EXPECT_EQ(sent(), "nested");
}

TEST_F(BootLogging, LogWithPrefixFormatsOneLineCutAt1023Characters)
{
    pboot::logWithPrefix(pboot::kLogPrefix, "%s %u", "link up", 100u);
    const std::string longText(kLineLimit + 200, 'x');
    pboot::logWithPrefix(pboot::kLogPrefix, "%s", longText.c_str());
    EXPECT_EQ(sent(), "PBOOT - link up 100" + kSentLineEnd + "PBOOT - " +
                          std::string(kLineLimit, 'x') + kSentLineEnd);
}

TEST_F(BootLogging, LogExceptionPrintsTypeAndTextAsData)
{
    pboot::logException(std::runtime_error("100% done, %s %n"));
    EXPECT_EQ(sent(),
              "PBOOT - call stack: std::runtime_error, what: '100% done, %s %n'" + kSentLineEnd);
}

TEST_F(BootLogging, LogExceptionPrintsNestedCausesOutermostFirst)
{
    try {
        try {
            throw std::runtime_error("flash0 unreadable");
        } catch (...) {
            std::throw_with_nested(std::logic_error("mount failed"));
        }
    } catch (const std::exception& e) {
        pboot::logException(e);
    }
    const std::string& console = sent();
    const std::string outerType = console.substr(0, console.find(','));
    EXPECT_NE(outerType.find("std::logic_error"), std::string::npos) << outerType;
    EXPECT_EQ(console.substr(console.find(',')),
              ", what: 'mount failed'" + kSentLineEnd +
                  "PBOOT - call stack: std::runtime_error, what: 'flash0 unreadable'" +
                  kSentLineEnd);
}

TEST_F(BootLogging, LogExceptionNamesANestedNonStdExceptionAfterTheOuterType)
{
    try {
        try {
            throw PlainError{7};
        } catch (...) {
            std::throw_with_nested(std::out_of_range("no such block"));
        }
    } catch (const std::exception& e) {
        pboot::logException(e);
    }
    const std::string& console = sent();
    const std::size_t split = console.find(kSentLineEnd) + kSentLineEnd.size();
    ASSERT_LT(split, console.size()) << "one line per level";
    const std::string outer = console.substr(0, split);
    const std::string inner = console.substr(split);
    const std::string outerType = outer.substr(0, outer.find(", what: "));
    EXPECT_EQ(outer, outerType + ", what: 'no such block'" + kSentLineEnd);
    EXPECT_EQ(inner, outerType + ", what: 'non std::exception'" + kSentLineEnd);
    EXPECT_EQ(outerType.rfind("PBOOT - call stack: ", 0), 0u) << outerType;
}

TEST_F(BootLogging, CallbackLoggerLineIsPrintedAsDataAndEndedWithCrLf)
{
    pboot::callbackLoggerLine("CAL: %s %d left as written");
    EXPECT_EQ(sent(), "CAL: %s %d left as written" + kSentLineEnd);
}

// The library's sink: console lines for every type, and the persistent log on flash0 once the
// first raw-text message has switched it on. One test only: the card is powered up once per test
// and flash0 cannot outlive a second power-up.
class LibrarySink : public BootLogging {
protected:
    void SetUp() override
    {
        BootLogging::SetUp();
        mountFlash0();
        pboot::g_persistentLogging = 0;
    }
    void TearDown() override
    {
        pboot::g_persistentLogging = 0;
        BootLogging::TearDown();
    }

    static void mountFlash0()
    {
        static bool mounted = false;
        if (mounted)
            return;
        FsCallModules(kFsModInit);
        FsCallModules(kFsModStart);
        sim::hostCard().nor0.fit(*sim::norPartByName("w25q128"));
        const VolumeNameRecord record{"flash0"};
        ASSERT_EQ(XFSCreateFlashVolume(&record), 0);
        ASSERT_EQ(CalMkdir("/flash0/logs", kLogDirectoryMode), 0);
        mounted = true;
    }

    // The log file's content, or nullopt when there is none.
    static std::optional<std::string> persistentLog()
    {
        FCB* file = CalFopen(pboot::kPersistentLogPath, "rb");
        if (file == nullptr)
            return std::nullopt;
        std::string content;
        char piece[256];
        std::size_t got = 0;
        while ((got = CalFread(piece, 1, sizeof piece, file)) > 0)
            content.append(piece, got);
        CalFclose(file);
        return content;
    }

    static void log(qorv::log_msg_type type, const char* text)
    {
        pboot::qorv_log(nullptr, type, text);
    }

    static constexpr std::uint32_t kLogDirectoryMode = 0777;
};

TEST_F(LibrarySink, TheFirstRawTextSwitchesOnTheFileForErrorsWarningsAndInfosOnly)
{
    const std::size_t start = sent().size();
    log(qorv::log_info, "before");
    EXPECT_EQ(persistentLog(), std::nullopt);

    log(qorv::log_raw, "\n");
    log(qorv::log_raw, "again\n");
    EXPECT_EQ(pboot::g_persistentLogging, 1);
    log(qorv::log_info, "keystore.cpp(12): opened");
    log(qorv::log_warning, "pool.cpp(3): 100% used");
    log(qorv::log_error, "mf.cpp(9): bad signature");
    log(qorv::log_detail, "mf.cpp(10): traced");

    EXPECT_EQ(persistentLog(), "QORV INFO keystore.cpp(12): opened\n"
                               "QORV WARNING pool.cpp(3): 100% used\n"
                               "QORV ERROR mf.cpp(9): bad signature\n");
    EXPECT_EQ(sent().substr(start), "before" + kSentLineEnd + "\r\ntrigger persistent logging" +
                                        kSentLineEnd + "keystore.cpp(12): opened" + kSentLineEnd +
                                        "pool.cpp(3): 100% used" + kSentLineEnd +
                                        "mf.cpp(9): bad signature" + kSentLineEnd +
                                        "mf.cpp(10): traced" + kSentLineEnd);

    // Without its folder the file line is lost, the console line is not.
    ASSERT_EQ(CalRmdirRecursive("/flash0/logs"), 0);
    const std::size_t later = sent().size();
    log(qorv::log_error, "still shown");
    EXPECT_EQ(persistentLog(), std::nullopt);
    EXPECT_EQ(sent().substr(later), "still shown" + kSentLineEnd);
}

}  // namespace
