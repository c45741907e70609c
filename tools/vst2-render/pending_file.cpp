/*
 * Keeps output in a locked temporary file beside its destination until commit() renames it into
 * place or sendTo() copies it out, and clears away such files that earlier runs left. The
 * constructor creates the file with mkostemp under a name built from the destination and the
 * process ID, takes an exclusive flock on it and gives it the destination's mode. The destructor
 * unlinks it unless it was committed. removeLeftovers recognises these files by parsing that same
 * name and by trying that same lock, so temporaryPrefix and parseTemporary must stay in step.
 */
#include "tools/vst2-render/pending_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "tools/vst2-render/failure.h"
#include "tools/vst2-render/signals.h"

namespace vst2render {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFileMode = 0666;
constexpr const char* kTemporaryMark = ".vst2-render.";
constexpr size_t kRandomPart = 6;  // mkstemp's XXXXXX

// ".NAME.vst2-render." for a destination named NAME.
std::string temporaryPrefix(const fs::path& destination) {
    return "." + destination.filename().string() + kTemporaryMark;
}

// A temporary file of ours: the name of the file it stands for, and its writer.
struct Temporary {
    std::string destination;
    pid_t writer = 0;
};

// ".NAME.vst2-render.PID.XXXXXX", or nothing for any other name.
std::optional<Temporary> parseTemporary(const std::string& name) {
    const std::string mark = kTemporaryMark;
    const size_t at = name.rfind(mark);
    // The name must start with a dot and keep at least one character between that dot and the
    // mark; rfind takes the last mark, so a destination whose own name contains the mark still
    // parses.
    if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at < 2) {
        return std::nullopt;
    }
    const std::string rest = name.substr(at + mark.size());
    const size_t dot = rest.find('.');
    // The PID part must be non-empty and be followed by exactly six characters: for
    // ".out.wav.vst2-render.1234.Ab3xYz", rest is "1234.Ab3xYz", dot is 4 and 11 - 4 - 1 = 6.
    if (dot == 0 || dot == std::string::npos || rest.size() - dot - 1 != kRandomPart) {
        return std::nullopt;
    }
    pid_t pid = 0;
    for (size_t i = 0; i < dot; ++i) {
        // Digits only; stopping once the value passes 100000000 keeps pid * 10 + digit inside
        // pid_t's range.
        if (rest[i] < '0' || rest[i] > '9' || pid > 100000000) return std::nullopt;
        pid = pid * 10 + (rest[i] - '0');
    }
    // Drops the leading dot and the mark, so the example gives destination "out.wav" and writer
    // 1234.
    return Temporary{name.substr(1, at - 1), pid};
}

// Signal 0 only tests for existence; EPERM means the process exists but belongs to another user,
// so it counts as running.
bool isRunning(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// True when no process holds the lock every writer takes on its file.
bool unlocked(const fs::path& path) {
    // With O_NOFOLLOW a symbolic link fails to open and so counts as locked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // flock locks belong to open file descriptions, so this fails while a writer holds its lock,
    // even one in this same process; closing drops the probe's own lock.
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

std::string cannotWrite(const std::string& path, int error) {
    return "cannot write '" + path + "': " + std::strerror(error);
}

// The mode a plain open(O_CREAT) would give: the existing file's, else 0666 less umask.
mode_t modeFor(const std::string& destination) {
    struct stat existing {};
    if (stat(destination.c_str(), &existing) == 0) {
        return existing.st_mode & 07777;
    }
    // umask can only be read by setting it, so it is set to 0 and put straight back.
    const mode_t mask = umask(0);
    umask(mask);
    return kNewFileMode & ~mask;
}

}  // namespace

PendingFile::PendingFile(std::string destination) : target(std::move(destination)) {
    const fs::path path(target);
    std::error_code unknown;
    // A path ending in a slash has no filename; the error_code form keeps is_directory from
    // throwing on a missing path.
    if (!path.has_filename() || fs::is_directory(path, unknown)) {
        throw Failure(cannotWrite(target, EISDIR));
    }
    // Made in the destination's own folder so that the rename in commit stays on one filesystem.
    std::string pattern =
        (path.parent_path() / (temporaryPrefix(path) + std::to_string(getpid()) + ".XXXXXX"))
            .string();
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        throw Failure(cannotWrite(target, errno));
    }
    flock(fd, LOCK_EX | LOCK_NB);  // held while this process lives: see removeLeftovers
    temporary = pattern;
    // mkostemp creates the file with mode 0600; without this the renamed output would keep that
    // mode.
    if (fchmod(fd, modeFor(target)) != 0) {
        const int error = errno;
        // A throwing constructor gets no destructor call, so the file is closed and removed here.
        closeDescriptor();
        unlink(temporary.c_str());
        throw Failure(cannotWrite(target, error));
    }
    watchTemporary(temporary.c_str());
}

PendingFile::~PendingFile() {
    closeDescriptor();
    // sendTo never sets committed, so a file sent to a stream is removed here too.
    if (!committed) {
        unlink(temporary.c_str());
    }
    forgetTemporary(temporary.c_str());
}

void PendingFile::writeAll(const std::vector<uint8_t>& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        // An interrupted write is retried; a zero return is reported as EIO so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw Failure(cannotWrite(target, n < 0 ? errno : EIO));
        }
        written += static_cast<size_t>(n);
    }
}

void PendingFile::commit() {
    if (fd >= 0) {
        // fd is cleared before close, so a failed close is not repeated by the destructor, which
        // then unlinks the uncommitted file.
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
    // Writing left the offset at the end, so reading starts again from the first byte.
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

std::vector<std::string> removeLeftovers(const std::vector<std::string>& destinations,
                                         std::optional<pid_t> writer) {
    // Each folder is read once, however many outputs a batch writes there.
    std::map<fs::path, std::set<std::string>> namesIn;
    for (const std::string& destination : destinations) {
        const fs::path target(destination);
        // A destination with no folder part is looked for in the current directory.
        namesIn[target.has_parent_path() ? target.parent_path() : fs::path(".")].insert(
            target.filename().string());
    }
    std::vector<std::string> removed;
    for (const auto& [folder, names] : namesIn) {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            const auto found = parseTemporary(it->path().filename().string());
            if (!found || names.count(found->destination) == 0 ||
                (writer ? found->writer != *writer : isRunning(found->writer))) {
                continue;
            }
            std::error_code kind;
            // Even when the PID test passes, a file whose lock some process still holds is kept.
            if (!it->is_regular_file(kind) || !unlocked(it->path())) continue;
            if (fs::remove(it->path(), kind)) removed.push_back(it->path().string());
        }
    }
    return removed;
}

std::string throughLinks(const std::string& path) {
    constexpr int kMaxLinks = 40;  // as the kernel allows, so a loop ends
    fs::path current = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        std::error_code error;
        // A missing path is not a link, so the walk stops there and returns it as reached.
        if (!fs::is_symlink(fs::symlink_status(current, error))) break;
        const fs::path link = fs::read_symlink(current, error);
        if (error) break;
        // A relative target is read from the link's folder: "out/a.wav" pointing to "b.wav"
        // continues with "out/b.wav".
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    return current.string();
}

}  // namespace vst2render
