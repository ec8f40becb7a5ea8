// The part of a source path that log lines and error texts show: after the last '/' or '\'.
#pragma once

namespace qorv::lib {

// A null path stays null.
inline const char* base_name(const char* path)
{
    if (path == nullptr)
        return nullptr;
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

}  // namespace qorv::lib
