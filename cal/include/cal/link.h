// The common shape of the platform's links (the Ethernet MAC, the PHY behind it): opened and
// closed by their owner, configured through numbered parameters, read through numbered
// diagnostics. Each link names its keys in one struct of three enumerations.
#pragma once

#include <cstdint>

namespace cal {

class ICalLink {
public:
    virtual ~ICalLink() = default;

    virtual bool open() = 0;
    virtual bool close() = 0;

    // Life-cycle hooks of the link family. The boot loader's links give them no behaviour; each
    // link says what it answers.
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual int suspend() = 0;
    virtual int resume() = 0;
    virtual int refresh() = 0;
    virtual int service() = 0;
};

// Keys: a struct with the enumerations `event`, `parameter` and `diagnostic`, and the type
// `diagnostic_value` in which the link reports its diagnostics.
template <typename Keys>
class ICalExtendedLink : public ICalLink {
public:
    using Parameter = typename Keys::parameter;
    using Diagnostic = typename Keys::diagnostic;
    using DiagnosticValue = typename Keys::diagnostic_value;

    virtual bool setParameter(Parameter key, std::uint32_t value) = 0;
    virtual bool getParameter(Parameter key, std::uint32_t* value) = 0;
    virtual bool getDiagnostic(Diagnostic key, DiagnosticValue* value) = 0;
};

}  // namespace cal
