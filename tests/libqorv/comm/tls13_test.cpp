// The TLS channel on a card whose crypto chip gives random numbers: mbedTLS's PSA layer can make
// TLS 1.3 key shares, so both ends agree on TLS 1.3. The system's device is looked for once per
// run, so the chip is made before any channel exists, in a program of its own.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include <bsp/timers.h>

#include "cal/i2c_bus.h"
#include "cal/i2c_bus_impl.h"
#include "comm_card.h"
#include "host_card.h"
#include "qorv/cryptodev.h"

namespace {

using comm_card::ServerTask;
using Bytes = std::vector<unsigned char>;

constexpr const char* kStore = "/flash0/keystore/tls13.kdb";
constexpr std::uint32_t kBusClockHz = 400000;
constexpr int kPort = 7301;

// The chip as the labelling system leaves it: its configuration locked.
void labelChip()
{
    auto bus = std::make_unique<cal::I2CBusImpl>("I2CMutex", 0);
    bus->initialize(kBusClockHz);
    cal::CalSetI2CBus(0, std::move(bus));
    std::array<std::uint8_t, sim::AteccState::kSeedSize> seed{};
    seed.fill(0x29);
    sim::hostCard().atecc.manufacture(sim::AteccKind::Atecc608B, seed);
    qorv::cryptodev* dev = qorv::cryptodev_instance();
    ASSERT_NE(dev, nullptr);
    dev->read_config();
    dev->configure();
    ASSERT_TRUE(dev->is_configured());
}

TEST(Tls13Channel, AChipWithRandomNumbersLetsBothEndsSpeakTls13)
{
    comm_card::powerUpOnce();
    bsp::timers::globalTimerStart();
    labelChip();
    qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
    frameloop::loop().open();
    const comm_card::Identity root = comm_card::makeRoot("Comm Test Root");
    const comm_card::Identity server = comm_card::issue(root, "bootserver");
    const comm_card::Identity card = comm_card::issue(root, "card-7");
    using comm_card::der;
    comm_card::writeKeystore(kStore, {{qorv::st_certificate, "root-ca", der(root.cert)},
                                      {qorv::st_certificate, "server", der(server.cert)},
                                      {qorv::st_pkey, "server", der(*server.key)},
                                      {qorv::st_certificate, "card", der(card.cert)},
                                      {qorv::st_pkey, "card", der(*card.key)}});
    qorv::storage keystore(kStore, true);
    delivered().clear();
    {
        ServerTask task(keystore, "server", kPort, [](qorv::tls_comm& channel) {
            channel.accept();
            const Bytes message = channel.receive_ba();
            channel.send(message.data(), static_cast<unsigned>(message.size()));
            channel.send(channel.peer().c_str());
            channel.disconnect();
        });
        qorv::tls_comm client(keystore, "card");
        EXPECT_EQ(client.connect(comm_card::kPeerHost, kPort), "bootserver (10.0.0.2)");
        EXPECT_FALSE(deliveredWith(qorv::log_info, "CLIENT: TLS handshake finished (304)").empty());
        EXPECT_TRUE(deliveredWith(qorv::log_info, "TLS 1.2 only").empty());

        const Bytes message = noise(4097, 13);
        client.send(message.data(), static_cast<unsigned>(message.size()));
        EXPECT_EQ(client.receive_ba(), message);
        const Bytes seen = client.receive_ba();
        EXPECT_EQ(std::string(seen.begin(), seen.end()).rfind("card-7 (", 0), 0u);
        EXPECT_EQ(task.finish(), "");
        EXPECT_FALSE(deliveredWith(qorv::log_info, "SERVER: TLS handshake finished (304)").empty());
        client.disconnect();
    }
    frameloop::loop().close();
}

}  // namespace
