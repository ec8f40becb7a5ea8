// The system's crypto device, and the random source that mbedTLS's PSA layer takes from it.
// Only a chip counts: the software device holds its keys in plain files and has no entropy of
// its own, and a chip whose configuration is not locked answers Random with a fixed pattern.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <psa/crypto.h>

#include "qorv/atecc.h"
#include "qorv/cryptodev.h"
#include "qorv/error.h"
#include "qorv/log.h"
#include "qorv/osa_i2cbus.h"
#include "qorv/wipe.h"

namespace qorv {
namespace {

// Plain zero-initialised globals: no construction guard, which the card's runtime does not lock.
bool g_searched = false;
cryptodev* g_device = nullptr;

osa_i2cbus* system_bus()
{
    try {
        return osa_i2cbus_get();
    } catch (const std::invalid_argument& e) {
        // The platform has not set up the bus: no chip can answer on it.
        QORV_LOG(log_warning, "No I2C bus for the crypto chip (%s)", e.what());
        return nullptr;
    }
}

}  // namespace

cryptodev* cryptodev_instance()
{
    if (g_searched)
        return g_device;
    osa_i2cbus* bus = system_bus();
    if (bus != nullptr) {
        QORV_LOG(log_detail, "Test for ATECC");
        if (atcadev::probe(bus))
            g_device = atcadev::get_instance(bus);
    }
    if (g_device == nullptr)
        QORV_LOG(log_warning, "No cryptodevice found");
    g_searched = true;
    return g_device;
}

}  // namespace qorv

// PSA calls this from C for every random number it needs: nothing may be thrown through it, and
// a request that the chip cannot fill fails rather than hand out predictable bytes.
extern "C" psa_status_t
mbedtls_psa_external_get_random(mbedtls_psa_external_random_context_t* context,
                                std::uint8_t* output, std::size_t output_size,
                                std::size_t* output_length)
{
    using namespace qorv;
    QORV_LOG(log_detail, "%s (%p)", "mbedtls_psa_external_get_random", static_cast<void*>(context));
    *output_length = 0;
    try {
        cryptodev* dev = cryptodev_instance();
        if (dev == nullptr || !dev->is_configured()) {
            QORV_LOG(log_warning, "No proper randomness available");
            return PSA_ERROR_INSUFFICIENT_ENTROPY;
        }
        cryptodev::bytes random = dev->get_random(static_cast<unsigned>(output_size));
        if (random.size() != output_size) {
            wipe(random.data(), static_cast<unsigned>(random.size()));
            QORV_LOG(log_warning, "No proper randomness available");
            return PSA_ERROR_INSUFFICIENT_ENTROPY;
        }
        std::memcpy(output, random.data(), output_size);
        wipe(random.data(), static_cast<unsigned>(random.size()));
        *output_length = output_size;
        QORV_LOG(log_detail, "Return %u bytes of random from %s crypto device",
                 static_cast<unsigned>(output_size), dev->kind().c_str());
        return PSA_SUCCESS;
    } catch (const std::exception& e) {
        QORV_LOG(log_warning, "No proper randomness available (%s)", e.what());
        return PSA_ERROR_HARDWARE_FAILURE;
    }
}
