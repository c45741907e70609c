// A file written under a temporary name beside its destination and renamed into
// place by commit(), so a failed run never leaves a partial or damaged file there.
// The temporary name is also removed when the run is stopped by a signal; one
// that a killed run left behind is recognised by its name, which carries the
// tool's name and the process's ID (".out.wav.vst2-render.1234.Ab3xYz"), and
// by the lock its writer holds on it while it lives.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vst2render {

class PendingFile {
public:
    // Creates the temporary file; throws Failure naming `destination` when it
    // cannot be written (missing directory, no permission, a directory in the way).
    explicit PendingFile(std::string destination);
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~PendingFile();

    // The open temporary file; it stays owned by this object.
    int descriptor() const { return fd; }
    void writeAll(const std::vector<uint8_t>& bytes);
    // Closes the descriptor if still held and renames the file into place.
    void commit();
    // Instead of commit(): copies what was written to `stream` (standard output)
    // and removes the file.
    void sendTo(std::ostream& stream);

    const std::string& destination() const { return target; }
    const std::string& temporaryPath() const { return temporary; }

private:
    void closeDescriptor();

    std::string target;
    std::string temporary;
    int fd = -1;
    bool committed = false;
};

// [main-thread] Removes the temporary files of each destination that a run
// which ended without cleaning up left beside it: those of process `writer`
// only when given (a child that crashed), else of any process no longer
// running, and only while no process holds their lock. Returns the paths removed.
std::vector<std::string> removeLeftovers(const std::vector<std::string>& destinations,
                                         std::optional<pid_t> writer = std::nullopt);

// The file a path names once symbolic links are followed, whether it exists
// or not, so that writing to a link writes through it and leaves the link.
std::string throughLinks(const std::string& path);

}  // namespace vst2render
