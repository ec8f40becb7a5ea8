#include "qorv/storable.h"

#include "qorv/error.h"

namespace qorv {

storable::storable()
    : m_text("none")
    , m_type(st_none)
{}

storable::storable(st_item_type type)
    : m_text(type == st_secret ? "<secret>" : "<blob>")
    , m_type(type)
{}

storable::~storable() = default;

std::string storable::as_string() const
{
    return m_text;
}

const char* storable::c_str() const
{
    m_text = as_string();
    return m_text.c_str();
}

qorv_gsl::span<const unsigned char> storable::as_bin() const
{
    return {};
}

fingerprint storable::hash() const
{
    const auto bytes = as_bin();
    if (bytes.data() == nullptr || bytes.empty())
        QORV_THROW("Cannot compute hash of a null object");
    return fingerprint(bytes);
}

st_item_type storable::type() const
{
    return static_cast<st_item_type>(m_type);
}

}  // namespace qorv
