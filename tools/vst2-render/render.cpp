/*
 * Checks and runs a render: it builds the jobs, refuses any output that is also an input, settles
 * outputs that already exist, prepares the shared Session, and then renders one file in this
 * process or a batch in child processes. These steps run in that order, so a refused render never
 * loads the plug-in or reads the state file. In a batch, each child runs renderInChild and writes
 * "b FRAMES" lines and one final "m MESSAGES" line to its descriptor. On the main thread,
 * BatchListener joins those lines back together per job, moves the BatchProgress forward and
 * counts failures. Children start with the longest input first, and the parent maps the plug-in
 * library once before any child starts.
 */
#include "tools/vst2-render/render.h"

#include <dlfcn.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "tools/vst2-render/audio_file.h"
#include "tools/vst2-render/child_process.h"
#include "tools/vst2-render/cli.h"
#include "tools/vst2-render/failure.h"
#include "tools/vst2-render/file_render.h"
#include "tools/vst2-render/progress.h"
#include "tools/vst2-render/session.h"
#include "tools/vst2-render/signals.h"

namespace vst2render {

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- inputs stay

// A file as the system knows it, whatever the path that leads to it: the same
// for a symbolic link, a hard link and "./x" beside "x".
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    // Both fields must match, because the same inode number can appear on two different file
    // systems.
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
};

// stat follows symbolic links, so a link and its target give the same identity. A path that does
// not exist yet, such as an output not written so far, gives none and so never matches.
std::optional<FileIdentity> identityOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

// Only regular files get an identity, so a terminal or a pipe is never compared. With "< x.wav >
// x.wav", both descriptors name the regular file x.wav and the render is refused.
std::optional<FileIdentity> identityOf(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

// The name already holds the wording of the refusal message.
struct NamedFile {
    std::string name;  // as the user wrote it, quoted, or "standard input"
    FileIdentity identity;
};

// Refuses, before anything is read or written, any render whose output (the
// sound file or the state file) is one of its inputs.
void protectInputs(const RenderOptions& options, const std::vector<FileJob>& jobs,
                   const Streams& streams) {
    std::vector<NamedFile> inputs;
    // Inputs that cannot be stat'ed are left out, so they can never match an output.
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
    // Every output is compared with every input, and the first match throws before any file is
    // opened for writing.
    for (const NamedFile& output : outputs) {
        for (const NamedFile& input : inputs) {
            if (output.identity == input.identity) {
                throw Failure("refusing to write " + output.name + ": it is " + input.name +
                              " (the same file); nothing was rendered");
            }
        }
    }
}

// ---------------------------------------------------------------- existing outputs

bool readOnly(const fs::path& path) {
    // The error_code overload makes a missing file return false instead of throwing. A regular
    // file counts as read-only only when all three write bits are clear: mode 0444 does, 0644 does
    // not.
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::is_regular_file(status) &&
           (status.permissions() & (fs::perms::owner_write | fs::perms::group_write |
                                    fs::perms::others_write)) == fs::perms::none;
}

// Outputs are files like cp's: an existing one is replaced, a read-only one
// only with --force (and a note), none with --no-clobber (its file is skipped).
// Also removes what a killed run left beside each output.
std::vector<FileJob> settleExistingOutputs(const RenderOptions& options,
                                           const std::vector<FileJob>& jobs, std::ostream& err) {
    std::vector<std::string> outputs, written;
    for (const FileJob& job : jobs) {
        if (job.output != "-") outputs.push_back(job.output);
    }
    if (options.stateOut) outputs.push_back(*options.stateOut);
    // Leftovers are looked for at the paths throughLinks gives for each output, the state file
    // included, and every path removeLeftovers returns is reported.
    for (const std::string& output : outputs) written.push_back(throughLinks(output));
    for (const std::string& left : removeLeftovers(written)) {
        err << "vst2-render: note: removed '" << left << "', left by a run that was killed\n";
    }
    // Every output is checked before any job is dropped, so one read-only file without --force
    // refuses the whole render.
    for (const std::string& output : outputs) {
        if (!options.noClobber && readOnly(output)) {
            if (!options.force) {
                throw Failure("'" + output +
                              "' exists and is read-only; --force replaces it, --no-clobber "
                              "keeps it; nothing was rendered");
            }
            err << "vst2-render: note: replacing the read-only '" << output << "' (--force)\n";
        }
    }
    // With --no-clobber, a job whose output already exists is dropped. An output of "-" is never
    // dropped, and an existence check that fails keeps the job.
    std::vector<FileJob> kept;
    for (const FileJob& job : jobs) {
        std::error_code error;
        if (options.noClobber && job.output != "-" && fs::exists(job.output, error)) {
            err << "vst2-render: '" << job.output << "' exists; skipped (--no-clobber)\n";
            continue;
        }
        kept.push_back(job);
    }
    return kept;
}

// ---------------------------------------------------------------- batch

std::vector<FileJob> batchJobs(const RenderOptions& options) {
    std::vector<FileJob> jobs;
    // Tracks output names to catch collisions: "a/x.wav" and "b/x.wav" both map to x.wav, and with
    // a type of flac, "x.wav" and "x.aiff" both become x.flac.
    std::set<std::string> names;
    const fs::path folder(options.outputDirectory);
    for (const std::string& input : options.inputs) {
        if (input == "-") throw UsageError("standard input cannot be part of a batch");
        fs::path name = fs::path(input).filename();
        // replace_extension adds the dot itself, so a type of "flac" turns "x.wav" into "x.flac".
        if (!options.type.empty()) name.replace_extension(options.type);
        if (!names.insert(name.string()).second) {
            throw UsageError("two inputs would both be written to '" + name.string() + "' in '" +
                             options.outputDirectory + "'");
        }
        jobs.push_back({input, (folder / name).string()});
    }
    return jobs;
}

// The output folder, made with its parents when missing.
void makeFolder(const std::string& folder) {
    std::error_code error;
    // create_directories returns false for a folder that already exists, and is_directory then
    // accepts it.
    if (fs::create_directories(folder, error) || fs::is_directory(folder)) return;
    // When the path exists but is not a folder, for example an existing file, the reported error
    // becomes "not a directory" rather than a missing or empty one.
    if (!error || fs::exists(folder)) error = std::make_error_code(std::errc::not_a_directory);
    throw Failure("cannot write into '" + folder + "': " + error.message());
}

// Frames each input declares, for the batch's time left and its order;
// unreadable files count 0 here and fail in their turn.
std::vector<sf_count_t> declaredFrames(const std::vector<FileJob>& jobs) {
    // An input libsndfile cannot open, such as a headerless raw file, counts as 0 frames, and a
    // negative count is clamped to 0.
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
    // stable_sort keeps the given order among equal lengths, so files counted as 0 run last, in
    // the order they were given.
    std::stable_sort(order.begin(), order.end(),
                     [&frames](size_t a, size_t b) { return frames[a] > frames[b]; });
    return order;
}

constexpr auto kReportEvery = std::chrono::milliseconds(100);

// [child] One file's render: "b FRAMES" lines as it goes (they also keep the
// silence limit away), then "m MESSAGES"; the exit status says whether it worked.
int renderInChild(const Session& session, const FileJob& job, Streams& streams, int out) {
    // The child's messages go into this string stream instead of err, and errIsTerminal is false,
    // so the child draws no progress bar and its messages reach the parent as a single "m" line.
    std::ostringstream messages;
    Streams own{streams.in, streams.out, messages, false};
    sf_count_t unreported = 0;
    auto reported = std::chrono::steady_clock::now();
    // Frames pile up in unreported and are sent at most once every 100 ms; std::exchange sends the
    // total and resets it in one step.
    const auto onBlock = [&](sf_count_t frames) {
        unreported += frames;
        const auto now = std::chrono::steady_clock::now();
        if (now - reported < kReportEvery) return;
        reported = now;
        writeAll(out, joinFields({"b", std::to_string(std::exchange(unreported, 0))}) + "\n");
    };
    int status = kExitSuccess;
    try {
        renderFile(session, job, own, false, onBlock);
    } catch (const std::exception& error) {
        // Most errors name the file already; the others get its name first.
        const std::string text = errorText(error);
        // The check looks for the quoted input path, as in "'in/a.wav'", inside the error text.
        const bool named = text.find("'" + job.input + "'") != std::string::npos;
        messages << "vst2-render: " << (named ? "" : "'" + job.input + "': ") << text << '\n';
        status = kExitFailure;
    }
    // The remaining frames and the messages are sent whether the render failed or not. If this
    // write fails, the child exits with a failure even when the render worked.
    const bool sent = writeAll(out, joinFields({"b", std::to_string(unreported)}) + "\n" +
                                        joinFields({"m", messages.str()}) + "\n");
    return sent ? status : kExitFailure;
}

// [main-thread] What the children of a batch say, as they say it.
class BatchListener {
public:
    BatchListener(const std::vector<FileJob>& batchJobs, BatchProgress& batchProgress,
                  std::chrono::milliseconds stallLimit)
        : jobs(batchJobs), progress(batchProgress), limit(stallLimit), pending(batchJobs.size()) {}

    // Bytes can arrive cut at any point, so each job keeps its unfinished line in pending. For
    // example, "b 40" followed by "96\n" advances the progress by 4096. Lines of any other shape
    // are ignored.
    void heard(size_t index, const std::string& bytes) {
        std::string& text = pending[index];
        text += bytes;
        for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n')) {
            const std::vector<std::string> fields = splitFields(text.substr(0, end));
            text.erase(0, end + 1);
            if (fields.size() == 2 && fields[0] == "b") {
                // strtoll turns a count it cannot read into 0, which leaves the progress
                // unchanged.
                progress.advance(std::strtoll(fields[1].c_str(), nullptr, 10));
            } else if (fields.size() == 2 && fields[0] == "m") {
                // An entry in messages marks a child that got as far as its final report.
                messages[index] = fields[1];
            }
        }
    }

    // A job fails when no "m" line arrived or its outcome was not a success. A note of its own is
    // added, and the leftovers tagged with that child's pid are removed, only when the child sent
    // nothing or did not exit normally; otherwise the child's own messages already explain the
    // failure.
    void ended(size_t index, const ChildOutcome& outcome) {
        const auto said = messages.find(index);
        std::string text = said != messages.end() ? said->second : std::string();
        if (said == messages.end() || !outcome.succeeded()) {
            ++failed;
            if (said == messages.end() || outcome.end != ChildOutcome::End::Exited) {
                text += "vst2-render: '" + jobs[index].input + "': " + whatHappened(outcome) +
                        "; it was skipped\n";
                removeLeftovers({throughLinks(jobs[index].output)}, outcome.pid);
            }
        }
        ++done;
        progress.fileDone(text);
    }

    // Atomic because its address is handed to watchBatch while the children run.
    std::atomic<size_t> done{0};
    int failed = 0;

private:
    // code is read as a signal number for a crash and as an exit status otherwise. The limit is
    // shown in whole seconds: 30000 ms gives "30 s" and 1500 ms gives "1 s".
    std::string whatHappened(const ChildOutcome& outcome) const {
        switch (outcome.end) {
            case ChildOutcome::End::Crashed:
                return std::string("the render crashed (") + strsignal(outcome.code) + ", signal " +
                       std::to_string(outcome.code) + ")";
            case ChildOutcome::End::TimedOut:
                return "the render made no progress for " + std::to_string(limit.count() / 1000) +
                       " s and was stopped (--timeout)";
            case ChildOutcome::End::Exited: break;
        }
        return "the render ended (status " + std::to_string(outcome.code) + ") before it finished";
    }

    const std::vector<FileJob>& jobs;
    BatchProgress& progress;
    std::chrono::milliseconds limit;
    std::vector<std::string> pending;
    std::map<size_t, std::string> messages;
};

void renderBatch(const Session& session, const std::vector<FileJob>& jobs, Streams& streams) {
    makeFolder(session.options.outputDirectory);
    const std::vector<sf_count_t> frames = declaredFrames(jobs);
    const std::vector<size_t> order = longestFirst(frames);
    // The bar is drawn only on a terminal and without --quiet; its total is the sum of the frame
    // counts the inputs declare.
    BatchProgress progress(streams.err, streams.errIsTerminal && !session.options.quiet,
                           jobs.size(),
                           std::accumulate(frames.begin(), frames.end(), sf_count_t{0}));
    std::vector<ChildWork> work;
    for (const size_t i : order) {
        // Work runs in longest-first order, so a position n in that order maps back to its job
        // through order[n].
        work.push_back([&, i](int out) { return renderInChild(session, jobs[i], streams, out); });
    }
    BatchListener listener(jobs, progress, session.options.stallLimit);
    ChildRun run;
    run.jobs = session.options.jobs;
    run.limit = session.options.stallLimit;
    run.limitIsSilence = true;
    run.onOutput = [&](size_t n, const std::string& bytes) { listener.heard(order[n], bytes); };
    run.onEnd = [&](size_t n, const ChildOutcome& outcome) { listener.ended(order[n], outcome); };
    // Mapped once here, the library is already there in every child: no file
    // pays for loading and linking it (it loaded in a child before, so it is
    // safe to map here).
    const std::string plugin = session.options.plugin;
    // Without a slash, dlopen would search the library path; the "./" prefix makes "plug.so" mean
    // the file "./plug.so" in the current folder.
    const std::string openPath = (plugin.find('/') == std::string::npos ? "./" : "") + plugin;
    // A failed dlopen is not an error here: mapped stays null, nothing is closed, and each child
    // loads the library on its own.
    void* mapped = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    watchBatch(&listener.done, jobs.size());
    runInChildren(work, run);
    forgetBatch();
    if (mapped != nullptr) dlclose(mapped);
    progress.finish();
    if (listener.failed > 0) {
        throw Failure(std::to_string(listener.failed) + " of " + std::to_string(jobs.size()) +
                      " files failed");
    }
}

}  // namespace

void render(const RenderOptions& options, Streams& streams) {
    // An output folder is what makes a run a batch; without one, only the first input is rendered.
    const bool batch = !options.outputDirectory.empty();
    const std::vector<FileJob> jobs =
        batch ? batchJobs(options) : std::vector<FileJob>{{options.inputs.front(), options.output}};
    protectInputs(options, jobs, streams);
    const std::vector<FileJob> toRender = settleExistingOutputs(options, jobs, streams.err);
    // When --no-clobber skipped every job, the render returns without error and without loading
    // the plug-in.
    if (toRender.empty()) return;
    if (options.normalizeDbfs && *options.normalizeDbfs > 0.0) {
        streams.err << "vst2-render: warning: --normalize=" << *options.normalizeDbfs
                    << " puts the peak above full scale: integer formats clip, and so do most "
                       "players\n";
    }
    // Every field except options stays empty until prepareSession fills it.
    Session session{options, {}, {}, {}, {}};
    prepareSession(session, streams.err);
    if (batch) {
        renderBatch(session, toRender, streams);
        return;
    }
    renderFile(session, toRender.front(), streams, streams.errIsTerminal);
}

}  // namespace vst2render
