#include "app/safe_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

std::string SystemReason(int err)
{
    return std::generic_category().message(err);
}

std::string Failure(const char* what, const std::string& path, int err)
{
    return std::string("cannot ") + what + " " + path + ": " + SystemReason(err);
}

// The file that a write to path should replace: the target of a symbolic link, else path itself.
std::string ResolveTarget(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
        return path; // dangling link: replace the link itself
    return resolved;
}

std::string DirectoryOf(const std::string& target)
{
    std::string::size_type slash = target.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
}

// Opens a new file "<prefix>XXXXXX" exclusively. Mode 0666 lets the kernel apply the umask,
// which mkstemp's fixed 0600 would not.
int CreateExclusive(const std::string& prefix, std::string& tempPath)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, sizeof(kChars) - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = prefix;
        for (int i = 0; i < 6; ++i)
            tempPath += kChars[pick(random)];
        int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// "<target>.XXXXXX" beside the target; a shorter name in the same directory when the target's
// name is too long to take the suffix.
int CreateTemporary(const std::string& target, std::string& tempPath)
{
    int fd = CreateExclusive(target + ".", tempPath);
    if (fd < 0 && errno == ENAMETOOLONG)
        fd = CreateExclusive(DirectoryOf(target) + "/.molvar-", tempPath);
    return fd;
}

bool WriteAll(int fd, std::span<const std::string_view> pieces)
{
    for (std::string_view data : pieces) {
        const char* p = data.data();
        size_t left = data.size();
        while (left > 0) {
            ssize_t n = write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    return true;
}

size_t TotalSize(std::span<const std::string_view> pieces)
{
    size_t total = 0;
    for (std::string_view data : pieces)
        total += data.size();
    return total;
}

// Makes the rename itself durable; a failure here loses nothing already written, so it is ignored.
void SyncDirectoryOf(const std::string& target)
{
    int fd = open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Writes into the file itself: for targets that cannot be replaced by a rename (a pipe, a terminal,
// a file with several hard links) or whose directory takes no temporary file. A regular file is
// truncated only after the new bytes are in, so a failed write leaves as little damage as it can.
bool WriteInPlace(const std::string& path, const std::string& target,
                  std::span<const std::string_view> data, std::string& error)
{
    int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = Failure("write", path, errno);
        return false;
    }
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bool ok = WriteAll(fd, data);
    if (ok && regular)
        ok = ftruncate(fd, static_cast<off_t>(TotalSize(data))) == 0 && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        error = Failure("write", path, err);
    return ok;
}

} // namespace

bool WriteFileAtomically(const std::string& path, std::string_view data, std::string& error)
{
    return WriteFileAtomically(path, std::span<const std::string_view>(&data, 1), error);
}

bool WriteFileAtomically(const std::string& path, std::span<const std::string_view> data, std::string& error)
{
    error.clear();
    if (path.empty()) {
        error = "cannot write a file without a name";
        return false;
    }
    const std::string target = ResolveTarget(path);
    // The rename would replace a file that a plain write may not change; refuse as that write would.
    if (faccessat(AT_FDCWD, target.c_str(), F_OK, AT_EACCESS) == 0 &&
        faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        error = Failure("write", path, errno);
        return false;
    }

    struct stat old;
    const bool exists = stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        error = Failure("replace", path, EISDIR);
        return false;
    }
    // A pipe, a terminal or /dev/stdout is written to, never replaced by a regular file; every hard
    // link of a file must see the new content, which a rename would give to one name only.
    if (exists && (!S_ISREG(old.st_mode) || old.st_nlink > 1))
        return WriteInPlace(path, S_ISREG(old.st_mode) ? target : path, data, error);

    std::string tempPath;
    int fd = CreateTemporary(target, tempPath);
    if (fd < 0) {
        // A directory that takes no new file (no write permission, a bind-mounted single file) can
        // still hold a writable file: write that one in place.
        if (exists && (errno == EACCES || errno == EPERM || errno == EROFS || errno == EBUSY))
            return WriteInPlace(path, target, data, error);
        error = Failure("create", path, errno);
        return false;
    }

    auto fail = [&](const char* what, int err) {
        if (fd >= 0)
            close(fd);
        unlink(tempPath.c_str());
        error = Failure(what, path, err);
        return false;
    };

    // Replacing a file keeps its owner (best effort: only root may give a file away) and its mode.
    if (exists) {
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not ours to give away; the new file stays with the writer.
        }
        if (fchmod(fd, old.st_mode & 07777) != 0)
            return fail("write", errno);
    }

    if (!WriteAll(fd, data))
        return fail("write", errno);
    if (fsync(fd) != 0)
        return fail("write", errno);
    int closed = close(fd);
    fd = -1;
    if (closed != 0)
        return fail("write", errno);
    if (rename(tempPath.c_str(), target.c_str()) != 0)
        return fail("replace", errno);
    SyncDirectoryOf(target);
    return true;
}
