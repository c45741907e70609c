// Shared pieces of the vst2-render tests: a scratch directory, sound files made
// on the spot, the tool run in-process, and the same render done directly
// through the host library for comparison.
#pragma once

#include <dirent.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/vst2_host.h"
#include "tools/vst2-render/cli.h"

namespace rendertest {

// Owns a fresh directory made by mkdtemp and deletes it with everything in it on destruction.
// Copying is deleted so that only one object ever removes the tree.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/vst2_render_test_XXXXXX";
        const char* made = mkdtemp(pattern);
        // If mkdtemp fails, root stays empty. Then path() yields names directly under "/", and the
        // destructor removes nothing.
        root = made != nullptr ? made : "";
    }
    ~ScratchDir() { removeTree(root); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // path("") gives the directory with a trailing slash, which the tests pass as a folder to -o.
    std::string path(const std::string& name) const { return root + "/" + name; }

    // Names in the directory, hidden ones included, to spot leftover temporaries.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(root.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(dir);
        }
        return names;
    }

private:
    // lstat is used so that a symbolic link is unlinked itself, never followed into its target.
    // Directories are emptied depth-first before rmdir, and every failure is ignored.
    static void removeTree(const std::string& path) {
        struct stat status {};
        if (path.empty() || lstat(path.c_str(), &status) != 0) return;
        if (S_ISDIR(status.st_mode)) {
            if (DIR* dir = opendir(path.c_str())) {
                while (const dirent* entry = readdir(dir)) {
                    const std::string name = entry->d_name;
                    if (name != "." && name != "..") removeTree(path + "/" + name);
                }
                closedir(dir);
            }
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }

    std::string root;
};

// A sound file's samples, planar, as libsndfile reads them.
struct Sound {
    SF_INFO info{};
    vsthost::Channels channels;
};

// Deterministic noise in [-0.5, 0.5), a different stream per channel.
inline vsthost::Channels noise(int channels, int frames) {
    vsthost::Channels out(static_cast<size_t>(channels),
                          std::vector<float>(static_cast<size_t>(frames)));
    // One linear congruential generator runs on across all channels in order, so channel 1
    // continues where channel 0 stopped. The seed is the same on every call, so equal arguments
    // give equal samples.
    uint32_t state = 12345u;
    for (auto& channel : out) {
        for (float& sample : channel) {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits of the state over 2^24 lie in [0, 1), and subtracting 0.5 shifts
            // that to [-0.5, 0.5). For example, state >> 8 = 8388608 gives 0.0.
            sample = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        }
    }
    return out;
}

// Interleaves the planar channels and hands floats to libsndfile, which converts them to the
// coding in `format`. Returns true only if every frame was written and the close succeeded.
inline bool writeSound(const std::string& path, int format, int rate,
                       const vsthost::Channels& channels) {
    SF_INFO info{};
    info.format = format;
    info.channels = static_cast<int>(channels.size());
    info.samplerate = rate;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    // The frame count comes from the first channel, so `channels` must not be empty and no channel
    // may be shorter than the first.
    const size_t frames = channels.front().size();
    std::vector<float> interleaved(frames * channels.size());
    for (size_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < channels.size(); ++c) {
            interleaved[i * channels.size() + c] = channels[c][i];
        }
    }
    const sf_count_t written =
        sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    return sf_close(file) == 0 && written == static_cast<sf_count_t>(frames);
}

inline Sound readSound(const std::string& path) {
    Sound sound;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sound.info);
    // If the file cannot be opened, the result has no channels, which callers test with
    // channels.empty() or channels.size().
    if (file == nullptr) return sound;
    const auto channels = static_cast<size_t>(sound.info.channels);
    std::vector<float> interleaved(static_cast<size_t>(sound.info.frames) * channels);
    const sf_count_t got = sf_readf_float(file, interleaved.data(), sound.info.frames);
    sf_close(file);
    // Channels are sized by the frames actually read, so a short read leaves them shorter than
    // info.frames, the count the header declared.
    sound.channels.assign(channels, std::vector<float>(static_cast<size_t>(got)));
    for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
        for (size_t c = 0; c < channels; ++c) sound.channels[c][i] = interleaved[i * channels + c];
    }
    return sound;
}

inline std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses keep this from parsing as a function declaration.
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream flushes and closes at the end of the statement, and write errors are
    // not reported.
    std::ofstream(path, std::ios::binary) << bytes;
}

// stat follows links, so a dangling symbolic link counts as absent.
inline bool exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool in-process with both streams captured in memory. errIsTerminal goes straight to
// vst2render::run; the batch-progress test passes true and expects progress lines.
inline ToolResult runTool(const std::vector<std::string>& args, bool errIsTerminal = false) {
    std::ostringstream out, err;
    ToolResult result;
    result.status = vst2render::run(args, out, err, errIsTerminal);
    result.out = out.str();
    result.err = err.str();
    return result;
}

// `vst2-render render ARGS...`.
inline ToolResult runRender(const std::vector<std::string>& args) {
    std::vector<std::string> line = {"render"};
    line.insert(line.end(), args.begin(), args.end());
    return runTool(line);
}

// A 16-bit stereo WAV whose header promises `frames` of noise and that holds
// only the first `kept`, as a copy broken off would.
inline bool writeCutShort(const std::string& path, int rate, int frames, int kept) {
    const std::string whole = path + ".whole";
    if (!writeSound(whole, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, noise(2, frames))) return false;
    const std::string bytes = readFile(whole);
    // The full copy is deleted so that it does not turn up in the directory's entries().
    std::remove(whole.c_str());
    // 16-bit stereo takes 4 bytes a frame, so dropping 4 * (frames - kept) trailing bytes leaves
    // `kept` frames of data. For example, frames 1000 and kept 600 drop 1600 bytes.
    writeFile(path, bytes.substr(0, bytes.size() - 4 * static_cast<size_t>(frames - kept)));
    return true;
}

struct Transport {
    double tempo = 120.0;
    bool playing = false;
};

// The render the tool should produce, done by hand: the host's order of set-up,
// mono fed to both inputs, the transport moving on after every block.
inline vsthost::Channels referenceRender(const vsthost::Channels& file, int rate, int block,
                                         const std::function<void(vsthost::Effect&)>& setUp,
                                         Transport transport = {}) {
    // Rate, block size and resume come before setUp, and the transport after it. This follows the
    // order described above the function.
    vsthost::Effect effect = vsthost::Effect::load(KELVOPHASER_PLUGIN);
    effect.setSampleRate(static_cast<float>(rate));
    effect.setBlockSize(block);
    effect.resume();
    if (setUp) setUp(effect);
    effect.host().setTransport(transport.tempo, transport.playing);
    // A mono file is duplicated onto two inputs; any other channel count is passed unchanged.
    const vsthost::Channels input = file.size() == 1 ? vsthost::Channels{file[0], file[0]} : file;
    return effect.processBuffers(input, block);
}

}  // namespace rendertest
