// pboot-card: the card's volumes from the developer's PC, through the boot loader's own flash
// driver, translation layer and file system over the simulator's chip models. The card
// directory's files take every completed write at once, as the chips would.
//
//   pboot-card put CARD HOSTFILE PATH | get CARD PATH HOSTFILE | ls CARD PATH | rm CARD PATH
//   pboot-card check CARD
//   pboot-card label CARD
//
// The product's console lines go to standard error; standard output carries only what a
// command answers (ls: one name a line; label: the security mode and the system id).
#include "card_directory.h"
#include "card_files.h"
#include "host_card.h"
#include "hostcpu/machine.h"
#include "rtos/kernel.h"
#include "rtos/port.h"
#include "sim/fault.h"

#include "bsp/timers.h"
#include "cal/cal_file.h"
#include "cal/error_numbers.h"
#include "cal/i2c_bus.h"
#include "cal/i2c_bus_impl.h"
#include "cal/qspi/volume_table.h"
#include "fs/fs_core.h"
#include "fs/volumes.h"
#include "fs/xfs.h"
#include "qorv/log.h"
#include "qorv/system.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Exit statuses: kExitFailed is a command that ran without success, kExitUsage wrong arguments or
// a card directory that cannot be used, and kExitFault a model fault or a failure to get the tool
// or its kernel running.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFault = 3;
constexpr std::uint32_t kDirectoryMode = 0777;
constexpr std::size_t kPiece = 16 * 1024;
constexpr rtos::Priority kToolPriority = 32;
constexpr std::uint32_t kToolStackWords = 64 * 1024;
constexpr const char* kI2cMutexName = "I2CMutex";
constexpr std::uint32_t kCryptoChipBus = 0;
constexpr std::uint32_t kI2cClockHz = 400000;

constexpr const char* kUsage = "usage: pboot-card put CARD HOSTFILE PATH | get CARD PATH HOSTFILE "
                               "| ls CARD PATH | rm CARD PATH\n"
                               "       pboot-card check CARD | label CARD\n"
                               "PATH names a file on a volume, such as /flash0/META/Tolmar.mf\n";

// Filled by main before the kernel starts and read by the tool's task: [0] is the command, [1] the
// card directory, [2] and [3] the command's own operands.
std::vector<std::string> g_args;
FILE* g_answer = nullptr;  // the real standard output
rtos::Tcb g_task;
rtos::StackWord g_stack[kToolStackWords];

void complain(const std::string& message)
{
    std::fprintf(stderr, "pboot-card: %s\n", message.c_str());
}

int failWithErrno(const std::string& what)
{
    // Copied first, because building and printing the message may change errno.
    const int error = errno;
    complain(what + ": " + cal::err::errorText(error) + " (" + std::to_string(error) + ")");
    return kExitFailed;
}

// "/flash0/META/x" -> "flash0"; empty when the path names no volume.
std::string volumeOf(const std::string& path)
{
    if (path.size() < 2 || path[0] != '/')
        return {};
    // For "/flash0/META/x" the second slash is at 7, so 6 characters are taken from position 1.
    // For "/flash0" find returns npos, and substr cuts the oversized count at the end of the
    // string.
    return path.substr(1, path.find('/', 1) - 1);
}

// Mounts the named volume; a blank one is formatted only when `formatBlank`.
bool mountVolume(const std::string& name, bool formatBlank)
{
    VolumeTableEntry* entry = findVolumeTableEntry(name.c_str());
    if (entry == nullptr || entry->volumeKind() != kVolumeKindFlash) {
        complain("no flash volume named \"" + name + "\"");
        return false;
    }
    if (formatBlank) {
        // The create call stands in for the mount here: this branch returns without reaching
        // addTableVolume and mount_TFS below.
        const VolumeNameRecord record{entry->name};
        if (XFSCreateFlashVolume(&record) != 0) {
            failWithErrno("cannot create " + name);
            return false;
        }
        return true;
    }
    if (addTableVolume(*entry) != 0 || mount_TFS(entry->name) != 0) {
        failWithErrno("cannot mount " + name);
        return false;
    }
    return true;
}

// Unmounting commits what is still pending.
void unmountAll()
{
    // Held over the whole loop, so the list of mounted volumes is walked and emptied under one
    // lock.
    FsLockGuard global(FsGlobalLockObj());
    while (FsVolume* volume = FsFirstMounted()) {
        if (FsUnmount(volume) != 0) {
            failWithErrno(std::string("cannot unmount ") + volume->name);
            // Each pass asks for the first mounted volume afresh, so carrying on after a failed
            // unmount could bring up the same volume without end.
            break;
        }
    }
}

// Creates the directories above the file from the top down. For "/flash0/META/sub/x" the prefixes
// are "/flash0", "/flash0/META" and "/flash0/META/sub"; the last component is left for CalFopen.
void makeParents(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string directory = path.substr(0, slash);
        // A prefix without a second slash is the volume itself and is skipped. The result of
        // CalMkdir is dropped because the directory may well exist already; a parent that is
        // really missing shows when the file is opened.
        if (directory.find('/', 1) != std::string::npos)
            static_cast<void>(CalMkdir(directory.c_str(), kDirectoryMode));
    }
}

// Opens and reads the host file before touching a volume, so a wrong host name returns before a
// blank volume is formatted or an old file of the same path is replaced.
int put(const std::string& hostFile, const std::string& path)
{
    std::ifstream in(hostFile, std::ios::binary);
    if (!in) {
        complain("cannot read " + hostFile);
        return kExitFailed;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    if (!mountVolume(volumeOf(path), true))
        return kExitFailed;
    makeParents(path);
    FCB* file = CalFopen(path.c_str(), "wb");
    if (file == nullptr)
        return failWithErrno("cannot create " + path);
    // Writes in pieces of at most kPiece bytes: 40000 bytes go as 16384, 16384 and 7232. An empty
    // host file skips the loop and leaves an empty file on the card.
    for (std::size_t done = 0; done < bytes.size(); done += kPiece) {
        const std::size_t piece = std::min(kPiece, bytes.size() - done);
        if (CalFwrite(bytes.data() + done, 1, piece, file) != piece) {
            // Reported before the close, which could replace the errno of the failed write.
            const int result = failWithErrno("cannot write " + path);
            static_cast<void>(CalFclose(file));
            return result;
        }
    }
    // A failed close counts as a failed put, even when each write succeeded.
    if (CalFclose(file) != 0)
        return failWithErrno("cannot close " + path);
    return kExitOk;
}

// Collects the whole file in memory and opens the host file only after a clean read, so a read
// error leaves an existing host file as it was.
int get(const std::string& path, const std::string& hostFile)
{
    if (!mountVolume(volumeOf(path), false))
        return kExitFailed;
    FCB* file = CalFopen(path.c_str(), "rb");
    if (file == nullptr)
        return failWithErrno("cannot open " + path);
    std::vector<char> bytes;
    std::vector<char> piece(kPiece);
    for (;;) {
        // A short read means either the end of the file or an error, and errno tells them apart,
        // so it must be zero before the call.
        errno = 0;
        const std::size_t got = CalFread(piece.data(), 1, piece.size(), file);
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
        // A file of exactly 16384 bytes takes two reads: a full one, then one that returns 0 and
        // ends the loop.
        if (got < piece.size())
            break;
    }
    // Kept across CalFclose, then put back into errno below for failWithErrno to report.
    const int readError = errno;
    static_cast<void>(CalFclose(file));
    if (readError != 0) {
        errno = readError;
        return failWithErrno("cannot read " + path);
    }
    std::ofstream out(hostFile, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        complain("cannot write " + hostFile);
        return kExitFailed;
    }
    return kExitOk;
}

int list(const std::string& path)
{
    if (!mountVolume(volumeOf(path), false))
        return kExitFailed;
    FCB* directory = CalOpenDir(path.c_str());
    if (directory == nullptr)
        return failWithErrno("cannot list " + path);
    FsStat status{};
    // The names go to g_answer, since standard output itself has been pointed at standard error by
    // now.
    while (FsDirEntry* entry = CalReadDir(directory, &status))
        if (std::strcmp(entry->name, ".") != 0 && std::strcmp(entry->name, "..") != 0)
            std::fprintf(g_answer, "%s\n", entry->name);
    static_cast<void>(CalCloseDir(directory));
    return kExitOk;
}

int remove(const std::string& path)
{
    if (!mountVolume(volumeOf(path), false))
        return kExitFailed;
    if (CalRemove(path.c_str()) == 0)
        return kExitOk;
    // A directory is tried again with rmdir_TFS, but only when CalRemove failed for that reason.
    // If this fails too, the message below carries the errno of the second attempt.
    if (errno == cal::err::kIsDirectory && rmdir_TFS(path.c_str()) == 0)
        return kExitOk;
    return failWithErrno("cannot remove " + path);
}

// Looks at both volumes even when the first one fails, so a single run reports on each; one
// failure is enough for a failing status. Neither volume is formatted here.
int check()
{
    int result = kExitOk;
    for (const char* name : {"flash0", "flash1"}) {
        if (!mountVolume(name, false)) {
            result = kExitFailed;
            continue;
        }
        FsVolume* volume = FsFindVolume(name);
        if (volume == nullptr || XfsCheckVol(volume) != 0) {
            failWithErrno(std::string(name) + " is not sound");
            result = kExitFailed;
        }
    }
    return result;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the library's sink type
void libraryLine(std::shared_ptr<void>, qorv::log_msg_type, const char* text)
{
    std::fprintf(stderr, "%s\n", text);
}

// The crypto chip's bus, set up as the boot loader's start-up does.
void setUpCryptoChipBus()
{
    auto bus = std::make_unique<cal::I2CBusImpl>(kI2cMutexName, kCryptoChipBus);
    // Initialized while still owned here; the move below hands the bus over and leaves this
    // pointer empty.
    bus->initialize(kI2cClockHz);
    cal::CalSetI2CBus(kCryptoChipBus, std::move(bus));
}

// Starts the library as the production labelling system, which opens the system keystore for
// writing and configures, personalizes and keys a fresh chip. Fails when no chip ends up backing
// the keystore.
int label()
{
    for (const char* volume : {"flash0", "flash1"})
        if (!mountVolume(volume, true))
            return kExitFailed;
    bsp::timers::globalTimerStart();  // the library's clock and its start-up entropy
    setUpCryptoChipBus();
    // Installed before init_system so that the library's start-up messages are printed too.
    qorv::set_logger({}, libraryLine, qorv::log_info);
    // Set by init_system; it stays false when the library finds no chip for the keystore.
    bool hwKeystore = false;
    try {
        qorv::init_system(qorv::system_labeling, hwKeystore);
    } catch (const std::exception& e) {
        // The exception is turned into a failing status here, so runCommand still gets to unmount
        // the volumes.
        complain(std::string("labelling failed: ") + e.what());
        return kExitFailed;
    }
    std::fprintf(g_answer, "security mode: %s\nsystem id: %s\n",
                 qorv::security_mode_name(qorv::security_mode()), qorv::system_id());
    // Tested after the answer is printed, so the mode and id appear even when labelling ends as
    // failed for want of a chip.
    if (!hwKeystore) {
        complain("no crypto chip backs the keystore");
        return kExitFailed;
    }
    return kExitOk;
}

// Runs in the tool's task. The file system's modules must be initialized and then started before a
// command mounts a volume. The indexes into g_args rely on argumentsFit having checked the count
// for the command.
int runCommand()
{
    FsCallModules(kFsModInit);
    FsCallModules(kFsModStart);
    const std::string& command = g_args[0];
    int result = kExitUsage;
    if (command == "put")
        result = put(g_args[2], g_args[3]);
    else if (command == "get")
        result = get(g_args[2], g_args[3]);
    else if (command == "ls")
        result = list(g_args[2]);
    else if (command == "rm")
        result = remove(g_args[2]);
    else if (command == "check")
        result = check();
    else if (command == "label")
        result = label();
    // Reached after failed commands as well, since volumes they mounted may still hold pending
    // changes.
    unmountAll();
    return result;
}

void toolTask(void*)
{
    // The tick is started from the task, and so not before the kernel is running.
    rtos::port::tickStart(rtos::kTickRateHz);
    const int result = runCommand();
    // Pushes the answer out before the machine is stopped; the status given to stop is the one
    // main exits with.
    std::fflush(g_answer);
    std::fflush(stdout);
    hostcpu::stop(result);
}

// Runs on the simulated machine as its start-up code: initializes the kernel, creates the one task
// and hands over control. The order matters, as the task cannot be created before init or
// scheduled before start.
void boot()
{
    if (rtos::init() != rtos::Err::None)
        hostcpu::stop(kExitFault);
    rtos::TaskParams params;
    params.name = "pboot-card";
    params.entry = toolTask;
    params.priority = kToolPriority;
    params.stackBase = g_stack;
    params.stackSizeWords = kToolStackWords;
    // A tenth of the stack: 65536 / 10 gives 6553 words.
    params.stackLimitWords = kToolStackWords / 10;
    if (rtos::taskCreate(g_task, params) != rtos::Err::None)
        hostcpu::stop(kExitFault);
    rtos::start();
    // Reached only if the scheduler returns, which counts as a fault.
    hostcpu::stop(kExitFault);
}

// The counts include the command and the card directory: "put CARD HOSTFILE PATH" is 4, "ls CARD
// PATH" is 3 and "check CARD" is 2. An unknown command fits no count and gets the usage text.
bool argumentsFit(const std::vector<std::string>& args)
{
    if (args.empty())
        return false;
    const std::string& command = args[0];
    if (command == "put" || command == "get")
        return args.size() == 4;
    if (command == "ls" || command == "rm")
        return args.size() == 3;
    return (command == "check" || command == "label") && args.size() == 2;
}

// Takes the place of the default handler, which aborts; a fault during the run ends with
// kExitFault and a message in the tool's own form.
void stopOnFault(const std::string& message)
{
    complain(message);
    hostcpu::stop(kExitFault);
}

}  // namespace

int main(int argc, char** argv)
{
    g_args.assign(argv + 1, argv + argc);
    if (!argumentsFit(g_args)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    std::string error;
    std::optional<sim::CardDirectory> card = sim::CardDirectory::open(g_args[1], error);
    if (!card) {
        complain(error);
        return kExitUsage;
    }
    // The product prints on standard output; only the command's answer may go there.
    const int answerFd = dup(STDOUT_FILENO);
    // The duplicate keeps the original output reachable. The dup2 that follows points descriptor 1
    // at standard error, so later printf output of the product lands there.
    g_answer = answerFd >= 0 ? fdopen(answerFd, "w") : nullptr;
    if (g_answer == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        complain("cannot set up standard output");
        return kExitFault;
    }
    sim::powerOn();
    if (!sim::connectCardFiles(*card, sim::hostCard(), error)) {
        complain(error);
        return kExitUsage;
    }
    sim::setFaultHandler(stopOnFault);
    const int status = hostcpu::run(boot);
    // _Exit runs no destructors or exit handlers and flushes no streams, so buffered output has to
    // be written out first.
    std::fflush(nullptr);
    std::_Exit(status);
}
