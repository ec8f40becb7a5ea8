#include "open_file.h"

#include <cerrno>

#include "cal/error_numbers.h"
#include "fs/fs_core.h"

namespace pboot {

bool regularFileExists(const char* path)
{
    if (access_TFS(path) != 0)
        return false;
    FsStat status{};
    if (stat_TFS(path, &status) != 0)
        return false;
    if ((status.mode & kFsModeDirectory) != 0) {
        errno = cal::err::kNoEntry;
        return false;
    }
    return true;
}

}  // namespace pboot
