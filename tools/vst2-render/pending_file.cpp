#include "tools/vst2-render/pending_file.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tools/vst2-render/failure.h"
#include "tools/vst2-render/signals.h"

namespace vst2render {

namespace {

constexpr mode_t kNewFileMode = 0666;

std::string cannotWrite(const std::string& path, int error) {
    return "cannot write '" + path + "': " + std::strerror(error);
}

// The mode a plain open(O_CREAT) would give: the existing file's, else 0666 less umask.
mode_t modeFor(const std::string& destination) {
    struct stat existing {};
    if (stat(destination.c_str(), &existing) == 0) {
        return existing.st_mode & 07777;
    }
    const mode_t mask = umask(0);
    umask(mask);
    return kNewFileMode & ~mask;
}

}  // namespace

PendingFile::PendingFile(std::string destination) : target(std::move(destination)) {
    struct stat existing {};
    if (stat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        throw Failure(cannotWrite(target, EISDIR));
    }
    const size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        throw Failure(cannotWrite(target, EISDIR));
    }
    std::string pattern =
        (slash == std::string::npos ? std::string() : directory) + "." + base + ".XXXXXX";
    fd = mkstemp(pattern.data());
    if (fd < 0) {
        throw Failure(cannotWrite(target, errno));
    }
    temporary = pattern;
    if (fchmod(fd, modeFor(target)) != 0) {
        const int error = errno;
        closeDescriptor();
        unlink(temporary.c_str());
        throw Failure(cannotWrite(target, error));
    }
    watchTemporary(temporary.c_str());
}

PendingFile::~PendingFile() {
    closeDescriptor();
    if (!committed) {
        unlink(temporary.c_str());
    }
    forgetTemporary(temporary.c_str());
}

void PendingFile::writeAll(const std::vector<uint8_t>& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw Failure(cannotWrite(target, n < 0 ? errno : EIO));
        }
        written += static_cast<size_t>(n);
    }
}

void PendingFile::commit() {
    if (fd >= 0) {
        const int closing = std::exchange(fd, -1);
        if (close(closing) != 0) {
            throw Failure(cannotWrite(target, errno));
        }
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        throw Failure(cannotWrite(target, errno));
    }
    committed = true;
}

void PendingFile::sendTo(std::ostream& stream) {
    constexpr size_t kChunk = 1 << 16;
    std::vector<char> buffer(kChunk);
    if (lseek(fd, 0, SEEK_SET) != 0) throw Failure(cannotWrite(target, errno));
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure(cannotWrite(target, errno));
        if (n == 0) break;
        stream.write(buffer.data(), n);
    }
    stream.flush();
    if (!stream) throw Failure("cannot write to standard output");
}

void PendingFile::closeDescriptor() {
    if (fd >= 0) {
        close(std::exchange(fd, -1));
    }
}

std::string throughLinks(const std::string& path) {
    constexpr int kMaxLinks = 40;  // as the kernel allows, so a loop ends
    std::string current = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat status {};
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        std::string target(static_cast<size_t>(status.st_size > 0 ? status.st_size : PATH_MAX),
                           '\0');
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length < 0) return current;
        target.resize(static_cast<size_t>(length));
        const size_t slash = current.rfind('/');
        if (target.front() != '/' && slash != std::string::npos) {
            target = current.substr(0, slash + 1) + target;
        }
        current = target;
    }
    return current;
}

}  // namespace vst2render
