// The network boot's check of a memory area against a hash text, in the real kernel on the host
// and under QEMU.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv/boot.h"
#include "qorv_support.h"

namespace {

bool logged(const std::string& part)
{
    return !deliveredWith(qorv::log_detail, part).empty();
}

// SHA-256 of "abc", as Python's hashlib gives it.
constexpr const char* kAbcHash = "SHA256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";

TEST(VerifyMemarea, TheAreaMatchesOnlyTheWholeQualifiedHashText)
{
    qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
    delivered().clear();
    const unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_TRUE(qorv::verify_memarea(abc, 3, kAbcHash));
    EXPECT_TRUE(logged(std::string("Decompression verified (") + kAbcHash + ")"));

    // The bare Base64 text, a longer text and another area are all different.
    for (const std::string& reference :
         {std::string(kAbcHash + 7), std::string(kAbcHash) + "=", std::string("")}) {
        delivered().clear();
        EXPECT_FALSE(qorv::verify_memarea(abc, 3, reference.c_str())) << reference;
        EXPECT_TRUE(logged(std::string("Decompression broken (COMP:") + kAbcHash +
                           "\n != REF:" + reference + ")"));
        // A short area is shown as text.
        EXPECT_TRUE(logged("abc"));
    }
    delivered().clear();
    const std::vector<unsigned char> large(1000, 'x');
    EXPECT_FALSE(qorv::verify_memarea(large.data(), 1000, kAbcHash));
    EXPECT_FALSE(logged("xxxx"));
}

}  // namespace
