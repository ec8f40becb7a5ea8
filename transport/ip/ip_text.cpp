#include <fieldbus/common/util/ip_address.h>

#include <boost/regex.hpp>

namespace fieldbus::common::util {

bool isValidIpV4string(std::string const& text)
{
    static boost::regex const ipV4("((25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])\\.){3,3}(25[0-5]|(2["
                                   "0-4]|1{0,1}[0-9]){0,1}[0-9])");
    return boost::regex_match(text, ipV4);
}

bool isValidIpV6string(std::string const& text)
{
    // Full form, then "::" standing in at each position; no embedded IPv4, no zone index.
    static boost::regex const ipV6("([0-9a-fA-F]{1,4}:){7,7}[0-9a-fA-F]{1,4}"
                                   "|([0-9a-fA-F]{1,4}:){1,7}:"
                                   "|([0-9a-fA-F]{1,4}:){1,6}:[0-9a-fA-F]{1,4}"
                                   "|([0-9a-fA-F]{1,4}:){1,5}(:[0-9a-fA-F]{1,4}){1,2}"
                                   "|([0-9a-fA-F]{1,4}:){1,4}(:[0-9a-fA-F]{1,4}){1,3}"
                                   "|([0-9a-fA-F]{1,4}:){1,3}(:[0-9a-fA-F]{1,4}){1,4}"
                                   "|([0-9a-fA-F]{1,4}:){1,2}(:[0-9a-fA-F]{1,4}){1,5}"
                                   "|[0-9a-fA-F]{1,4}:((:[0-9a-fA-F]{1,4}){1,6})"
                                   "|:((:[0-9a-fA-F]{1,4}){1,7}|:)");
    return boost::regex_match(text, ipV6);
}

}  // namespace fieldbus::common::util
