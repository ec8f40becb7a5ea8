// The body of "Main Task": platform start-up, then the boot application. Each step is one call
// below, in the order the card needs them.
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

#include "board_storage.h"
#include "boot_loop.h"
#include "boot_version.h"
#include "bsp/cpu.h"
#include "bsp/reg.h"
#include "bsp/reset_words.h"
#include "cal/cal_file.h"
#include "cal/crash/crash.h"
#include "cal/crash/exit_handler.h"
#include "cal/crash/system_watchdog.h"
#include "cal/kernel.h"
#include "cal/kernel_services.h"
#include "cal/platform_log.h"
#include "cc/shell/command_registry.h"
#include "cc/shell/sfr_command.h"
#include "cc/syslog/callback_logger.h"
#include "filesystem_startup.h"
#include "flash_session.h"
#include "fs/fs_os.h"
#include "heap_info.h"
#include "networking.h"
#include "pboot/build_settings.h"
#include "pboot/logging.h"
#include "pboot/startup.h"
#include "production.h"
#include "qorv/storable.h"
#include "qorv/storage.h"
#include "qorv/system.h"
#include "recovery.h"
#include "rtos/kernel.h"

namespace pboot {
namespace {

constexpr rtos::Tick kRoundRobinQuantum = 100;

// The logic's design-ID block.
constexpr bsp::PhysAddr kDesignIdBase = 0x43C1C2C0;
constexpr std::uint32_t kDesignIdSignature = 0x54;
constexpr std::uint32_t kDesignIdSignatureShift = 8;
constexpr std::uint32_t kDesignIdVersionMask = 0xFF;
constexpr std::uint32_t kDesignIdNumbers = 2;      // four numbers in words 1-4
constexpr std::uint32_t kDesignIdTimestamped = 3;  // id and build time in words 1-2
constexpr std::size_t kDesignTimeSize = 24;

// Core 1 leaves its park loop for the boot ROM's wait loop, which takes its next start address
// from 0xFFFFFFF0.
constexpr std::uint32_t kBootRomWaitLoop = 0xFFFFFF2C;
constexpr bsp::PhysAddr kCore1StartAddress = 0xFFFFFFF0;

std::shared_ptr<cc::syslog::ILogger> g_logger;
std::shared_ptr<cc::shell::ICommand> g_sfrRegistration;

void enableRoundRobin()
{
    if (rtos::roundRobinConfigure(true, kRoundRobinQuantum) != rtos::Err::None)
        std::printf("CAL: ERROR - Round robing scheduling failed\n");
}

void lineBufferConsole()
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);
    std::printf("CAL: Running startup wrapper thread\n");
}

void registerShellCommands()
{
    if (cc::shell::commandRegistry != nullptr && !g_sfrRegistration)
        g_sfrRegistration = cc::shell::commandRegistry->registerCommand(
            cc::shell::SfrCommand::kName, std::make_shared<cc::shell::SfrCommand>());
}

std::uint32_t designIdWord(std::uint32_t index)
{
    return bsp::readReg(kDesignIdBase + index * sizeof(std::uint32_t));
}

void printDesignId()
{
    std::uint32_t head = designIdWord(0);
    if (head >> kDesignIdSignatureShift != kDesignIdSignature) {
        std::printf("Design ID(%lu):\n", 0ul);
        return;
    }
    auto word = [](std::uint32_t index) { return static_cast<unsigned long>(designIdWord(index)); };
    switch (head & kDesignIdVersionMask) {
    case kDesignIdNumbers:
        std::printf("Design ID(1): %lu,%lu,%lu,%lu\n", word(1), word(2), word(3), word(4));
        break;
    case kDesignIdTimestamped: {
        std::time_t built = static_cast<std::time_t>(designIdWord(2));
        char text[kDesignTimeSize] = {};
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&built));
        std::printf("Design ID(2): %08lX,%lu '%s'\n", word(1), word(2), text);
        break;
    }
    default:
        std::printf("Design ID(1): %lu,%lu,%lu,%lu\n", 0ul, 0ul, 0ul, 0ul);
        break;
    }
}

void announceBasicInitDone()
{
    std::printf(
        "CAL: CAL basic initializations done - calling startup function in firmwareproduct\n");
    readHeapInfo();
}

void createConsoleMutexes()
{
    cal::file::createDebugHooksMutex();  // the file-open debug hooks work from here on
    if (mutexCreate(&g_printMutex, "print_mtx") != kCalOk)
        std::printf("Could not create mutex\n");
}

void connectCallbackLogger()
{
    const std::shared_ptr<cc::syslog::CallbackLogger>& logger =
        cc::syslog::CallbackLogger::instance();
    logger->setCallback(callbackLoggerLine);
    cal::platformLoggerReady = true;
    FsKitMessagesToSyslog = 1;
    g_logger = logger;
}

void parkCore1()
{
    bsp::writeReg(kCore1StartAddress, kBootRomWaitLoop);
    resetCore1JumpTarget = kBootRomWaitLoop;
    auto word = reinterpret_cast<std::uintptr_t>(&resetCore1JumpTarget);
    bsp::cpu::l1DcacheCleanRange(word, sizeof resetCore1JumpTarget);
    bsp::cpu::dataSyncBarrier();
    bsp::cpu::sendEvent();
}

void printBuildId()
{
    print_syncro("Firmware SHA-1 number: %s\r\n", settings::kBuildId);
}

constexpr std::int32_t kRestartDelayMillis = 2000;
constexpr bool kRestrictFlashWrites = true;

// The crash path's handlers, built once by start-up; the kernel-debug provider is disabled
// again before an orderly restart so that it does not print a page no crash asked for.
cal::cpudriver::ExitHandlerRegistered* g_exitHandlers = nullptr;
std::atomic<bool>* g_kernelDebugProvider = nullptr;

void startWatchdog()
{
    cal::cpudriver::SystemWatchdog::instance().start(
        cal::cpudriver::SystemWatchdog::kStartupTimeoutUs);
}

void registerExitHandlers()
{
    static cal::cpudriver::ExitHandlerRegistered handlers;
    handlers.registerHandlers();
    g_exitHandlers = &handlers;
    g_kernelDebugProvider = &handlers.addProvider([](cal::cpudriver::ExitInfoPrinter& printer) {
        cal::Kernel::instance().debugInfo().exitDump(printer);
    });
}

void unregisterKernelDebugHandler()
{
    if (g_kernelDebugProvider != nullptr)
        g_kernelDebugProvider->store(false);
}

// Start-up's own restart: the flash volumes refuse every later write first.
[[noreturn]] void orderlyRestart()
{
    unregisterKernelDebugHandler();
    restart(kRestrictFlashWrites);
}

// What an exception that left the boot application ends in: a logged restart.
[[noreturn]] void restartAfterUnhandled(const std::exception* e)
{
    unregisterKernelDebugHandler();
    if (e != nullptr) {
        logWithPrefix(kLogPrefix, "UNHANDLED std::exception");
        logException(*e);
    } else {
        logWithPrefix(kLogPrefix, "UNHANDLED non std::exception");
    }
    threadWaitWake(kRestartDelayMillis);
    restart(kRestrictFlashWrites);
}

void startSecureBootLibrary()
{
    qorv::set_logger({}, qorv_log, qorv::log_info);
    bool hwKeystore = false;  // the security mode tells the rest
    qorv::init_system(qorv::system_pboot, hwKeystore);
}

// The keystore that the production test and the boot use from here on: the system keystore once
// it holds anything, else `local`, which keeps its items in memory only.
qorv::storage& chooseStorage(qorv::storage& local)
{
    qorv::storage* system = qorv::syskeystore();
    return system->size() > 0 ? *system : local;
}

// The production test boot returns only without a trigger. It waits for a boot server as long
// as it takes: the watchdog would cut that short.
void runProductionTestBoot(qorv::storage& storage)
{
    cal::cpudriver::SystemWatchdog& watchdog = cal::cpudriver::SystemWatchdog::instance();
    watchdog.stop();
    handleProduction(g_logger, storage);
    watchdog.resume();
}

constexpr unsigned short kKeystoreDirectoryMode = 0777;

// An enforced card whose system keystore lost its drive item (flash0 recreated, or its files
// lost) takes the keystore and policy files back from their backups on flash1.
bool securityFilesLost(const XFS_volume_mount_status_s& status)
{
    return qorv::security_mode() == qorv::security_mode_enforced &&
           qorv::syskeystore()->find(qorv::drive_name(), qorv::st_certificate) < 0 &&
           status.creationFailed == 0;
}

// The storage used from here on: the system keystore, restored or not.
qorv::storage& restoreSecurityFiles(XFS_volume_mount_status_s& status)
{
    qorv::storage& system = *qorv::syskeystore();
    try {
        const FlashSession session(status);
        logWithPrefix(kLogPrefix, "Restoring security files from flash1");
        CalMkdirRecursive("/flash0/keystore", kKeystoreDirectoryMode);
        if (system.restore()) {
            // The restored file is all the keystore holds now: the trust it had when opened
            // comes back with it.
            qorv::add_default_trust(system);
            logWithPrefix(kLogPrefix, "Keystore and policy files restored succesfully!");
            logWithPrefix(kLogPrefix, "Syskeystore restored succesfully!");
        } else {
            logWithPrefix(kLogPrefix, "Failed to restore keystore and policy files!");
            logWithPrefix(kLogPrefix, "Failed to restore Syskeystore file!");
            logWithPrefix(kLogPrefix, "Continuing, as this can be unsecured developer drive!");
        }
    } catch (const std::exception& e) {
        logWithPrefix(kLogPrefix, "Exception - \"%s\" - caught. Returning error", e.what());
    }
    return system;
}

// The controller with its stack, the Ethernet link opened. A link that cannot be opened leaves
// the controller without one: the flash boot goes on, only recovery mode is not reachable.
std::unique_ptr<Recovery> makeRecovery()
{
    auto recovery = std::make_unique<Recovery>(g_logger);
    try {
        recovery->setLinkStarted(startEthLink(recovery->stack()));
    } catch (const std::exception& e) {
        logException(e);
        recovery->setLinkStarted(false);
    }
    return recovery;
}

// flash0 unusable: recovery mode first, whatever it gives. Otherwise the boot version file is
// brought up to date.
void prepareFlash0(Recovery& recovery, XFS_volume_mount_status_s& status)
{
    if (status.creationFailed == 1 || status.unformatted == 1) {
        print_syncro(
            "Volume flash0 mount was either unsuccessful or flash0 was unformatted, starting "
            "fallback mode\r\n");
        runRecovery(recovery, FallbackReason::Flash0Unusable, status);
        return;
    }
    if (getBootVersionFileStatus() != BootVersionStatus::Current)
        rewriteBootVersionFile();
}

[[noreturn]] void bootApplication()
{
    print_syncro("--------------- PBoot Main with networking ---------------\r\n");
    parkCore1();
    printBuildId();
    startSecureBootLibrary();
    {
        qorv::storage localStorage("null", false);
        // The production test, the restore of security files and the boot loop use it.
        qorv::storage* storage = &chooseStorage(localStorage);
        runProductionTestBoot(*storage);
        XFS_volume_mount_status_s& status = flash0MountStatus();
        if (securityFilesLost(status))
            storage = &restoreSecurityFiles(status);
        std::unique_ptr<Recovery> recovery = makeRecovery();
        prepareFlash0(*recovery, status);
        runBootLoop(*storage, recovery, status, makeRecovery);
    }  // the controller and the local storage go before the restart
    orderlyRestart();
}

}  // namespace

void startup()
{
    enableRoundRobin();
    lineBufferConsole();
    setUpI2cBus();
    printBoardValues();
    openControlStorage();
    setUpFlashEraseLog();
    reEraseInterruptedBlock();
    initialiseFileSystem();
    registerShellCommands();
    printDesignId();
    announceBasicInitDone();
    createConsoleMutexes();
    connectCallbackLogger();

    try {
        startWatchdog();
        registerExitHandlers();
        bootApplication();
    } catch (const std::exception& e) {
        restartAfterUnhandled(&e);
    } catch (...) {
        restartAfterUnhandled(nullptr);
    }
}

}  // namespace pboot
