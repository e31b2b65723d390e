/*
 * Backs each shared memory object with an ordinary file in a run folder and maps that file on
 * request. Create, remove and map all resolve the name through xshmPath and test for its empty
 * path before touching the disk. Creating leaves no mapping behind, so a caller maps the object in
 * a second step.
 */
#include "xpl/Xshm.h"

#include "xpl/Xroot.h"

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/file_mapping.hpp>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace bip = boost::interprocess;

namespace {

[[noreturn]] void throwErrno(int err, const char* what)
{
    throw bip::interprocess_exception(bip::error_info(err), what);
}

} // namespace

std::filesystem::path xshmPath(std::string_view name)
{
    // The explicit length 2 keeps the zero byte in the searched set.
    if (name.empty() || name == "." || name == ".."
        || name.find_first_of(std::string_view("/\0", 2)) != name.npos)
        return {};
    const std::filesystem::path dir = xplRunSubDir("shm");
    if (dir.empty())
        return {};
    return dir / std::string(name);
}

bool xshmRemove(std::string_view name)
{
    const std::filesystem::path path = xshmPath(name);
    return !path.empty() && unlink(path.c_str()) == 0;
}

void xshmCreateNew(std::string_view name, std::size_t size)
{
    const std::filesystem::path path = xshmPath(name);
    if (path.empty())
        throw bip::interprocess_exception(bip::error_info(bip::path_error), "bad shared memory name");
    // O_EXCL turns an existing object into an error instead of reusing its size and bytes.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throwErrno(errno, "cannot create shared memory");
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // Saved because close and unlink may change errno.
        const int err = errno;
        close(fd);
        unlink(path.c_str());
        throwErrno(err, "cannot size shared memory");
    }
    close(fd);
}

bip::mapped_region xshmMap(std::string_view name, bip::mode_t mode)
{
    const std::filesystem::path path = xshmPath(name);
    if (path.empty())
        throw bip::interprocess_exception(bip::error_info(bip::path_error), "bad shared memory name");
    bip::file_mapping file(path.c_str(), mode);
    // The mapping outlives file, which closes its descriptor on return.
    return bip::mapped_region(file, mode);
}
