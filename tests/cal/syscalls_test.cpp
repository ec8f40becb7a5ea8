#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "reset/console_write.h"
#include "reset/descriptor_table.h"

namespace {

using cal::reset::consoleWrite;
using cal::reset::DescriptorTable;

std::string sent;
void capture(char c)
{
    sent += c;
}

TEST(ConsoleWrite, CarriageReturnBeforeEveryLineFeed)
{
    struct Case {
        const char* text;
        std::int32_t length;
        const char* wire;
    };
    const Case cases[] = {
        {"a\nb", 3, "a\r\nb"},
        {"\n\n", 2, "\r\n\r\n"},
        {"\r\n", 2, "\r\r\n"},  // an existing CR is not taken as one
        {"abc", 2, "ab"},       // the length counts, not the terminator
    };
    for (const Case& c : cases) {
        sent.clear();
        EXPECT_EQ(consoleWrite(c.text, c.length, capture), c.length);
        EXPECT_EQ(sent, c.wire) << c.text;
    }
}

TEST(ConsoleWrite, NullBufferAndNonPositiveLengthsSendNothingAndReturnTheLength)
{
    sent.clear();
    EXPECT_EQ(consoleWrite(nullptr, 5, capture), 5);
    EXPECT_EQ(consoleWrite("x", 0, capture), 0);
    EXPECT_EQ(consoleWrite("x", -3, capture), -3);
    EXPECT_TRUE(sent.empty());
}

// A stream stand-in with the file system's calling conventions: bytes from a string, then 0.
struct FakeStream {
    std::string data;
    std::size_t position = 0;
    int failWith = 0;
    bool flushed = false;
    bool closed = false;
};

const cal::reset::StreamCalls kStreamCalls{
    [](void* s, void* buffer, std::size_t length, int& error) -> std::int32_t {
        auto* stream = static_cast<FakeStream*>(s);
        if (stream->failWith != 0) {
            error = stream->failWith;
            return 0;
        }
        const std::size_t n = std::min(length, stream->data.size() - stream->position);
        std::memcpy(buffer, stream->data.data() + stream->position, n);
        stream->position += n;
        return static_cast<std::int32_t>(n);
    },
    [](void* s) {
        static_cast<FakeStream*>(s)->flushed = true;
        return 0;
    },
    [](void* s) {
        static_cast<FakeStream*>(s)->closed = true;
        return 0;
    },
};

TEST(Descriptors, UnknownDescriptorsFailWithBadDescriptor)
{
    DescriptorTable table;
    char buffer[4];
    for (const int fd : {0, 1, 2, 3, 19, -1, 1000}) {
        int error = 0;
        EXPECT_EQ(table.read(fd, buffer, sizeof buffer, error), -1) << fd;
        EXPECT_EQ(error, EBADF);
        error = 0;
        EXPECT_EQ(table.close(fd, error), -1) << fd;
        EXPECT_EQ(error, EBADF);
    }
}

TEST(Descriptors, ReadsUntilTheEndThenClosesOnce)
{
    DescriptorTable table;
    FakeStream stream{"hello"};
    ASSERT_TRUE(table.add(7, &stream, kStreamCalls));
    EXPECT_FALSE(table.add(7, &stream, kStreamCalls));
    EXPECT_FALSE(table.add(DescriptorTable::kConsoleInput, &stream, kStreamCalls));

    char buffer[8] = {};
    int error = 99;
    EXPECT_EQ(table.read(7, buffer, 3, error), 3);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::string(buffer, 3), "hel");
    EXPECT_EQ(table.read(7, buffer, sizeof buffer, error), 2);
    EXPECT_EQ(table.read(7, buffer, sizeof buffer, error), 0);

    stream.failWith = EIO;
    EXPECT_EQ(table.read(7, buffer, sizeof buffer, error), -1);
    EXPECT_EQ(error, EIO);

    EXPECT_EQ(table.close(7, error), 0);
    EXPECT_TRUE(stream.flushed);
    EXPECT_TRUE(stream.closed);
    EXPECT_EQ(table.close(7, error), -1);
    EXPECT_EQ(error, EBADF);
}

TEST(Descriptors, TwentySlots)
{
    DescriptorTable table;
    FakeStream streams[DescriptorTable::kSlots + 1];
    for (int i = 0; i < static_cast<int>(DescriptorTable::kSlots); ++i)
        ASSERT_TRUE(table.add(3 + i, &streams[i], kStreamCalls)) << i;
    EXPECT_FALSE(table.add(100, &streams[DescriptorTable::kSlots], kStreamCalls));
    int error = 0;
    ASSERT_EQ(table.close(3, error), 0);
    EXPECT_TRUE(table.add(100, &streams[DescriptorTable::kSlots], kStreamCalls));
}

}  // namespace
