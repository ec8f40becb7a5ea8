// Free data in the data zone, read and written encrypted with the key of slot 15: a GenDig over
// that key after a random nonce turns TempKey into the pad that the data is XORed with, and a
// write carries a MAC that proves knowledge of the key.
#include <algorithm>
#include <cstring>

#include "atca_protocol.h"
#include "qorv/error.h"
#include "qorv/log.h"

namespace qorv {
namespace {

// Free data starts with its own length in two bytes, low byte first; write_data puts it there and
// read_data relies on it.
constexpr unsigned kLengthSize = 2;
constexpr int kFirstRecordSlot = 11;
constexpr int kLastRecordSlot = 14;
constexpr int kLastDataSlot = 10;
constexpr unsigned kRecordSize = 64;

// Chip access here goes by whole blocks of 32 bytes: 34 becomes 64, 32 stays 32 and 0 stays 0.
unsigned round_up_to_block(unsigned n)
{
    return (n + atca::block_size - 1) / atca::block_size * atca::block_size;
}

// Keeps record access away from the slots that hold free data and from the slot of the key itself.
void check_record_slot(int slot)
{
    if (slot < kFirstRecordSlot || slot > kLastRecordSlot)
        QORV_THROW("This method can only be used with slots 11..14");
}

}  // namespace

// Packs the block number into the high byte, the slot from bit 3 up and the word within the block
// into the low three bits. Slot 9, offset 36 is block 1, word 1: 72 + 256 + 1 = 329, or 0x149.
std::uint16_t atcadev::hwaddr(int slot, int offset)
{
    if (offset % 4 != 0)
        QORV_THROW("Offset must be aligned at 4 bytes");
    const auto address =
        static_cast<std::uint16_t>(slot * 8 + (offset / 32) * 256 + (offset / 4) % 8);
    QORV_LOG(log_detail, "hwaddr %d/%d -> %X", slot, offset, address);
    return address;
}

// Bytes available for data in a slot, which the loops of write_data and read_data use to find the
// slot's end. The 416 bytes are 13 blocks and the 64 bytes are 2; other slots count as 0 because
// they carry no free data or records.
unsigned atcadev::slot_size(int slot)
{
    if (slot == data_slot)
        return 416;
    if (slot > data_slot && slot < auth_slot)
        return 64;
    return 0;
}

// Computes on the host the same digest that GenDig leaves in the chip's TempKey, so the pad itself
// never crosses the bus. tempkey is output only: random_nonce fills it first, then the digest
// replaces it. The encrypted read or write must follow directly, as another command could change
// or use up the chip's TempKey.
void atcadev::encryption_digest(unsigned char* tempkey)
{
    require_authkey();
    if (!random_nonce(tempkey))
        QORV_THROW("Nonce for encrypted access failed");
    if (!gendig(atca::gendig_data_zone, auth_slot))
        QORV_THROW("GenDig for encrypted access failed");
    // These bytes must match what the chip hashes: opcode, first parameter, second parameter with
    // its low byte first, then the fixed serial number bytes. One different byte gives a pad that
    // no longer agrees with the chip's.
    const unsigned char header[] = {
        atca::op_gendig, atca::gendig_data_zone, auth_slot, 0x00, atca::sn8, atca::sn0, atca::sn1};
    const unsigned char zeros[atca::mac_zero_pad] = {};
    // The nonce value is the last hash input while tempkey is also the output, so a copy keeps the
    // two apart.
    unsigned char previous[atca::block_size];
    std::memcpy(previous, tempkey, sizeof previous);
    atca::sha256({byte_span(m_authkey.data(), m_authkey.size()), byte_span(header, sizeof header),
                  byte_span(zeros, sizeof zeros), byte_span(previous, sizeof previous)},
                 tempkey);
    wipe(previous, sizeof previous);
}

// Fills block with 32 bytes of plaintext. Each call runs its own nonce and GenDig, so two blocks
// do not share a pad, and reading several blocks costs that exchange each time.
void atcadev::read_encrypted(int slot, int offset, unsigned char* block)
{
    unsigned char pad[atca::block_size];
    encryption_digest(pad);
    const int result = read_zone(atca::zone_data, hwaddr(slot, offset), true, block);
    // The throw would skip the wipe at the end, so the pad is cleared here first.
    if (result != 0) {
        wipe(pad, sizeof pad);
        QORV_THROW("Encrypted read of slot %d offset %d failed (%d)", slot, offset, result);
    }
    // Until this loop has run, block holds the ciphertext as the chip sent it.
    for (unsigned i = 0; i < atca::block_size; ++i)
        block[i] ^= pad[i];
    wipe(pad, sizeof pad);
}

// block must be exactly 32 bytes: the hash takes all of it, while the XOR loop takes a fixed 32.
// The MAC is formed over the pad, the command header and the plaintext, and only the ciphertext
// and the MAC are sent.
void atcadev::write_encrypted(int slot, int offset, byte_span block)
{
    // hwaddr makes the same check, but only after the nonce and GenDig; testing here refuses a bad
    // offset before any chip command runs.
    if (offset % 4 != 0)
        QORV_THROW("invalid address");
    unsigned char pad[atca::block_size];
    encryption_digest(pad);
    const std::uint16_t address = hwaddr(slot, offset);
    const std::uint8_t param1 = atca::zone_data | atca::zone_block | atca::zone_encrypted;
    // The MAC binds the data to this command and address, so opcode, mode and address must equal
    // those of the write command sent, or the chip refuses it.
    const unsigned char header[] = {atca::op_write,
                                    param1,
                                    static_cast<unsigned char>(address & 0xFF),
                                    static_cast<unsigned char>(address >> 8),
                                    atca::sn8,
                                    atca::sn0,
                                    atca::sn1};
    const unsigned char zeros[atca::mac_zero_pad] = {};
    unsigned char mac[atca::block_size];
    atca::sha256({byte_span(pad, sizeof pad), byte_span(header, sizeof header),
                  byte_span(zeros, sizeof zeros), block},
                 mac);
    unsigned char cipher[atca::block_size];
    for (unsigned i = 0; i < atca::block_size; ++i)
        cipher[i] = block[i] ^ pad[i];
    // Both uses of the pad, as MAC input and as XOR mask, are over by now.
    wipe(pad, sizeof pad);
    write_zone(atca::zone_data, address, byte_span(cipher, sizeof cipher),
               byte_span(mac, sizeof mac));
}

// Stores length, data and zero padding as whole blocks, starting in data_slot and running on into
// the following slots. Returns how many slots were touched. Empty data still writes one block,
// whose length field of 0 makes read_data return nothing.
unsigned atcadev::write_data(unsigned char slot, byte_span data)
{
    if (slot != data_slot)
        QORV_THROW("invalid slot nbr %u for freeform data", slot);
    const auto size = static_cast<unsigned>(data.size());
    if (size > data_capacity)
        QORV_THROW("slot %u can only hold %u bytes, cannot fit %u", slot, data_capacity, size);

    const unsigned stored = kLengthSize + size;
    const unsigned padded = round_up_to_block(stored);
    QORV_LOG(log_detail, "pad %u to %u", stored, padded);
    secure_bytes image(padded, 0);
    image[0] = static_cast<unsigned char>(size & 0xFF);
    image[1] = static_cast<unsigned char>(size >> 8);
    if (size > 0)
        std::memcpy(&image[kLengthSize], data.data(), size);

    int current = slot;
    unsigned offset = 0;
    unsigned used = 1;
    for (unsigned at = 0; at < padded; at += atca::block_size) {
        // Moves on when a whole block no longer fits. For 500 bytes, 502 are stored and padded to
        // 512, or 16 blocks: 13 go to slot 8, 2 to slot 9 and 1 to slot 10, so 3 is returned.
        if (offset + atca::block_size > slot_size(current)) {
            ++current;
            ++used;
            offset = 0;
            QORV_LOG(log_detail, "Flow over to slot %u, %u bytes left to write",
                     static_cast<unsigned>(current), padded - at);
        }
        QORV_LOG(log_detail, "Writing %u bytes at %d/%u", atca::block_size, current, offset);
        write_encrypted(current, static_cast<int>(offset), byte_span(&image[at], atca::block_size));
        offset += atca::block_size;
    }
    wipe(image.data(), padded);
    return used;
}

// Reverses write_data: the first block gives the length, which decides how many further blocks to
// fetch, and the padding is cut off at the end.
cryptodev::bytes atcadev::read_data(unsigned char slot)
{
    if (slot != data_slot)
        QORV_THROW("invalid slot nbr %u for freeform data", slot);
    QORV_LOG(log_detail, "Reading the first block");
    unsigned char block[atca::block_size];
    read_encrypted(slot, 0, block);
    const int length = block[0] | block[1] << 8;
    QORV_LOG(log_detail, "Payload size is %d", length);
    const int first_part = static_cast<int>(atca::block_size - kLengthSize);
    // Counts the payload and padding up to a block end, without the length field. Length 100 gives
    // 128 - 2 = 126, which is 30 bytes from the first block plus three full blocks; length 30 or
    // less needs only the first block.
    const int wanted =
        length > first_part
            ? static_cast<int>(round_up_to_block(static_cast<unsigned>(length) + kLengthSize)) -
                  static_cast<int>(kLengthSize)
            : first_part;
    // Room for all of it before the first byte goes in, so that no reallocation leaves copies of
    // the data behind; a damaged length gets no more than slots 8 to 10 hold.
    bytes result;
    result.reserve(std::min(static_cast<unsigned>(wanted), data_capacity));
    result.insert(result.end(), block + kLengthSize, block + atca::block_size);

    if (length > first_part) {
        QORV_LOG(log_detail, "total %d, reading %d more bytes", length, length - first_part);
        QORV_LOG(log_detail, "Making room for %d padding bytes", wanted - length);
        int current = slot;
        unsigned offset = atca::block_size;
        while (static_cast<int>(result.size()) < wanted) {
            if (offset + atca::block_size > slot_size(current)) {
                // A damaged length must not lead the loop into the record slots. Slots 8 to 10
                // hold 544 bytes, so length 542 just fits, while 543 asks for one more block and
                // ends here, with the data read so far wiped.
                if (current == kLastDataSlot) {
                    QORV_LOG(log_warning, "All slots used, cannot read more");
                    wipe(block, sizeof block);
                    wipe(result.data(), static_cast<unsigned>(result.size()));
                    QORV_THROW("Stored length %d is more than slots %d to %d hold", length,
                               data_slot, kLastDataSlot);
                }
                QORV_LOG(log_detail, "Got full slot %u, proceed to next for %d more bytes",
                         static_cast<unsigned>(current), wanted - static_cast<int>(result.size()));
                ++current;
                offset = 0;
            }
            QORV_LOG(log_detail, "Reading slot %d offset %d", current, static_cast<int>(offset));
            read_encrypted(current, static_cast<int>(offset), block);
            result.insert(result.end(), block, block + atca::block_size);
            offset += atca::block_size;
        }
    }
    wipe(block, sizeof block);
    QORV_LOG(log_detail, "Read total of %d bytes, buffer size %d", static_cast<int>(result.size()),
             static_cast<int>(result.capacity()));
    // Drops the zero padding; a stored length of 0 leaves an empty result.
    if (static_cast<int>(result.size()) > length) {
        QORV_LOG(log_detail, "Erase %d extra bytes", static_cast<int>(result.size()) - length);
        result.resize(static_cast<unsigned>(length));
    }
    return result;
}

// A record always fills its 64 bytes: shorter data is padded with zeros, so no tail of an earlier
// record survives, and empty data zeroes the slot. The length is not stored, so the reader must
// know it. The two halves are separate writes; if the second fails, the first has already been
// replaced.
void atcadev::write_slot(int slot, byte_span data)
{
    check_record_slot(slot);
    if (data.size() > kRecordSize)
        QORV_THROW("slot %u can only hold %u bytes, cannot fit %u", static_cast<unsigned>(slot),
                   kRecordSize, static_cast<unsigned>(data.size()));
    unsigned char record[kRecordSize] = {};
    if (!data.empty())
        std::memcpy(record, data.data(), data.size());
    write_encrypted(slot, 0, byte_span(record, atca::block_size));
    write_encrypted(slot, atca::block_size, byte_span(record + atca::block_size, atca::block_size));
    wipe(record, sizeof record);
}

// Returns the first n bytes of the record. Both blocks are read whatever n is, and bytes beyond
// what write_slot was given come back as zeros, not as an error.
cryptodev::bytes atcadev::read_slot(int slot, unsigned n)
{
    check_record_slot(slot);
    if (n > kRecordSize)
        QORV_THROW("slot %u can only hold %u bytes, cannot fit %u", static_cast<unsigned>(slot),
                   kRecordSize, n);
    unsigned char record[kRecordSize];
    read_encrypted(slot, 0, record);
    read_encrypted(slot, atca::block_size, record + atca::block_size);
    bytes result(record, record + n);
    wipe(record, sizeof record);
    return result;
}

}  // namespace qorv
