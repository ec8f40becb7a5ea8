// The library's start-up, once per boot: the secure pool, the crypto chip and the platform's
// secrets, the security mode, the system keystore and the device's security context. Outside
// enforced mode every trouble with the chip ends in software mode; in enforced mode it stops
// the start.
#include <mbedtls/entropy.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cal/cal_file.h"
#include "qorv/cryptodev.h"
#include "qorv/debug.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/ocm.h"
#include "qorv/osa.h"
#include "qorv/random.h"
#include "qorv/system.h"
#include "qorv/text.h"
#include "qorv/wipe.h"
#include "system_state.h"

namespace qorv {
namespace {

constexpr const char* kLibraryVersion = "3.0.2 (RELEASE)";
constexpr unsigned kOcmAreaSize = 0x8000;
constexpr unsigned kOcmAreaTop = 0x30000;
constexpr unsigned kBytesPerKiB = 1024;
constexpr std::uint32_t kDevcfgJtagDisabled = 1u << 1;
constexpr const char* kSecmodeSimulation = "/flash0/keystore/secmodesimu";
constexpr int kMasterKeySlot = 0;

unsigned now_ms()
{
    return static_cast<unsigned>(osa_time_ms());
}

// The chip as a strong entropy source. A chip whose configuration is not locked answers Random
// with a fixed pattern, so it delivers nothing then; an empty answer fails the source instead of
// letting a reseed pass without entropy.
int chip_entropy(void* context, unsigned char* out, std::size_t len, std::size_t* olen)
{
    *olen = 0;
    auto* dev = static_cast<cryptodev*>(context);
    if (dev == nullptr) {
        QORV_LOG(log_warning, "No cryptodevice available, cannot get entropy");
        return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
    }
    try {
        if (!dev->is_configured())
            return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
        std::vector<unsigned char> bytes = dev->get_random(static_cast<unsigned>(len));
        const std::size_t n = std::min(len, bytes.size());
        std::memcpy(out, bytes.data(), n);
        wipe(bytes.data(), static_cast<unsigned>(bytes.size()));
        *olen = n;
    } catch (const std::exception& e) {
        QORV_LOG(log_warning, "Cryptochip entropy failed (%s)", e.what());
    }
    return *olen > 0 ? 0 : MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
}

// Registered once the chip's configuration is locked, so that the reseed that registration
// triggers draws real chip randomness.
void register_chip_entropy(cryptodev& dev)
{
    static bool registered = false;
    if (registered || !dev.is_configured())
        return;
    QORV_LOG(log_info, "init_system - register HW(%p) entropy source (%u)",
             static_cast<void*>(&dev), now_ms());
    registered = true;
    try {
        random::sysrand()->add_source(chip_entropy, &dev, 0, true);
    } catch (const std::exception& e) {
        QORV_LOG(log_warning, "Cryptochip entropy is not available (%s)", e.what());
    }
}

void set_up_secure_pool()
{
    QORV_LOG(log_detail, "Initializing OCM allocator");
    ocm_init(ocm_log_sink);
    const unsigned size = ocm_size;
    const unsigned start = ocm_base;
    const unsigned end = ocm_base + ocm_size;
    auto* area = static_cast<unsigned char*>(osa_ocm_pointer(start));
    const std::uint8_t* block = ocm_key_state_block();
    QORV_LOG(log_detail, "QORV ocm values:");
    QORV_LOG(log_detail, "_qorv_ocm_area_size: %2d kB", static_cast<int>(size / kBytesPerKiB));
    QORV_LOG(log_detail, "m_key        :%05x (%p)", static_cast<unsigned>(osa_ocm_address(block)),
             static_cast<const void*>(block));
    QORV_LOG(log_detail, "area_start   :%05x (%p)", start, static_cast<void*>(area));
    QORV_LOG(log_detail, "area_end     :%05x (%p)", end, static_cast<void*>(area + size));
    if (size != kOcmAreaSize)
        QORV_THROW("Memory size error! %p != 0x%x",
                   reinterpret_cast<void*>(static_cast<std::uintptr_t>(size)), kOcmAreaSize);
    if (start > kOcmAreaTop || end > kOcmAreaTop)
        QORV_THROW("QORV OCM sanity check failed!");
    if (end - start != kOcmAreaSize)
        QORV_THROW("Memory size error! 0x%05x - 0x%05x", end, start);
    QORV_LOG(log_detail, "init_system - OCM checks ok");
}

// The labelling system's first start with a fresh chip: configure and lock it, write the
// authorization key, and create the master key in slot 0.
bool autopersonalize(cryptodev& dev)
{
    if (!dev.is_configured()) {
        QORV_LOG(log_info, "configuring HW keystore");
        dev.configure();
        register_chip_entropy(dev);
    }
    if (!dev.is_personalized()) {
        QORV_LOG(log_info, "personalizing HW keystore");
        dev.personalize();
    }
    sys::authorize_chip(dev);
    dev.create(kMasterKeySlot);
    derive_master_key(&dev);
    return has_master_key();
}

// Whether the chip can serve the hardware keystore.
bool open_chip(cryptodev& dev, system_type_t type)
{
    sys::bind_platform(dev);
    generate_system_id();
    bool chip_ok = has_premaster_key();
    if (chip_ok)
        sys::authorize_chip(dev);

    dev.read_config();
    register_chip_entropy(dev);
    const bool labelling = type == system_labeling && has_premaster_key();
    if (!dev.login()) {
        if (dev.is_personalized()) {
            QORV_LOG(
                log_warning,
                "WARNING: Cannot setup i/o with cryptochip, downgrade to software security mode");
            return false;
        }
        QORV_LOG(log_info, "Cryptochip is unpersonalized");
        if (labelling) {
            QORV_LOG(log_info, "AUTOPERSONALIZATION");
            return autopersonalize(dev);
        }
        QORV_LOG(log_info, "downgrade to software security mode");
        return false;
    }
    if (labelling && !dev.is_personalized()) {
        QORV_LOG(log_info, "Late autopersonalization");
        dev.set_pbs({});
        dev.personalize();
    }
    return chip_ok;
}

// The "secmodesimu" switch lets a development card act as a hardware or enforcing one; its file
// names the mode. Answers whether it set one.
bool simulate_security_mode()
{
    std::vector<std::uint8_t> content = readfile(kSecmodeSimulation);
    std::string tag(content.begin(), content.end());
    trim(tag);
    if (tag == "enforced") {
        QORV_LOG(log_warning, "Simulate enforcing security mode");
        set_security_mode(security_mode_enforced);
        return true;
    }
    if (tag == "hardware") {
        QORV_LOG(log_warning, "Simulate hardware security mode");
        set_security_mode(security_mode_hardware);
        return true;
    }
    QORV_LOG(log_warning, "Invalid security mode simulation tag (%s) erased", tag.c_str());
    static_cast<void>(CalRemove(kSecmodeSimulation));
    return false;
}

}  // namespace

void init_system(system_type_t type, bool& hw_keystore)
{
    static_cast<void>(debug("debug"));
    if (is_initialized()) {
        QORV_LOG(log_warning, "QORV is already initialized");
        return;
    }
    QORV_LOG(log_info, "init_system - enter (%u)", now_ms());
    QORV_LOG(log_info, "%s init, %s built %s %s", system_type_name(type), kLibraryVersion, __DATE__,
             __TIME__);
    set_up_secure_pool();

    QORV_LOG(log_info, "%s - Cryptochip (%u)", "init_system", now_ms());
    cryptodev* dev = cryptodev_instance();
    bool chip_ok = false;
    if (dev != nullptr) {
        chip_ok = open_chip(*dev, type);
    } else {
        QORV_LOG(log_info, "init_system - no cryptochip available, fallback to SW mode");
    }

    if ((osa_devcfg_status() & kDevcfgJtagDisabled) != 0) {
        QORV_LOG(log_info, "JTAG disabled, set security enforcing mode");
        set_security_mode(security_mode_enforced);
    }

    bool simulated = false;
    if (security_mode() != security_mode_enforced) {
        if (debug("secmodesimu"))
            simulated = simulate_security_mode();
    } else if (!chip_ok) {
        QORV_THROW("Cryptochip failure is fatal in enforced security mode");
    }

    if (chip_ok) {
        QORV_LOG(log_info, "init_system - generate master secret (%u)", now_ms());
        hw_keystore = derive_master_key(dev);
        QORV_LOG(log_info, hw_keystore ? "init_system - Using HW-backed keystore"
                                       : "init_system - Using soft keystore");
        dev->sleep();
    } else {
        hw_keystore = false;
        QORV_LOG(log_info, "Not using cryptodevice");
        generate_system_id();
    }

    if (security_mode() != security_mode_enforced && !simulated)
        set_security_mode(hw_keystore ? security_mode_hardware : security_mode_software);
    if (has_master_key())
        QORV_LOG(log_info, "init_system - master key present");

    init_syskeystore(type != system_labeling);

    QORV_LOG(log_info, "init_system - create security context (%u)", now_ms());
    init_device_sc(*syskeystore());
    QORV_LOG(log_info, "init_system - done (%u)", now_ms());
}

}  // namespace qorv
