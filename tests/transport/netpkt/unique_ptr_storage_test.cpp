// The handle store: a handle carries exactly the packet pushed, holders run out and come back,
// and empty packets neither take a holder nor come out of a null handle.
#include <fieldbus/common/util/unique_ptr_storage.h>
#include <fieldbus/ll/netpkt/net_pkt_storage.h>

#include <gtest/gtest.h>

namespace {

using fieldbus::ll::netpkt::NetPktPtr;
using fieldbus::ll::netpkt::NetPktStorage;
using Store = fieldbus::common::util::UniquePtrStorage<NetPktPtr>;

TEST(UniquePtrStorage, HandleCarriesThePacketUntilItIsPopped)
{
    NetPktStorage pool(64, 3, "pool", nullptr, false);
    Store store(2);
    NetPktPtr a = pool.allocate(0, 255);
    NetPktPtr b = pool.allocate(0, 255);
    fieldbus::ll::netpkt::NetPkt* const rawA = a.get();
    void* const handleA = store.push(std::move(a));
    void* const handleB = store.push(std::move(b));
    ASSERT_NE(handleA, nullptr);
    ASSERT_NE(handleB, nullptr);
    EXPECT_NE(handleA, handleB);
    EXPECT_FALSE(a);

    // No holder left: the packet stays with the caller.
    NetPktPtr c = pool.allocate(0, 255);
    EXPECT_EQ(store.push(std::move(c)), nullptr);
    EXPECT_TRUE(c);

    NetPktPtr back = store.pop(handleA);
    EXPECT_EQ(back.get(), rawA);
    EXPECT_EQ(store.push(std::move(c)), handleA);
    EXPECT_EQ(pool.inUse(), 3);
}

TEST(UniquePtrStorage, EmptyPacketsAndNullHandles)
{
    NetPktStorage pool(64, 1, "pool", nullptr, false);
    Store store(1);
    EXPECT_EQ(store.push(NetPktPtr()), nullptr);
    EXPECT_FALSE(store.pop(nullptr));
    EXPECT_NE(store.push(pool.allocate(0, 255)), nullptr);  // the one holder was never used
}

TEST(UniquePtrStorage, PacketsStillStoredReturnWithTheStore)
{
    NetPktStorage pool(64, 2, "pool", nullptr, false);
    {
        Store store(2);
        store.push(pool.allocate(0, 255));
        store.push(pool.allocate(0, 255));
        EXPECT_EQ(pool.inUse(), 2);
    }
    EXPECT_EQ(pool.inUse(), 0);
}

}  // namespace
