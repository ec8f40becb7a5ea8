#include <cc/syslog/streambuf_trunc_string.h>

#include <algorithm>
#include <cstring>

namespace cc::syslog {

std::size_t streambuf_trunc_string::length() const
{
    return static_cast<std::size_t>(std::find(m_buffer, m_buffer + kMaxChars, '\0') - m_buffer);
}

streambuf_trunc_string::int_type streambuf_trunc_string::overflow(int_type ch)
{
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    const std::size_t used = length();
    if (used >= kMaxChars)
        return traits_type::eof();
    m_buffer[used] = traits_type::to_char_type(ch);
    return ch;
}

std::streamsize streambuf_trunc_string::xsputn(const char_type* text, std::streamsize count)
{
    if (count <= 0)
        return 0;
    const std::size_t used = length();
    const std::size_t taken = std::min(static_cast<std::size_t>(count), kMaxChars - used);
    std::memcpy(m_buffer + used, text, taken);
    return static_cast<std::streamsize>(taken);
}

}  // namespace cc::syslog
