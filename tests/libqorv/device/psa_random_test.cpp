// mbedTLS's PSA layer takes its random numbers from the system's crypto device. Where no chip
// answers (this program leaves the I2C bus down) there are none to give, and PSA then fails
// rather than hand out predictable bytes.
#include "device_support.h"

#include <algorithm>

#include <psa/crypto.h>

namespace {

TEST(PsaRandom, WithoutAChipEveryRequestFailsAndTheHookWritesNothing)
{
    mountFlash0Once();
    qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
    delivered().clear();

    ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
    Bytes out(32, 0xA5);
    EXPECT_EQ(psa_generate_random(out.data(), out.size()), PSA_ERROR_INSUFFICIENT_ENTROPY);
    EXPECT_EQ(out, Bytes(32, 0));  // PSA clears the buffer of a failed request
    EXPECT_TRUE(logged(qorv::log_detail, "mbedtls_psa_external_get_random"));
    EXPECT_TRUE(logged(qorv::log_warning, "No proper randomness available"));

    // The miss is remembered, and the hook itself writes nothing.
    delivered().clear();
    std::fill(out.begin(), out.end(), 0xA5);
    std::size_t length = 99;
    EXPECT_EQ(mbedtls_psa_external_get_random(nullptr, out.data(), out.size(), &length),
              PSA_ERROR_INSUFFICIENT_ENTROPY);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(out, Bytes(32, 0xA5));
    EXPECT_FALSE(logged(qorv::log_warning, "No cryptodevice found"));
    EXPECT_FALSE(logged(qorv::log_detail, "Test for ATECC"));
    mbedtls_psa_crypto_free();
}

}  // namespace
