// The TLS channel on a card whose crypto chip gives random numbers: mbedTLS's PSA layer can make
// TLS 1.3 key shares, so both ends agree on TLS 1.3; and a client whose key lives in the chip.
// The system's device is looked for once per run, so the chip is made before any channel
// exists, in a program of its own.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include <bsp/timers.h>

#include "cal/i2c_bus.h"
#include "cal/i2c_bus_impl.h"
#include "comm_card.h"
#include "host_card.h"
#include "qorv/cryptodev.h"
#include "qorv/hw_pkey.h"

namespace {

using comm_card::ServerTask;
using Bytes = std::vector<unsigned char>;

constexpr const char* kStore = "/flash0/keystore/tls13.kdb";
constexpr std::uint32_t kBusClockHz = 400000;
constexpr int kPort = 7301;
constexpr int kChipKeyPort = 7302;
constexpr int kChipKeySlot = 0;

// The chip as the labelling system leaves it: its configuration locked, its authorization key
// set and the chip personalized.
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
    std::array<unsigned char, 32> authkey{};
    authkey.fill(0x5A);
    dev->set_authkey({authkey.data(), authkey.size()});
    dev->personalize();
    ASSERT_TRUE(dev->is_configured());
    ASSERT_TRUE(dev->is_personalized());
}

// The card with its labelled chip, made once: the system's device is found only once per run.
void labelledCardOnce()
{
    static bool done = false;
    if (done)
        return;
    comm_card::powerUpOnce();
    bsp::timers::globalTimerStart();
    labelChip();
    done = true;
}

// Sits between the bus and the chip and counts the Sign commands written to it.
class SignCounter : public sim::I2cDevice {
public:
    static constexpr std::uint8_t kCommandAddress = 0x03;
    static constexpr std::uint8_t kSignOpcode = 0x41;
    static constexpr unsigned kOpcodeAt = 2;  // after the word address and the count

    explicit SignCounter(sim::I2cDevice& chip)
        : m_chip(chip)
    {}
    bool addressed(bool read) override
    {
        if (!read)
            m_written = 0;
        return m_chip.addressed(read);
    }
    bool receive(std::uint8_t byte) override
    {
        if (m_written == 0)
            m_command = byte == kCommandAddress;
        else if (m_written == kOpcodeAt && m_command && byte == kSignOpcode)
            ++m_signs;
        ++m_written;
        return m_chip.receive(byte);
    }
    std::uint8_t transmit() override { return m_chip.transmit(); }
    void stop() override { m_chip.stop(); }
    void sdaWasLow(std::uint64_t nanoseconds, std::uint64_t releasedAt) override
    {
        m_chip.sdaWasLow(nanoseconds, releasedAt);
    }
    unsigned signs() const { return m_signs; }

private:
    sim::I2cDevice& m_chip;
    unsigned m_written = 0;
    bool m_command = false;
    unsigned m_signs = 0;
};

// The counter on the chip's address for as long as it lives; the chip itself again after.
class CountedChip {
public:
    CountedChip()
        : m_counter(sim::hostCard().atecc)
    {
        sim::hostCard().i2c0.detach(sim::Atecc::kAddress);
        sim::hostCard().i2c0.attach(sim::Atecc::kAddress, m_counter);
    }
    ~CountedChip()
    {
        sim::hostCard().i2c0.detach(sim::Atecc::kAddress);
        sim::hostCard().i2c0.attach(sim::Atecc::kAddress, sim::hostCard().atecc);
    }
    CountedChip(const CountedChip&) = delete;
    CountedChip& operator=(const CountedChip&) = delete;

    unsigned signs() const { return m_counter.signs(); }

private:
    SignCounter m_counter;
};

TEST(Tls13Channel, AChipWithRandomNumbersLetsBothEndsSpeakTls13)
{
    labelledCardOnce();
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

// The card's identity is a certificate for a key that never leaves the chip: the keystore holds
// only the record naming its slot, and the proof of possession in the handshake is the chip's.
TEST(Tls13Channel, AServerThatAsksForAClientCertificateAcceptsACardWhoseKeyIsInTheChip)
{
    constexpr const char* kChipStore = "/flash0/keystore/chipkey.kdb";
    labelledCardOnce();
    qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
    frameloop::loop().open();
    qorv::cryptodev* dev = qorv::cryptodev_instance();
    ASSERT_NE(dev, nullptr);

    const comm_card::Identity root = comm_card::makeRoot("Chip Test Root");
    const comm_card::Identity server = comm_card::issue(root, "bootserver");
    // The chip makes the key in the empty slot; the request is signed there too.
    ASSERT_FALSE(dev->is_pkey_valid(kChipKeySlot));
    qorv::hw_pkey chip_key("card", dev, kChipKeySlot);
    ASSERT_TRUE(dev->is_pkey_valid(kChipKeySlot));
    qorv::srequest request("CN=card-chip", &chip_key);
    request.set_tls_usage(true);
    const qorv::certificate card =
        root.key->sign(request, qorv::certificate::end_entity, root.cert, comm_card::kLifetime, "");
    ASSERT_EQ(card.pubkey_fp().as_hex(), chip_key.pubkey_fp().as_hex());
    const qorv_gsl::span<const unsigned char> record = chip_key.as_bin();
    using comm_card::der;
    comm_card::writeKeystore(kChipStore,
                             {{qorv::st_certificate, "root-ca", der(root.cert)},
                              {qorv::st_certificate, "server", der(server.cert)},
                              {qorv::st_pkey, "server", der(*server.key)},
                              {qorv::st_certificate, "card", der(card)},
                              {qorv::st_hw_pkey, "card", Bytes(record.begin(), record.end())}});
    qorv::storage keystore(kChipStore, true);
    const int key_index = keystore.find("card", qorv::st_pkey);
    ASSERT_GE(key_index, 0);
    EXPECT_EQ(keystore.item_at(static_cast<unsigned>(key_index)).type, qorv::st_hw_pkey);

    const CountedChip chip;
    delivered().clear();
    {
        std::string peer_fp;
        ServerTask task(keystore, "server", kChipKeyPort, [&](qorv::tls_comm& channel) {
            channel.accept();
            peer_fp = channel.peer_certificate().fp().as_hex();
            channel.send(channel.peer().c_str());
            channel.disconnect();
        });
        qorv::tls_comm client(keystore, "card");
        EXPECT_EQ(client.connect(comm_card::kPeerHost, kChipKeyPort), "bootserver (10.0.0.2)");
        EXPECT_FALSE(deliveredWith(qorv::log_detail, "Provide client certificate 'card'").empty());
        const Bytes seen = client.receive_ba();
        EXPECT_EQ(std::string(seen.begin(), seen.end()).rfind("card-chip (", 0), 0u)
            << std::string(seen.begin(), seen.end());
        EXPECT_EQ(task.finish(), "");
        EXPECT_EQ(peer_fp, card.fp().as_hex());
        EXPECT_FALSE(deliveredWith(qorv::log_info, "SERVER: TLS handshake finished (304)").empty());
        client.disconnect();
    }
    // One signature came from the chip, the client's CertificateVerify: the server's key is a
    // software one.
    EXPECT_EQ(chip.signs(), 1u);
    frameloop::loop().close();
}

}  // namespace
