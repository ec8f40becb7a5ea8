// The library's one random generator: a CTR_DRBG over an entropy pool. Every random number of the
// library comes from it; mbedTLS callers take drbg() with mbedtls_ctr_drbg_random. The first seed
// comes from timer jitter gathered at construction; adding a strong source reseeds at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include "qorv/span.h"

namespace qorv {

class random {
public:
    // The single instance, made on first use.
    static random* sysrand();

    // `source` has mbedTLS's entropy-source signature. A strong source reseeds the DRBG at once.
    void add_source(mbedtls_entropy_f_source_ptr source, void* context, std::size_t threshold,
                    bool strong);
    void fill(void* out, unsigned n);
    void fill(qorv_gsl::span<unsigned char> out);
    mbedtls_ctr_drbg_context* drbg() { return &m_drbg; }
    bool has_strong_source() const { return m_strong; }

    // An entropy function with nothing to offer: it throws.
    static int platform_entropy(void* context, unsigned char* out, std::size_t len,
                                std::size_t* olen);

    ~random();
    random(const random&) = delete;
    random& operator=(const random&) = delete;

    // The start-up entropy: a block of timer-jitter bytes, served from the front, each byte once.
    class startup_source {
    public:
        static constexpr unsigned size = 5397;

        startup_source();
        ~startup_source();
        startup_source(const startup_source&) = delete;
        startup_source& operator=(const startup_source&) = delete;

        // Delivers min(len, remaining) bytes; 0 once the block is used up. Always succeeds.
        static int poll(void* self, unsigned char* out, std::size_t len, std::size_t* olen);
        unsigned remaining() const { return m_remaining; }

    private:
        std::array<std::uint8_t, size> m_block;
        unsigned m_remaining = size;
    };

private:
    random();

    mbedtls_entropy_context m_entropy;
    mbedtls_ctr_drbg_context m_drbg;
    bool m_strong = false;
    startup_source m_startup;
};

}  // namespace qorv
