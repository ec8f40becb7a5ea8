// What the crypto-device tests share: a software device on a clean "/flash0/CC", keys and
// digests made with mbedTLS on the test's side, and OpenSSL's command line as a second opinion.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>

#include "cal/cal_file.h"
#include "flash0.h"
#include "qorv/cryptodev.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/random.h"

using Bytes = std::vector<unsigned char>;

inline constexpr int kKeySlot = 1;
inline constexpr int kSymkeySlot = 2;
inline constexpr int kRandomSlot = 3;
inline constexpr int kDataSlot = 5;

inline std::string slotFile(int slot, const char* type)
{
    char name[64];
    std::snprintf(name, sizeof name, "/flash0/CC/slot_%02d.%s", slot, type);
    return name;
}

// Every slot file and lock marker that a test may have left, of the emulated map and beyond.
inline void clearEmulatedSlots()
{
    static const char* const types[] = {"ECP256V1",  "X509",   "AES_256", "RANDOM",
                                        "TIMESTAMP", "EEPROM", "MISC"};
    for (int slot = 0; slot < 10; ++slot)
        for (const char* type : types) {
            const std::string path = slotFile(slot, type);
            CalRemove(path.c_str());
            CalRemove((path + ".lock").c_str());
        }
}

// A software device on a clean slot directory, with every library line kept.
class SoftDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        mountFlash0Once();
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        clearEmulatedSlots();
        delivered().clear();
    }

    // The device logs as it is made, and the log asks its switches on flash0.
    struct Flash0 {
        Flash0() { mountFlash0Once(); }
    } flash0;
    qorv::cryptodev dev;
};

inline bool logged(qorv::log_msg_type type, const std::string& part)
{
    return !deliveredWith(type, part).empty();
}

inline Bytes digestOf(mbedtls_md_type_t md, const Bytes& data)
{
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(md);
    Bytes out(mbedtls_md_get_size(info));
    EXPECT_EQ(mbedtls_md(info, data.data(), data.size(), out.data()), 0);
    return out;
}

inline Bytes sha256(const Bytes& data)
{
    return digestOf(MBEDTLS_MD_SHA256, data);
}

inline int drbgRandom(void* context, unsigned char* out, std::size_t n)
{
    return mbedtls_ctr_drbg_random(context, out, n);
}

inline void* drbg()
{
    return qorv::random::sysrand()->drbg();
}

// A test-side mbedTLS key.
class TestKey {
public:
    TestKey() { mbedtls_pk_init(&m_pk); }
    ~TestKey() { mbedtls_pk_free(&m_pk); }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    static void parse(TestKey& key, const std::vector<std::uint8_t>& der)
    {
        ASSERT_EQ(
            mbedtls_pk_parse_key(&key.m_pk, der.data(), der.size(), nullptr, 0, drbgRandom, drbg()),
            0);
    }
    static void generate(TestKey& key)
    {
        ASSERT_EQ(mbedtls_pk_setup(&key.m_pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)), 0);
        ASSERT_EQ(mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(key.m_pk), drbgRandom,
                                      drbg()),
                  0);
    }

    mbedtls_pk_context* pk() { return &m_pk; }
    mbedtls_ecp_keypair* ec() { return mbedtls_pk_ec(m_pk); }
    const mbedtls_ecp_point& q() { return ec()->MBEDTLS_PRIVATE(Q); }

    bool verifies(mbedtls_md_type_t md, const Bytes& digest, const Bytes& signature)
    {
        return mbedtls_pk_verify(&m_pk, md, digest.data(), digest.size(), signature.data(),
                                 signature.size()) == 0;
    }
    Bytes publicDer()
    {
        unsigned char buffer[256];
        const int n = mbedtls_pk_write_pubkey_der(&m_pk, buffer, sizeof buffer);
        EXPECT_GT(n, 0);
        return Bytes(buffer + sizeof buffer - n, buffer + sizeof buffer);
    }
    // The shared secret of this key's private scalar with `peer`, big-endian, 32 bytes.
    Bytes ecdh(const mbedtls_ecp_point& peer)
    {
        mbedtls_ecp_group group;
        mbedtls_mpi z;
        mbedtls_ecp_group_init(&group);
        mbedtls_mpi_init(&z);
        Bytes secret(32);
        EXPECT_EQ(mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1), 0);
        EXPECT_EQ(mbedtls_ecdh_compute_shared(&group, &z, &peer, &ec()->MBEDTLS_PRIVATE(d),
                                              drbgRandom, drbg()),
                  0);
        EXPECT_EQ(mbedtls_mpi_write_binary(&z, secret.data(), secret.size()), 0);
        mbedtls_mpi_free(&z);
        mbedtls_ecp_group_free(&group);
        return secret;
    }

private:
    mbedtls_pk_context m_pk;
};

// The software key that the device keeps in a slot file.
inline void slotKey(TestKey& key, int slot)
{
    TestKey::parse(key, qorv::readfile(slotFile(slot, "ECP256V1").c_str()));
}

// Host files for OpenSSL, in a directory of this test program's own that goes when the tests end.
class HostFiles : public testing::Environment {
public:
    static const std::string& directory()
    {
        static const std::string dir = [] {
            char pattern[] = "/tmp/qorv_device_test.XXXXXX";
            const char* made = mkdtemp(pattern);
            EXPECT_NE(made, nullptr);
            testing::AddGlobalTestEnvironment(new HostFiles(made != nullptr ? made : ""));
            return std::string(made != nullptr ? made : "/tmp");
        }();
        return dir;
    }
    void TearDown() override
    {
        if (!m_made.empty())
            std::filesystem::remove_all(m_made);
    }

private:
    explicit HostFiles(std::string made)
        : m_made(std::move(made))
    {}
    std::string m_made;
};

inline std::string hostFile(const std::string& name, const void* data, std::size_t n)
{
    const std::string path = HostFiles::directory() + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    return path;
}

inline std::string hostFile(const std::string& name, const Bytes& data)
{
    return hostFile(name, data.data(), data.size());
}

// OpenSSL's exit status and what it printed (standard error too).
inline std::pair<int, std::string> openssl(const std::string& arguments)
{
    const std::string command = "openssl " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe == nullptr)
        return {-1, output};
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    return {pclose(pipe), output};
}

// The text of the qorv::error that `action` throws, or "" when it throws none.
template <typename Action>
std::string thrownText(Action&& action)
{
    try {
        action();
    } catch (const qorv::error& e) {
        return e.what();
    }
    return "";
}
