// Whole-file reading and writing and directory creation on flash0, through the Cal file calls.
#include <gtest/gtest.h>

#include "flash0.h"
#include "qorv/error.h"
#include "qorv/files.h"

namespace {

constexpr int kNotBelowVolume = 2;

class LibraryFiles : public testing::Test {
protected:
    void SetUp() override
    {
        mountFlash0Once();
        qorv::set_logger(nullptr, keepMessage, qorv::log_info);
        delivered().clear();
    }
};

TEST_F(LibraryFiles, AWrittenFileReadsBackWholeAndIsReplacedByTheNextWrite)
{
    std::vector<std::uint8_t> data(5000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    qorv::writefile("/flash0/blob.bin", data);
    EXPECT_EQ(qorv::readfile("/flash0/blob.bin"), data);
    EXPECT_TRUE(qorv::file_exists("/flash0/blob.bin"));

    qorv::writefile("/flash0/blob.bin", "ab", 2);
    EXPECT_EQ(qorv::readfile("/flash0/blob.bin"), (std::vector<std::uint8_t>{'a', 'b'}));
    qorv::writefile("/flash0/empty.bin", nullptr, 0);
    EXPECT_TRUE(qorv::readfile("/flash0/empty.bin").empty());
}

TEST_F(LibraryFiles, FailuresAreLoggedAndThrownWithThePath)
{
    EXPECT_FALSE(qorv::file_exists("/flash0/missing.bin"));
    try {
        qorv::readfile("/flash0/missing.bin");
        FAIL() << "no throw";
    } catch (const qorv::error& e) {
        EXPECT_NE(std::string(e.what()).find("): failed to open '/flash0/missing.bin' for reading"),
                  std::string::npos);
    }
    try {
        qorv::writefile("/flash0/no/such/dir.bin", "x", 1);
        FAIL() << "no throw";
    } catch (const qorv::error& e) {
        EXPECT_NE(
            std::string(e.what()).find("failed to open '/flash0/no/such/dir.bin' for writing"),
            std::string::npos);
    }
    EXPECT_EQ(deliveredWith(qorv::log_error, "failed to open").size(), 2u);
}

TEST_F(LibraryFiles, MkdirForPathCreatesTheMissingParentsFromTheTopDown)
{
    qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
    delivered().clear();
    ASSERT_EQ(qorv::mkdir_for_path("/flash0/a/b/c/file.txt"), 0);
    EXPECT_EQ(CalAccess("/flash0/a/b/c"), 0);
    qorv::writefile("/flash0/a/b/c/file.txt", "x", 1);

    std::vector<std::string> made;
    for (const Delivered& message : delivered()) {
        const std::size_t at = message.text.find("Try to make '");
        if (at != std::string::npos)
            made.push_back(message.text.substr(at));
    }
    // Asked from the bottom up; "/flash0" itself is never made.
    EXPECT_EQ(made,
              (std::vector<std::string>{"Try to make '/flash0/a/b/c'", "Try to make '/flash0/a/b'",
                                        "Try to make '/flash0/a'"}));
    EXPECT_EQ(deliveredWith(qorv::log_detail, "'/flash0' exists").size(), 1u);
    EXPECT_EQ(qorv::mkdir_for_path("/flash0/a/b/c/other.txt"), 0);
}

TEST_F(LibraryFiles, MkdirForPathAnswersPathsOutsideTheVolumeWithoutThrowing)
{
    EXPECT_EQ(qorv::mkdir_for_path("/flash0"), 0);
    EXPECT_EQ(qorv::mkdir_for_path("relative"), 0);
    EXPECT_EQ(qorv::mkdir_for_path("/top"), kNotBelowVolume);
    EXPECT_EQ(deliveredWith(qorv::log_warning, "'/top' is not in '/flash0'").size(), 1u);
    EXPECT_NE(qorv::mkdir_for_path("/nosuchvolume/dir/file"), 0);
}

}  // namespace
