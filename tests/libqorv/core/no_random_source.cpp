// These tests need no random numbers, but the crypto library's PSA core refers to the program's
// random source. Weak, so that the library's own source replaces it when it is linked in; until
// then any request for randomness fails loudly rather than returning predictable bytes.
#include <cstddef>
#include <cstdint>

#include <psa/crypto.h>

extern "C" __attribute__((weak)) psa_status_t mbedtls_psa_external_get_random(
    mbedtls_psa_external_random_context_t*, std::uint8_t*, std::size_t, std::size_t* length)
{
    *length = 0;
    return PSA_ERROR_INSUFFICIENT_ENTROPY;
}
