// The decision whether a component file that failed to load can be mended from its repair file,
// and the repair itself. Only a file of the size the manifest gives is ever repaired.
#include <string>

#include "cal/cal_file.h"
#include "qorv/boot.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/hamming.h"
#include "qorv/log.h"
#include "qorv/text.h"

namespace qorv {

bool handle_file_corruption([[maybe_unused]] error& error, const char* path, const char* name,
                            const manifest& m, std::string& message)
{
    if (!message.empty())
        message += "\n";
    QORV_LOG(log_warning, "'%s' appears to be corrupted", path);

    const manifest::component* component = m.find_component(name);
    if (component == nullptr) {
        message += fmt("No component '%s' in the manifest", name);
        return false;
    }
    FsStat stat{};
    const int stat_result = CalStat(path, &stat);
    if (stat_result != 0) {
        message += fmt("Cannot stat, filesystem failure (%d)", stat_result);
        return false;
    }
    if (static_cast<std::int64_t>(stat.size) != component->csize) {
        message += fmt("Wrong filesize %u, should be %u", static_cast<unsigned>(stat.size),
                       static_cast<unsigned>(component->csize));
        return false;
    }
    if (!file_exists(std::string(path) + hamming::repair_suffix)) {
        QORV_LOG(log_info, "ECC file is not present, cannot fix");
        return false;
    }
    QORV_LOG(log_info, "Attempt to fix by ECC");
    if (hamming::try_to_fix(path, name, m, message)) {
        QORV_LOG(log_detail, "Fixed successfully");
        return true;
    }
    QORV_LOG(log_info, "Fixing failed");
    return false;
}

}  // namespace qorv
