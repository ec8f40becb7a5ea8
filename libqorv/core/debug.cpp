#include "qorv/debug.h"

#include <map>
#include <string>

#include "cal/cal_file.h"
#include "qorv/error.h"
#include "qorv/osa.h"

namespace qorv {
namespace {

constexpr const char* kSwitchDirectory = "/flash0/keystore/";

// Never destroyed: a task may still ask a switch while the static objects are torn down.
struct switch_cache {
    osa_mutex mutex = nullptr;
    std::map<std::string, bool> answers;
};

switch_cache& cache()
{
    static auto* instance = new switch_cache;
    return *instance;
}

bool marker_present(const char* name)
{
    const std::string path = std::string(kSwitchDirectory) + name;
    FsStat status{};
    return CalStat(path.c_str(), &status) == 0 && (status.mode & kFsModeDirectory) == 0;
}

}  // namespace

bool debug(const char* name)
{
    if (name == nullptr)
        QORV_THROW("Invalid debug-argument (null)");
    switch_cache& switches = cache();
    if (switches.mutex == nullptr)
        osa_mutex_create(&switches.mutex);
    {
        critical_section lock(&switches.mutex);
        auto known = switches.answers.find(name);
        if (known != switches.answers.end())
            return known->second;
    }
    // The file system is asked without the lock: two tasks may both stat a new name, and the
    // later store wins with the same answer.
    const bool on = marker_present(name);
    critical_section lock(&switches.mutex);
    switches.answers[name] = on;
    return on;
}

}  // namespace qorv
