// The network boot's check of a memory area against a hash text, in the real kernel on the host
// and under QEMU.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fs/fs_core.h"
#include "qorv/boot.h"
#include "qorv/log.h"

namespace {

// The library's log asks its debug switches of the file system, which must be started even
// though no volume is mounted.
class FileSystemStarted : public testing::Environment {
public:
    void SetUp() override
    {
        FsCallModules(kFsModInit);
        FsCallModules(kFsModStart);
    }
};

const testing::Environment* const kFileSystem =
    testing::AddGlobalTestEnvironment(new FileSystemStarted);

std::vector<std::string>& detail()
{
    static std::vector<std::string> lines;
    return lines;
}

void keepDetail(std::shared_ptr<void>, qorv::log_msg_type type, const char* text)
{
    if (type == qorv::log_detail)
        detail().push_back(text);
}

bool logged(const std::string& part)
{
    for (const std::string& line : detail())
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// SHA-256 of "abc", as Python's hashlib gives it.
constexpr const char* kAbcHash = "SHA256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";

TEST(VerifyMemarea, TheAreaMatchesOnlyTheWholeQualifiedHashText)
{
    qorv::set_logger(nullptr, keepDetail, qorv::log_detail);
    const unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_TRUE(qorv::verify_memarea(abc, 3, kAbcHash));
    EXPECT_TRUE(logged(std::string("Decompression verified (") + kAbcHash + ")"));

    // The bare Base64 text, a longer text and another area are all different.
    for (const std::string& reference :
         {std::string(kAbcHash + 7), std::string(kAbcHash) + "=", std::string("")}) {
        detail().clear();
        EXPECT_FALSE(qorv::verify_memarea(abc, 3, reference.c_str())) << reference;
        EXPECT_TRUE(logged(std::string("Decompression broken (COMP:") + kAbcHash +
                           "\n != REF:" + reference + ")"));
        // A short area is shown as text.
        EXPECT_TRUE(logged("abc"));
    }
    detail().clear();
    const std::vector<unsigned char> large(1000, 'x');
    EXPECT_FALSE(qorv::verify_memarea(large.data(), 1000, kAbcHash));
    EXPECT_FALSE(logged("xxxx"));
}

}  // namespace
