// The system keystore and the device's security context. A keystore that cannot be opened with
// hardware keys falls back to the soft one; a soft one that cannot be opened is started afresh,
// since the files a device in the field can always rebuild must not stop it from booting.
#include <memory>

#include "cal/cal_file.h"
#include "qorv/certificate.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/security_context.h"
#include "qorv/storage.h"
#include "qorv/system.h"
#include "system_state.h"

namespace qorv {
namespace {

constexpr unsigned kKeystoreAttempts = 4;

}  // namespace

void add_default_trust(storage& keystore)
{
    if (security_mode() == security_mode_enforced && keystore.roots().empty()) {
        QORV_LOG(log_warning, "Add default trust in secure mode");
        keystore.add_default_root_ca();
    }
}

void init_syskeystore(bool read_only)
{
    sys::system_state& s = sys::state();
    for (unsigned attempt = 1;; ++attempt) {
        const std::string name = syskeystore_name();
        try {
            QORV_LOG(log_info, "Init syskeystore in '%s'", name.c_str());
            auto keystore = std::make_unique<storage>(name.c_str(), read_only);
            add_default_trust(*keystore);
            s.keystore = keystore.release();
            QORV_LOG(log_info, "Syskeystore initialized");
            s.initialized = true;
            return;
        } catch (const std::exception& e) {
            QORV_LOG(log_warning, "Error opening '%s'\n\t(%s)", name.c_str(), e.what());
        }
        if (security_mode() != security_mode_software) {
            QORV_LOG(log_warning, "Downgrading to soft keys");
            set_security_mode(security_mode_software);
        } else if (file_exists(name)) {
            static_cast<void>(CalRemove(name.c_str()));
        }
        if (attempt == kKeystoreAttempts)
            QORV_THROW("Failed to initialize syskeystore '%s'", name.c_str());
    }
}

security_context* device_sc()
{
    sys::system_state& s = sys::state();
    if (s.device_context == nullptr)
        s.device_context = new security_context;
    return s.device_context;
}

void init_device_sc(storage& store)
{
    QORV_LOG(log_detail, "%s", "init_device_sc");
    const int index = store.find(drive_name(), st_certificate);
    QORV_LOG(log_info, "Certificate '%s' is at %d", drive_name(), index);
    if (index < 0) {
        QORV_LOG(log_info, "Drive has not been labeled, no SC");
        return;
    }
    QORV_LOG(log_detail, "Load trusted");
    const certificate cert = store.certificate_at(static_cast<unsigned>(index));
    device_sc()->load_trusted(store, cert);
}

}  // namespace qorv
