#include "tools/vst2-render/render.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

#include "tools/vst2-render/audio_file.h"
#include "tools/vst2-render/failure.h"
#include "tools/vst2-render/file_render.h"
#include "tools/vst2-render/progress.h"
#include "tools/vst2-render/session.h"

namespace vst2render {

namespace {

// ---------------------------------------------------------------- inputs stay

// A file as the system knows it, whatever the path that leads to it: the same
// for a symbolic link, a hard link and "./x" beside "x".
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
};

std::optional<FileIdentity> identityOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<FileIdentity> identityOf(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

struct NamedFile {
    std::string name;  // as the user wrote it, quoted, or "standard input"
    FileIdentity identity;
};

// Refuses, before anything is read or written, any render whose output (the
// sound file or the state file) is one of its inputs.
void protectInputs(const RenderOptions& options, const std::vector<FileJob>& jobs,
                   const Streams& streams) {
    std::vector<NamedFile> inputs;
    const auto addInput = [&inputs](const std::string& name, std::optional<FileIdentity> id) {
        if (id) inputs.push_back({name, *id});
    };
    for (const FileJob& job : jobs) {
        if (job.input != "-") {
            addInput("the input '" + job.input + "'", identityOf(job.input));
        } else if (&streams.in == &std::cin) {
            addInput("standard input", identityOf(STDIN_FILENO));
        }
    }
    if (options.stateIn)
        addInput("the state file '" + *options.stateIn + "'", identityOf(*options.stateIn));
    if (options.sidechain)
        addInput("the side-chain '" + *options.sidechain + "'", identityOf(*options.sidechain));
    if (options.midi) addInput("the MIDI file '" + *options.midi + "'", identityOf(*options.midi));

    std::vector<NamedFile> outputs;
    for (const FileJob& job : jobs) {
        if (job.output != "-") {
            if (const auto id = identityOf(job.output))
                outputs.push_back({"'" + job.output + "'", *id});
        } else if (&streams.out == &std::cout) {
            if (const auto id = identityOf(STDOUT_FILENO))
                outputs.push_back({"standard output", *id});
        }
    }
    if (options.stateOut) {
        if (const auto id = identityOf(*options.stateOut)) {
            outputs.push_back({"the state file '" + *options.stateOut + "'", *id});
        }
    }
    for (const NamedFile& output : outputs) {
        for (const NamedFile& input : inputs) {
            if (output.identity == input.identity) {
                throw Failure("refusing to write " + output.name + ": it is " + input.name +
                              " (the same file); nothing was rendered");
            }
        }
    }
}

// ---------------------------------------------------------------- batch

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const RenderOptions& options) {
    std::string folder = options.outputDirectory;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::vector<FileJob> batchJobs(const RenderOptions& options) {
    std::vector<FileJob> jobs;
    std::set<std::string> names;
    const std::string folder = folderOf(options);
    for (const std::string& input : options.inputs) {
        if (input == "-") throw UsageError("standard input cannot be part of a batch");
        std::string name = baseName(input);
        if (!options.type.empty()) {
            const std::string extension = extensionOf(name);
            if (!extension.empty()) name.resize(name.size() - extension.size() - 1);
            name += "." + options.type;
        }
        if (!names.insert(name).second) {
            throw UsageError("two inputs would both be written to '" + name + "' in '" +
                             options.outputDirectory + "'");
        }
        jobs.push_back({input, folder + "/" + name});
    }
    return jobs;
}

// The output folder, made with its parents when missing.
void makeFolder(const std::string& folder) {
    const auto fail = [&folder](int error) {
        throw Failure("cannot write into '" + folder + "': " + std::strerror(error));
    };
    struct stat status {};
    if (stat(folder.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) fail(ENOTDIR);
        return;
    }
    if (errno != ENOENT) fail(errno);
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) fail(errno);
        if (slash == std::string::npos) break;
    }
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) fail(ENOTDIR);
}

// Frames each input declares, for the batch's time left and its order;
// unreadable files count 0 here and fail in their turn.
std::vector<sf_count_t> declaredFrames(const std::vector<FileJob>& jobs) {
    std::vector<sf_count_t> frames;
    for (const FileJob& job : jobs) {
        SF_INFO info{};
        frames.push_back(0);
        if (SNDFILE* file = sf_open(job.input.c_str(), SFM_READ, &info)) {
            frames.back() = std::max<sf_count_t>(info.frames, 0);
            sf_close(file);
        }
    }
    return frames;
}

// The longest files first: a long file that starts last would run on alone
// while the other workers have nothing left to do.
std::vector<size_t> longestFirst(const std::vector<sf_count_t>& frames) {
    std::vector<size_t> order(frames.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&frames](size_t a, size_t b) { return frames[a] > frames[b]; });
    return order;
}

void renderBatch(const Session& session, const std::vector<FileJob>& jobs, Streams& streams) {
    makeFolder(folderOf(session.options));
    const std::vector<sf_count_t> frames = declaredFrames(jobs);
    const std::vector<size_t> order = longestFirst(frames);
    BatchProgress progress(streams.err, streams.errIsTerminal && !session.options.quiet,
                           jobs.size(),
                           std::accumulate(frames.begin(), frames.end(), sf_count_t{0}));
    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    const auto worker = [&]() {
        for (size_t n = next++; n < jobs.size(); n = next++) {
            const size_t i = order[n];
            std::ostringstream messages;
            Streams own{streams.in, streams.out, messages, false};
            try {
                renderFile(session, jobs[i], own, false, &progress);
            } catch (const std::exception& error) {
                messages << "vst2-render: '" << jobs[i].input << "': " << errorText(error) << '\n';
                ++failed;
            }
            progress.fileDone(messages.str());
        }
    };
    const auto workers = static_cast<size_t>(std::max(1, session.options.jobs));
    std::vector<std::thread> threads;
    for (size_t w = 1; w < std::min(workers, jobs.size()); ++w) threads.emplace_back(worker);
    worker();
    for (std::thread& thread : threads) thread.join();
    progress.finish();
    if (failed > 0) {
        throw Failure(std::to_string(failed.load()) + " of " + std::to_string(jobs.size()) +
                      " files failed");
    }
}

}  // namespace

void render(const RenderOptions& options, Streams& streams) {
    const bool batch = !options.outputDirectory.empty();
    const std::vector<FileJob> jobs =
        batch ? batchJobs(options) : std::vector<FileJob>{{options.inputs.front(), options.output}};
    protectInputs(options, jobs, streams);
    if (options.normalizeDbfs && *options.normalizeDbfs > 0.0) {
        streams.err << "vst2-render: warning: --normalize=" << *options.normalizeDbfs
                    << " puts the peak above full scale: integer formats clip, and so do most "
                       "players\n";
    }
    Session session{options, {}, {}, {}, {}};
    prepareSession(session, streams.err);
    if (batch) {
        renderBatch(session, jobs, streams);
        return;
    }
    renderFile(session, jobs.front(), streams, streams.errIsTerminal);
}

}  // namespace vst2render
