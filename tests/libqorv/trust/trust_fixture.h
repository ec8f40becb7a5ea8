// The trust tests' fixture: flash0 mounted for the library's error path, every log line kept,
// and the material that make_trust_material.py made, as certificates and byte views.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash0.h"
#include "qorv/certificate.h"
#include "qorv/span.h"
#include "trust_material.h"

inline constexpr const char* kReleaseCredential = "TOLMAR.FIRMWARE.RELEASE.SYSTEM";
inline constexpr const char* kTestCredential = "TOLMAR.FIRMWARE.TEST.SYSTEM";
// 2020-01-15T00:00:00Z, the creation time of every bundle.
inline constexpr unsigned long long kBundleCreatedMs = 1579046400000ULL;

template <std::size_t N>
qorv_gsl::span<const unsigned char> bytes(const unsigned char (&data)[N])
{
    return {data, N};
}

template <std::size_t N>
qorv::certificate cert(const unsigned char (&der)[N])
{
    return qorv::certificate(der, static_cast<unsigned>(N));
}

// The library's error path looks on flash0 already while the fixture's certificates are parsed.
struct Flash0Mounted {
    Flash0Mounted() { mountFlash0Once(); }
};

class TrustTest : public testing::Test, private Flash0Mounted {
protected:
    void SetUp() override
    {
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        delivered().clear();
    }

    // Whether any line delivered since SetUp contains part.
    static bool logged(const std::string& part)
    {
        for (const Delivered& message : delivered())
            if (message.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    const qorv::certificate m_root = cert(trust_material::root_der);
    const std::vector<const qorv::certificate*> m_roots{&m_root};
};
