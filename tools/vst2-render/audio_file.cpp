#include "tools/vst2-render/audio_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "tools/vst2-render/failure.h"

namespace vst2render {

namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

constexpr int kOpusRates[] = {8000, 12000, 16000, 24000, 48000};
constexpr int kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

template <size_t N>
bool oneOf(int rate, const int (&rates)[N]) {
    return std::find(std::begin(rates), std::end(rates), rate) != std::end(rates);
}

template <size_t N>
std::string rateList(const int (&rates)[N]) {
    std::string list;
    for (int rate : rates) list += (list.empty() ? "" : ", ") + std::to_string(rate);
    return list;
}

uint32_t littleEndian32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Walks a RIFF WAVE file's chunks for the data chunk's size in frames.
sf_count_t wavPromisedFrames(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char header[12];
    if (!file.read(reinterpret_cast<char*>(header), sizeof(header)) ||
        std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
        return -1;
    }
    uint32_t blockAlign = 0;
    unsigned char chunk[8];
    while (file.read(reinterpret_cast<char*>(chunk), sizeof(chunk))) {
        const uint32_t size = littleEndian32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            unsigned char format[16];
            if (!file.read(reinterpret_cast<char*>(format), sizeof(format))) return -1;
            blockAlign = static_cast<uint32_t>(format[12]) | (static_cast<uint32_t>(format[13]) << 8);
            file.seekg(static_cast<std::streamoff>(size - 16 + (size & 1)), std::ios::cur);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // 0 and 0xFFFFFFFF stand for "unknown" (streams, RF64).
            if (blockAlign == 0 || size == 0 || size == 0xFFFFFFFFu) return -1;
            return static_cast<sf_count_t>(size / blockAlign);
        } else {
            file.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
        }
    }
    return -1;
}

// Extensions libsndfile does not list itself.
struct Alias {
    const char* extension;
    int major;
};
constexpr Alias kAliases[] = {
    {"aif", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF}, {"ogg", SF_FORMAT_OGG},
    {"opus", SF_FORMAT_OGG},  {"wave", SF_FORMAT_WAV},  {"mp3", SF_FORMAT_MPEG},
    {"oga", SF_FORMAT_OGG},
};

struct NamedSubtype {
    const char* name;
    int subtypes[2];  // alternatives in order of preference; 0 ends the list
};
constexpr NamedSubtype kSampleFormats[] = {
    {"pcm8", {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8}},
    {"pcm16", {SF_FORMAT_PCM_16, 0}},
    {"pcm24", {SF_FORMAT_PCM_24, 0}},
    {"pcm32", {SF_FORMAT_PCM_32, 0}},
    {"float", {SF_FORMAT_FLOAT, 0}},
    {"double", {SF_FORMAT_DOUBLE, 0}},
    {"vorbis", {SF_FORMAT_VORBIS, 0}},
    {"opus", {SF_FORMAT_OPUS, 0}},
};

int majorForExtension(const std::string& extension, std::string& known) {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(count));
    int found = 0;
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof(info));
        const std::string own = info.extension != nullptr ? info.extension : "";
        if (known.find(" " + own + ",") == std::string::npos) {
            known += " " + own + ",";
        }
        if (found == 0 && own == extension) {
            found = info.format;  // the first listed wins: plain WAV before WAVEX
        }
    }
    for (const Alias& alias : kAliases) {
        if (known.find(std::string(" ") + alias.extension + ",") == std::string::npos) {
            known += std::string(" ") + alias.extension + ",";
        }
        if (found == 0 && extension == alias.extension) {
            found = alias.major;
        }
    }
    if (!known.empty()) {
        known.pop_back();
    }
    return found;
}

bool holds(int format, int channels, int sampleRate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    return sf_format_check(&info) != 0;
}

}  // namespace

std::string extensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return lowerCase(path.substr(dot + 1));
}

std::string formatName(int format, bool subtype) {
    SF_FORMAT_INFO info{};
    info.format = format & (subtype ? SF_FORMAT_SUBMASK : SF_FORMAT_TYPEMASK);
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) != 0 ||
        info.name == nullptr) {
        return "format " + std::to_string(info.format);
    }
    return info.name;
}

SoundReader::SoundReader(const std::string& inputPath) : path(inputPath) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        throw Failure("cannot read '" + path + "': " + std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        throw Failure("cannot read '" + path + "': " + std::strerror(EISDIR));
    }
    file.reset(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        throw Failure("cannot read '" + path + "' as audio: " + sf_strerror(nullptr));
    }
    if (info.channels < 1 || info.samplerate < 1) {
        throw Failure("cannot read '" + path + "' as audio: it reports " +
                      std::to_string(info.channels) + " channels at " +
                      std::to_string(info.samplerate) + " Hz");
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) promised = wavPromisedFrames(path);
}

size_t SoundReader::read(float* interleaved, size_t frames) {
    const sf_count_t got = sf_readf_float(file.get(), interleaved, static_cast<sf_count_t>(frames));
    if (got < 0 || (got == 0 && sf_error(file.get()) != SF_ERR_NO_ERROR)) {
        throw Failure("error reading '" + path + "': " + sf_strerror(file.get()));
    }
    return static_cast<size_t>(got);
}

OutputFormat chooseOutputFormat(const std::string& outPath, const std::string& type,
                                int inputFormat, const std::string& sampleFormat, int channels,
                                int sampleRate) {
    const std::string extension = type.empty() ? extensionOf(outPath) : lowerCase(type);
    std::string known;
    const int major = majorForExtension(extension, known);
    if (major == 0) {
        if (!type.empty()) {
            throw UsageError("unknown --type '" + type + "'; use one of:" + known);
        }
        throw Failure("cannot tell the output format from the name '" + outPath +
                      "'; use one of these extensions:" + known);
    }
    OutputFormat chosen;
    // Coded formats that the name settles: the sample format cannot be chosen.
    if (major == SF_FORMAT_MPEG || extension == "opus") {
        const bool mp3 = major == SF_FORMAT_MPEG;
        const int subtype = mp3 ? SF_FORMAT_MPEG_LAYER_III : SF_FORMAT_OPUS;
        const char* what = mp3 ? "MP3 (MPEG Layer III)" : "Opus";
        if (!sampleFormat.empty() && lowerCase(sampleFormat) != (mp3 ? "mp3" : "opus")) {
            throw Failure(std::string(what) + " files hold only " + what + " audio, not " +
                          sampleFormat + " samples");
        }
        if (mp3 ? !oneOf(sampleRate, kMp3Rates) : !oneOf(sampleRate, kOpusRates)) {
            throw Failure(std::string(what) + " takes only these sample rates: " +
                          (mp3 ? rateList(kMp3Rates) : rateList(kOpusRates)) + " Hz; the input is at " +
                          std::to_string(sampleRate) + " Hz");
        }
        if (!holds(major | subtype, channels, sampleRate)) {
            throw Failure(std::string("this libsndfile cannot write ") + what);
        }
        chosen.format = major | subtype;
        return chosen;
    }
    if (!sampleFormat.empty()) {
        const std::string wanted = lowerCase(sampleFormat);
        for (const NamedSubtype& named : kSampleFormats) {
            if (wanted != named.name) continue;
            for (int subtype : named.subtypes) {
                if (subtype != 0 && holds(major | subtype, channels, sampleRate)) {
                    chosen.format = major | subtype;
                    return chosen;
                }
            }
            throw Failure(formatName(major, false) + " files cannot hold " + named.name +
                          " samples (" + std::to_string(channels) + " channels, " +
                          std::to_string(sampleRate) + " Hz)");
        }
        std::string names;
        for (const NamedSubtype& named : kSampleFormats) names += std::string(" ") + named.name;
        throw UsageError("unknown sample format '" + sampleFormat + "'; choose one of:" + names);
    }

    const int inputSubtype = inputFormat & SF_FORMAT_SUBMASK;
    std::vector<int> candidates = {inputSubtype};
    if (inputSubtype == SF_FORMAT_PCM_U8) candidates.push_back(SF_FORMAT_PCM_S8);
    if (inputSubtype == SF_FORMAT_PCM_S8) candidates.push_back(SF_FORMAT_PCM_U8);
    for (int subtype : candidates) {
        if (holds(major | subtype, channels, sampleRate)) {
            chosen.format = major | subtype;
            return chosen;
        }
    }
    // The container cannot keep the input's samples: take the richest it holds.
    for (int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS,
                        SF_FORMAT_OPUS}) {
        if (holds(major | subtype, channels, sampleRate)) {
            chosen.format = major | subtype;
            chosen.note = formatName(major, false) + " cannot hold the input's " +
                          formatName(inputSubtype, true) + " samples; writing " +
                          formatName(subtype, true);
            return chosen;
        }
    }
    throw Failure(formatName(major, false) + " files cannot hold " + std::to_string(channels) +
                  " channels at " + std::to_string(sampleRate) + " Hz");
}

SoundWriter::SoundWriter(PendingFile& pending, int format, int channels, int sampleRate)
    : path(pending.destination()) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    // The PendingFile keeps the descriptor: it closes it before renaming.
    file.reset(sf_open_fd(pending.descriptor(), SFM_WRITE, &info, SF_FALSE));
    if (!file) {
        throw Failure("cannot write '" + path + "': " + sf_strerror(nullptr));
    }
    // Out-of-range samples clip instead of wrapping around in integer formats.
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

void SoundWriter::write(const float* interleaved, size_t frames) {
    const sf_count_t written =
        sf_writef_float(file.get(), interleaved, static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames)) {
        throw Failure("cannot write '" + path + "': " + sf_strerror(file.get()));
    }
}

void SoundWriter::write(const int32_t* interleaved, size_t frames) {
    const sf_count_t written =
        sf_writef_int(file.get(), interleaved, static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames)) {
        throw Failure("cannot write '" + path + "': " + sf_strerror(file.get()));
    }
}

void SoundWriter::finish() {
    SNDFILE* closing = file.release();
    if (closing != nullptr && sf_close(closing) != 0) {
        throw Failure("cannot finish '" + path + "': " + sf_strerror(nullptr));
    }
}

}  // namespace vst2render
