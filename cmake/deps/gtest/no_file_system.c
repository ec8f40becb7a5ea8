/* The test runner on the card has no file system: the test library's output-folder creation
 * links against this and fails cleanly. Weak, so that a runtime that has the call wins. */
#include <errno.h>
#include <sys/stat.h>

__attribute__((weak)) int mkdir(const char* path, mode_t mode)
{
    (void)path;
    (void)mode;
    errno = ENOSYS;
    return -1;
}
