// A stream buffer that appends to a zero-filled character buffer of 201 bytes and silently cuts
// the text at 200 characters, so the last byte always stays a terminator. It never writes a
// terminator itself: the owner zeroes the buffer before it is used again.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

namespace cc::syslog {

class streambuf_trunc_string : public std::basic_streambuf<char, std::char_traits<char>> {
public:
    static constexpr std::size_t kMaxChars = 200;
    static constexpr std::size_t kBufferSize = kMaxChars + 1;

    explicit streambuf_trunc_string(char (&buffer)[kBufferSize])
        : m_buffer(buffer)
    {}

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char_type* text, std::streamsize count) override;

private:
    std::size_t length() const;

    char (&m_buffer)[kBufferSize];
};

}  // namespace cc::syslog
