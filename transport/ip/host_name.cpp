#include <fieldbus/tl/tcpip/adapter/host_name.h>

namespace fieldbus::tl::tcpip::adapter {

void replaceHostLabel(std::string& name, std::string const& label)
{
    std::size_t const dot = name.find('.');
    name.replace(0, dot == std::string::npos ? name.size() : dot, label);
}

void replaceDomainPart(std::string& name, std::string const& domain)
{
    std::size_t const dot = name.find('.');
    if (dot == std::string::npos) {
        if (!domain.empty())
            name += '.' + domain;
        return;
    }
    if (domain.empty())
        name.erase(dot);
    else
        name.replace(dot + 1, std::string::npos, domain);
}

}  // namespace fieldbus::tl::tcpip::adapter
