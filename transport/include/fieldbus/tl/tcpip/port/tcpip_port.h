// The operating-system layer the TCP/IP stack kit calls: tasks, counting semaphores and
// mutexes with fixed wait modes, a 10 ms tick, a store of named parameters, text helpers and
// the log. Plain functions with unmangled names over the kernel services; failures answer -1
// or null and leave the reason in errno (the runtime's numbers below).
#pragma once

#include <cc/syslog/ilogger.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The port's tick: 10 ms.
inline constexpr int kTcpipTicksPerSecond = 100;
// The only kit parameter a task may be created with.
inline constexpr int kTcpipTaskKitParameter = 59;
// Wait modes of semPend and mutPend.
inline constexpr int kTcpipWaitForever = -1;
inline constexpr int kTcpipNoWait = 0;
// Parameter types of NvRead and NvWrite.
inline constexpr int kTcpipParamText = 3;
inline constexpr int kTcpipParamAddress = 7;
inline constexpr std::size_t kTcpipParamAddressBytes = 16;
// The one text parameter the port keeps.
inline constexpr const char* kTcpipMdnsInstanceName = "MDNS_INSTANCE_NAME";

// The errno values the port sets.
namespace tcpip_port::err {
inline constexpr int kIo = 5;
inline constexpr int kTryAgain = 11;
inline constexpr int kNoMemory = 12;
inline constexpr int kBadAddress = 14;
inline constexpr int kBusy = 16;
inline constexpr int kInvalid = 22;
}  // namespace tcpip_port::err

// Severity of a kit log line.
enum LogSeverity : int {
    LogSeverityError = 1,
    LogSeverityWarning = 2,
    LogSeverityInfo = 4,
    LogSeverityDebug = 8,
};

using TcpipTaskEntry = void (*)(void*);

extern "C" {

int kernelInit();
int getOsTickRate();

void* tskCreate(const char* name, int kitParameter, TcpipTaskEntry entry, void* argument, int flag);
int tskDelete(void** slot);
int tskDelay(int ticks);
int tskWake(void* task);
void* getCurrentTask();

void* semCreate(int mode, int initialCount, const char* name);
void semDelete(void** slot);
int semPost(void* sem);
int semPend(void* sem, int waitMode);

void* mutCreate(const char* name);
void mutDelete(void** slot);
int mutPost(void* mutex);
int mutPend(void* mutex, int waitMode);

// 10 ms ticks since power-up.
std::uint64_t getOsTickCount();

void memFree(void** slot);

void splitFQDN(const char* name, int length, char* host, char* domain);
int strcasecmp_tcpip(const char* a, const char* b);

int NvRead(const char* name, int type, void* output);
int NvReadStr(const char* name, char* output, int size);
int NvWrite(const char* name, const void* value, int type);
// Called by the kit with the result of each NvWrite, and on entry to its stack calls.
int NvWriteDone(int result);
int stackEntryHook(int value);

void WriteLog(LogSeverity severity, const char* text);
void AssertError(const char* file, int line);

// lwIP's random source (arch/cc.h); the stack's owner seeds it with what differs between
// cards and power-ups, such as the MAC address and bytes of the system's random generator.
void lwip_port_seed(const void* bytes, std::size_t length);
std::uint32_t lwip_port_rand(void);

}  // extern "C"

void setTcpipPortLog(std::shared_ptr<cc::syslog::ILogger> logger);
void WriteLog(LogSeverity severity, const std::string& text);
