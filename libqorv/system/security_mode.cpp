// The security mode and what follows from it: the system keystore's file, and the secrets that
// leaving enforced mode must not leave in memory.
#include "qorv/error.h"
#include "qorv/log.h"
#include "qorv/system.h"
#include "system_state.h"

namespace qorv {
namespace {

constexpr const char* kHardwareKeystore = "/flash0/keystore/hwkeys.kdb";
constexpr const char* kSoftwareKeystore = "/flash0/keystore/swkeys.kdb";

// Hardware until init_system has settled it.
unsigned char g_mode = security_mode_hardware;

}  // namespace

const char* system_type_name(system_type_t type)
{
    switch (type) {
    case system_firmware:
        return "firmware";
    case system_pboot:
        return "pboot";
    case system_labeling:
        return "labeling";
    default:
        return "<unknown>";
    }
}

const char* security_mode_name(unsigned char mode)
{
    switch (mode) {
    case security_mode_software:
        return "software";
    case security_mode_hardware:
        return "hardware";
    case security_mode_enforced:
        return "enforced";
    default:
        return "<unknown>";
    }
}

unsigned char security_mode()
{
    return g_mode;
}

void set_security_mode(unsigned char mode)
{
    QORV_LOG(log_info, "%s: %s", "set_security_mode", security_mode_name(mode));
    if (mode == g_mode)
        return;
    QORV_LOG(log_warning,
             mode < g_mode ? "Downgrading security mode to %s from current %s"
                           : "Upgrading security mode to %s from current %s",
             security_mode_name(mode), security_mode_name(g_mode));
    sys::state().keystore_name.clear();
    if (g_mode == security_mode_enforced) {
        QORV_LOG(log_info, "Clear master secret from memory");
        erase_master_key();
    }
    g_mode = mode;
}

const char* syskeystore_name()
{
    std::string& name = sys::state().keystore_name;
    if (name.empty())
        name = g_mode != security_mode_software ? kHardwareKeystore : kSoftwareKeystore;
    return name.c_str();
}

bool is_initialized()
{
    return sys::state().initialized;
}

storage* syskeystore()
{
    storage* keystore = sys::state().keystore;
    if (keystore == nullptr)
        QORV_THROW("Cannot use syskeystore yet!");
    return keystore;
}

}  // namespace qorv
