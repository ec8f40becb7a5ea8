// The flash boot: the manifest verified, then every flat binary and after them every bitstream
// it lists loaded from the files beside it. A component that fails to load is mended from its
// repair file and loaded again, three loads at most; a missing or unmendable file ends the boot.
#include <string>
#include <vector>

#include "qorv/boot.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/hamming.h"
#include "qorv/log.h"
#include "qorv/manifest_verify.h"
#include "qorv/security_context.h"
#include "qorv/stream.h"
#include "qorv/system.h"

namespace qorv {
namespace {

// Keeps the component's repair file up to date with the file that has just loaded correctly.
void refresh_repair_file(const std::string& file, const manifest::component& component)
{
    const std::string vecc = file + hamming::repair_suffix;
    if (file_exists(vecc) && !hamming::file_is_stale(vecc, component.ehash))
        return;
    QORV_LOG(log_raw, "\n");
    QORV_LOG(log_warning, "Generating ECC data for '%s', takes a while", file.c_str());
    hamming::generate_for_file(file, static_cast<unsigned>(component.csize), component.ehash);
}

// Loads one component, mending and retrying while repairs succeed. False ends the boot.
bool load_component(storage& keystore, const std::string& base, const manifest& m,
                    const manifest::component& component, void** entry,
                    const bitstream_ready_fn& bitstreamReady)
{
    const std::string file = base + component.name;
    for (unsigned attempt = 1;; ++attempt) {
        try {
            stream::filereader reader(file.c_str());
            if (reader.size() < 0) {
                QORV_LOG(log_warning, "'%s' does not exist", file.c_str());
                return false;
            }
            if (!load_stream(keystore, &reader, &m, &component, entry, bitstreamReady))
                QORV_THROW("Loading '%s' failed", file.c_str());
            refresh_repair_file(file, component);
            return true;
        } catch (error& e) {
            QORV_LOG(log_raw, "\n");
            QORV_LOG(log_warning, "Boot failed: %s", e.what());
            std::string message;
            if (!handle_file_corruption(e, file.c_str(), component.name.c_str(), m, message)) {
                QORV_LOG(log_warning, "%s", message.c_str());
                return false;
            }
            if (attempt == load_attempts) {
                QORV_LOG(log_error, "Loading '%s' failed", file.c_str());
                return false;
            }
        }
    }
}

}  // namespace

bool load_manifest(storage& keystore, const char* path, void** entry,
                   const bitstream_ready_fn& bitstreamReady, const progress_fn& progress)
{
    QORV_LOG(log_detail, "Load manifest '%s'", path);
    const std::string base = manifest::base_directory(path);
    manifest m;
    security_context context;
    std::string message;
    if (!load_and_verify_manifest(keystore, path, m, context, message, nullptr)) {
        QORV_LOG(log_warning, "Cannot verify manifest");
        if (security_mode() == security_mode_enforced || m.components().empty())
            return false;
        QORV_LOG(log_warning, "Booting anyway");
    }

    unsigned loaded = 0;
    const auto load_kind = [&](manifest::c_type kind, void** kind_entry,
                               const bitstream_ready_fn& ready) {
        const std::vector<manifest::component>& components = m.components();
        for (const manifest::component& component : components) {
            if (component.type != kind)
                continue;
            if (!load_component(keystore, base, m, component, kind_entry, ready))
                return false;
            ++loaded;
            if (progress)
                progress(loaded);
        }
        return true;
    };
    return load_kind(manifest::type_bin, entry, nullptr) &&
           load_kind(manifest::type_bit, nullptr, bitstreamReady);
}

}  // namespace qorv
