// A file of the Cal file calls held open for one scope: the boot application's small records are
// opened, read or written and closed in one place, and no early return may leave a handle behind.
// close() is explicit where a failed close has to be reported.
#pragma once

#include <utility>

#include "cal/cal_file.h"

namespace pboot {

class OpenFile {
public:
    // The open is reported to the file-open debug hook.
    OpenFile(const char* path, const char* mode)
        : m_file(CalFopen(path, mode))
    {}
    ~OpenFile()
    {
        if (m_file != nullptr)
            CalFclose(m_file);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    explicit operator bool() const { return m_file != nullptr; }
    FCB* get() const { return m_file; }

    // 0, or -1 with errno set; the handle is gone either way.
    int close() { return CalFclose(std::exchange(m_file, nullptr)); }

private:
    FCB* m_file;
};

// A path names an existing regular file. A directory of that name counts as absent and leaves
// errno at "no such entry"; any other failure leaves the file system's errno.
bool regularFileExists(const char* path);

}  // namespace pboot
