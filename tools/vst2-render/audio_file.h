// Sound files through libsndfile: reading any format it knows, choosing the
// output format from a file name, and writing into a PendingFile.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/vst2-render/pending_file.h"

namespace vst2render {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

// A stream of sound file bytes (standard input), as libsndfile reads it: a
// thread relays the bytes into a socket that libsndfile reads as a pipe, so a
// render starts with the first bytes and holds only a buffer's worth. A CAF
// header is read here, since libsndfile reads no CAF from a pipe; its samples
// then go on as raw ones.
class InputStream {
public:
    // [main-thread] Reads `in` when given, else the descriptor `fd`; `raw`, when
    // given, is the layout of headerless samples. Throws Failure for a CAF
    // header that holds no plain samples.
    InputStream(std::istream* in, int fd, const std::optional<SF_INFO>& raw = std::nullopt);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    int descriptor() const { return ends[0]; }
    // Set for a CAF stream: the samples' layout, for libsndfile's raw reader.
    const std::optional<SF_INFO>& rawLayout() const { return raw; }
    // The frames a CAF header declares, or -1.
    sf_count_t declaredFrames() const { return declared; }

private:
    size_t readSome(char* into, size_t size);  // 0 at the end
    bool readExactly(char* into, size_t size);
    void readCafHeader();

    std::istream* in;
    int fd;
    int ends[2] = {-1, -1};
    std::string head;  // bytes read to look at the header, still to be relayed
    std::optional<SF_INFO> raw;
    sf_count_t declared = -1;
    std::thread copier;
};

// What a file says about its sound beyond the samples: a broadcast (bext)
// chunk, with its time reference, and the text fields (title, artist, ...).
struct Metadata {
    std::optional<SF_BROADCAST_INFO> broadcast;
    std::vector<std::pair<int, std::string>> strings;  // SF_STR_* and the text
    bool empty() const { return !broadcast && strings.empty(); }
};

class SoundReader {
public:
    // A named file. Throws Failure naming `path` when it is missing or not a
    // sound file, or when it claims a rate no audio uses.
    // `raw`, when given, is the layout of a file of headerless samples.
    explicit SoundReader(const std::string& path, const std::optional<SF_INFO>& raw = std::nullopt);
    // A stream already open on `fd` (standard input, a pipe), read front to
    // back as it arrives; `name` names it in messages ("standard input").
    SoundReader(InputStream& stream, std::string name);
    // `frames` of mono silence at `rate`, of no sample format: what an
    // instrument played from MIDI alone is fed. `name` names what sets its length.
    SoundReader(int rate, sf_count_t frames, std::string name);

    int channels() const { return info.channels; }
    int sampleRate() const { return info.samplerate; }
    // Frames the header gives; unknown (0 or absurdly many) for some streams.
    sf_count_t frames() const { return info.frames; }
    int format() const { return info.format; }
    // "'path'" or the stream's name, for messages.
    const std::string& name() const { return shownName; }

    // Reads up to `frames` interleaved frames; returns how many, 0 at the end.
    // A file that breaks off before the frames its header promises ends there
    // (endError() says how); any other read error throws Failure.
    size_t read(float* interleaved, size_t frames);
    const std::string& endError() const { return brokenOff; }
    // Read once the file is open; empty for silence and for most streams.
    Metadata metadata() const;
    sf_count_t framesRead() const { return framesSoFar; }

    // The frames the container's header declares (WAV, WAVEX, RF64, W64, AIFF,
    // CAF data sizes, FLAC's total samples), which libsndfile quietly cuts to
    // what is there; -1 when the header declares none.
    sf_count_t promisedFrames() const { return promised; }

private:
    void checkInfo();

    std::string shownName;
    sf_count_t promised = -1;
    sf_count_t framesSoFar = 0;
    sf_count_t silenceLeft = 0;  // without a file
    std::string brokenOff;
    SF_INFO info{};
    SndfileHandle file;
};

struct OutputFormat {
    int format = 0;    // libsndfile major format | subtype
    std::string note;  // set when the input's sample format could not be kept
};

// The major format comes from `type` when given, else from the extension of
// `outPath`; the subtype is `sampleFormat` (pcm8, pcm16, pcm24, pcm32, float,
// double, vorbis, opus) when given, else the input's, else the nearest one the
// container holds. .opus means Opus in Ogg, .mp3 MPEG Layer III.
// Throws Failure for an unknown extension or a sample format the container refuses.
OutputFormat chooseOutputFormat(const std::string& outPath, const std::string& type,
                                int inputFormat, const std::string& sampleFormat, int channels,
                                int sampleRate);

// The layout of headerless little-endian samples, from "RATE:CHANNELS:FORMAT"
// ("48000:2:float", "44100:1:pcm16"); throws UsageError naming what is wrong.
SF_INFO rawLayout(const std::string& text);

// The extension of a path, lower case, without the dot; empty when there is none.
std::string extensionOf(const std::string& path);

// Human-readable name of a format's major part or subtype ("WAV (Microsoft)", "Signed 16 bit PCM").
std::string formatName(int format, bool subtype);

class SoundWriter {
public:
    // Writes through the PendingFile's descriptor. A WAV of up to `mostFrames`
    // frames (0: not known) that may pass 4 GiB is written as RF64 (a WAV
    // again if it ends below); other formats whose header counts in 32 bits
    // fail with Failure before they would pass it. No PEAK chunk carries the
    // time: the same render gives the same bytes.
    SoundWriter(PendingFile& file, int format, int channels, int sampleRate,
                sf_count_t mostFrames = 0);
    // Writes a stream to `fd` (a pipe), named `name` in messages: WAV gets a
    // header with the length left open, as sox writes it, and then the samples;
    // AU, raw, FLAC, Ogg and MP3 go through libsndfile. Other formats (CAF
    // among them) cannot be written to a pipe: Failure says so and names
    // those that can.
    SoundWriter(int fd, int format, int channels, int sampleRate, std::string name);
    void write(const float* interleaved, size_t frames);
    // Full-scale 32-bit integers, which libsndfile shifts to the file's width.
    void write(const int32_t* interleaved, size_t frames);
    // Before the first write: keeps what of `metadata` the format holds, and
    // returns what it cannot keep, in words ("the broadcast (bext) chunk and
    // the title"), or nothing.
    std::string carry(const Metadata& metadata);
    // Finishes the file (headers, encoder flush); throws Failure on error.
    void finish();

private:
    void settle();
    void checkRoom(size_t frames);

    std::string path;
    SndfileHandle file;
    uint64_t frameBytes = 0;  // set for formats whose header counts in 32 bits
    uint64_t dataBytes = 0;
    int descriptor = -1;  // of a file (not a pipe), for a last look at its header
    int container = 0;    // libsndfile major format
};

}  // namespace vst2render
