// Edits of a fully qualified host name, for when DHCP supplies a host name or a domain of its own.
#pragma once

#include <string>

namespace fieldbus::tl::tcpip::adapter {

// The text before the first "." becomes `label`; a name without "." becomes `label` whole.
void replaceHostLabel(std::string& name, std::string const& label);

// The text after the first "." becomes `domain`, and an empty domain removes the "." too. A name
// without "." gains "." and the domain, unless the domain is empty.
void replaceDomainPart(std::string& name, std::string const& domain);

}  // namespace fieldbus::tl::tcpip::adapter
