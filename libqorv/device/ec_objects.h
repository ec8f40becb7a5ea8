// Scoped holders of the mbedTLS EC objects that the device code works with.
#pragma once

#include <mbedtls/ecp.h>

#include "qorv/error.h"

namespace qorv::device {

// A P-256 group, loaded on construction.
class p256_group {
public:
    p256_group()
    {
        mbedtls_ecp_group_init(&m_group);
        QORV_CHECK_MBEDTLS(mbedtls_ecp_group_load(&m_group, MBEDTLS_ECP_DP_SECP256R1));
    }
    ~p256_group() { mbedtls_ecp_group_free(&m_group); }
    p256_group(const p256_group&) = delete;
    p256_group& operator=(const p256_group&) = delete;
    mbedtls_ecp_group* get() { return &m_group; }

private:
    mbedtls_ecp_group m_group;
};

class ecp_point {
public:
    ecp_point() { mbedtls_ecp_point_init(&m_point); }
    ~ecp_point() { mbedtls_ecp_point_free(&m_point); }
    ecp_point(const ecp_point&) = delete;
    ecp_point& operator=(const ecp_point&) = delete;
    mbedtls_ecp_point* get() { return &m_point; }

private:
    mbedtls_ecp_point m_point;
};

}  // namespace qorv::device
