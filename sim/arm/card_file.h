// One file of the card directory as the QEMU image keeps it, through semihosting: the directory
// is the semihosting command line, a missing file is created blank, and every store is written
// to the host file before the model goes on.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sim {

class CardFile {
public:
    // Opens (or creates with `size` bytes of `blank`) the file `name` of the card directory.
    // Without a card directory the file stays closed.
    CardFile(const char* name, std::uint32_t size, std::uint8_t blank);
    ~CardFile();
    CardFile(const CardFile&) = delete;
    CardFile& operator=(const CardFile&) = delete;

    bool isOpen() const { return m_handle >= 0; }
    // The file's first `cells.size()` bytes; what the file lacks (or all, when closed) is blank.
    void readInto(std::span<std::uint8_t> cells);
    void store(std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t length);

private:
    int m_handle = -1;
    std::uint8_t m_blank;
};

// The whole of the card directory's file `name` into `text`; false when there is no card
// directory or no such file. Nothing is created.
bool readCardText(const char* name, std::string& text);

}  // namespace sim
