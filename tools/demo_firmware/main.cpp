// The demo firmware: what the loader hands off to at the end of a verified boot. It greets on
// the loader's console and checks the state it was entered in, one line per check: the interrupt
// mask (IRQ and FIQ masked, as the hand-off leaves them) and the key state block the loader hands
// over in on-chip memory. Its status is 0 when every check passes and 1 otherwise.
#include <cstdint>

#include "sha256.h"
#include "uart.h"

namespace demo {
namespace {

constexpr const char* kPrefix = "pboot demo firmware: ";

constexpr std::uint32_t kCpsrFiqMasked = 1u << 6;
constexpr std::uint32_t kCpsrIrqMasked = 1u << 7;

// The hand-over block: the master secret and its SHA-256, then the pre-master secret and its
// SHA-256. A secret counts only while it matches its digest; a master secret the loader could not
// derive (no crypto chip, software mode) is handed over as 64 zero bytes.
constexpr std::uintptr_t kHandOverBlock = 0x28000;
constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kMasterOffset = 0;
constexpr std::size_t kPremasterOffset = 64;

constexpr int kAllPassed = 0;
constexpr int kSomeFailed = 1;

std::uint32_t cpsr()
{
    std::uint32_t value;
    asm volatile("mrs %0, cpsr" : "=r"(value));
    return value;
}

const volatile std::uint8_t* handOverBlock()
{
    return reinterpret_cast<const volatile std::uint8_t*>(kHandOverBlock);
}

bool sealed(std::size_t offset)
{
    std::uint8_t secret[kSecretBytes];
    for (std::size_t i = 0; i < kSecretBytes; ++i)
        secret[i] = handOverBlock()[offset + i];
    std::uint8_t digest[kSha256Bytes];
    sha256(secret, kSecretBytes, digest);
    std::uint8_t differs = 0;
    for (std::size_t i = 0; i < kSha256Bytes; ++i)
        differs |=
            static_cast<std::uint8_t>(digest[i] ^ handOverBlock()[offset + kSecretBytes + i]);
    for (std::uint8_t& byte : secret)
        *static_cast<volatile std::uint8_t*>(&byte) = 0;  // the secret does not linger on the stack
    return differs == 0;
}

bool absent(std::size_t offset)
{
    std::uint8_t any = 0;
    for (std::size_t i = 0; i < kSecretBytes + kSha256Bytes; ++i)
        any |= handOverBlock()[offset + i];
    return any == 0;
}

void line(const char* check, bool passed)
{
    uart::write(kPrefix);
    uart::write(check);
    uart::write(passed ? ": ok\n" : ": FAILED\n");
}

}  // namespace
}  // namespace demo

extern "C" int main()
{
    using namespace demo;
    uart::start();
    uart::write(kPrefix);
    uart::write("hello\n");

    unsigned failed = 0;
    const std::uint32_t mask = cpsr() & (kCpsrIrqMasked | kCpsrFiqMasked);
    const bool masked = mask == (kCpsrIrqMasked | kCpsrFiqMasked);
    line("IRQ and FIQ masked", masked);
    failed += masked ? 0 : 1;

    const bool premaster = sealed(kPremasterOffset);
    line("pre-master secret matches its digest", premaster);
    failed += premaster ? 0 : 1;

    if (absent(kMasterOffset)) {
        line("master secret absent", true);
    } else {
        const bool master = sealed(kMasterOffset);
        line("master secret matches its digest", master);
        failed += master ? 0 : 1;
    }

    uart::write(kPrefix);
    uart::write(failed == 0 ? "all checks passed\n" : "a check failed\n");
    return failed == 0 ? kAllPassed : kSomeFailed;
}
