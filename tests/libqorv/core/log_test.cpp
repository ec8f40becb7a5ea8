// The library's log entry, its sink and threshold, and its exception with the two throwing
// helpers that turn mbedTLS and system failures into it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <mbedtls/bignum.h>
#include <mbedtls/error.h>

#include "flash0.h"
#include "qorv/error.h"

namespace {

constexpr std::size_t kLongestText = 1023;
constexpr int kMbedtlsCode = MBEDTLS_ERR_MPI_BAD_INPUT_DATA;  // -0x0004

class LibraryLog : public testing::Test {
protected:
    void SetUp() override
    {
        mountFlash0Once();
        qorv::set_logger(nullptr, keepMessage, qorv::log_info);
        delivered().clear();
    }
};

TEST_F(LibraryLog, LevelsUpToTheThresholdAndRawTextReachTheSinkWithTheirSourceBaseName)
{
    qorv_log_message(qorv::log_error, "libqorv/core/keystore.cpp", 17, "load %s", "swkeys");
    qorv_log_message(qorv::log_warning, "C:\\src\\pool.cpp", 3, "spill");
    qorv_log_message(qorv::log_info, "plain.cpp", 9, "%d items", 4);
    qorv_log_message(qorv::log_detail, "plain.cpp", 10, "dropped");
    qorv_log_message(qorv::log_raw, "plain.cpp", 11, "\n");

    ASSERT_EQ(delivered().size(), 4u);
    EXPECT_EQ(delivered()[0].type, qorv::log_error);
    EXPECT_EQ(delivered()[0].text, "keystore.cpp(17): load swkeys");
    EXPECT_EQ(delivered()[1].text, "pool.cpp(3): spill");
    EXPECT_EQ(delivered()[2].text, "plain.cpp(9): 4 items");
    EXPECT_EQ(delivered()[3].type, qorv::log_raw);
    EXPECT_EQ(delivered()[3].text, "plain.cpp(11): \n");
}

TEST_F(LibraryLog, ThresholdIsTheOneGivenToTheLatestSink)
{
    qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
    qorv_log_message(qorv::log_detail, "a.cpp", 1, "traced");
    qorv::set_logger(nullptr, keepMessage, qorv::log_error);
    qorv_log_message(qorv::log_warning, "a.cpp", 2, "quiet");
    qorv_log_message(qorv::log_error, "a.cpp", 3, "loud");

    std::vector<std::string> texts;
    for (const Delivered& message : delivered())
        texts.push_back(message.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Logger already set, override", "a.cpp(1): traced",
                                               "Logger already set, override", "a.cpp(3): loud"}));
    EXPECT_EQ(delivered()[0].type, qorv::log_info);
}

TEST_F(LibraryLog, ALongMessageIsCutTo1023CharactersPrefixIncluded)
{
    const std::string longText(2 * kLongestText, 'k');
    qorv_log_message(qorv::log_info, "cut.cpp", 5, "%s", longText.c_str());
    ASSERT_EQ(delivered().size(), 1u);
    EXPECT_EQ(delivered()[0].text, "cut.cpp(5): " + std::string(kLongestText - 12, 'k'));
}

TEST_F(LibraryLog, ErrorTextIsFileLineAndMessageWithTheCodeWhenGiven)
{
    const qorv::error plain("libqorv/pki/resolver.cpp", 88, "no anchor for %s", "ROOT");
    EXPECT_STREQ(plain.what(), "resolver.cpp(88): no anchor for ROOT");
    EXPECT_EQ(plain.code(), -1);

    const qorv::error coded(-42, "x.cpp", 1, "%s", "100% sure");
    EXPECT_STREQ(coded.what(), "x.cpp(1): 100% sure");
    EXPECT_EQ(coded.code(), -42);

    const std::string longText(2 * kLongestText, 'e');
    EXPECT_EQ(std::strlen(qorv::error("e.cpp", 2, "%s", longText.c_str()).what()), kLongestText);
}

TEST_F(LibraryLog, ThrowLogsTheSameTextAtErrorLevelFirst)
{
    try {
        QORV_THROW("keystore '%s' damaged", "hwkeys");
        FAIL() << "no throw";
    } catch (const qorv::error& e) {
        ASSERT_EQ(delivered().size(), 1u);
        EXPECT_EQ(delivered()[0].type, qorv::log_error);
        EXPECT_EQ(delivered()[0].text, e.what());
        EXPECT_NE(delivered()[0].text.find("): keystore 'hwkeys' damaged"), std::string::npos);
    }
}

TEST_F(LibraryLog, MbedtlsFailureIsLoggedWithItsMagnitudeAndThrownWithItsCode)
{
    char text[1024] = {};
    mbedtls_strerror(kMbedtlsCode, text, sizeof text - 1);
    try {
        qorv::lib::throw_mbedtls_error(kMbedtlsCode, "tls.cpp", 40);
        FAIL() << "no throw";
    } catch (const qorv::error& e) {
        EXPECT_EQ(e.code(), kMbedtlsCode);
        EXPECT_EQ(std::string(e.what()), std::string("tls.cpp(40): mbedtls error: ") + text + "\n");
    }
    EXPECT_EQ(deliveredWith(qorv::log_error),
              (std::vector<std::string>{std::string("tls.cpp(40): mbedtls: ") + text + " (-4)"}));
}

TEST_F(LibraryLog, SystemFailureCarriesTheTasksErrorText)
{
    errno = ENOSPC;
    try {
        qorv::lib::throw_system_error(-1, "secfile.cpp", 7);
        FAIL() << "no throw";
    } catch (const qorv::error& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("secfile.cpp(7): system error: ") + std::strerror(ENOSPC));
    }
    EXPECT_EQ(deliveredWith(qorv::log_error),
              (std::vector<std::string>{std::string("secfile.cpp(7): system: ") +
                                        std::strerror(ENOSPC)}));
}

TEST_F(LibraryLog, CodeZeroIsNoFailure)
{
    EXPECT_NO_THROW(qorv::lib::throw_mbedtls_error(0, "a.cpp", 1));
    EXPECT_NO_THROW(qorv::lib::throw_system_error(0, "a.cpp", 1));
    EXPECT_TRUE(delivered().empty());
}

}  // namespace
