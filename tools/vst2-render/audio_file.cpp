#include "tools/vst2-render/audio_file.h"

#include <sys/stat.h>
#include <unistd.h>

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

uint64_t littleEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

uint64_t bigEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

constexpr sf_count_t kUndeclared = -1;
constexpr uint32_t kUnknownSize32 = 0xFFFFFFFFu;  // streams and RF64 leave it open
constexpr size_t kMaxChunksWalked = 4096;        // a damaged file cannot keep us walking

bool readBytes(std::ifstream& file, unsigned char* into, size_t count) {
    return static_cast<bool>(file.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count)));
}

// RIFF WAVE (plain and WAVE_FORMAT_EXTENSIBLE) and RF64: the data chunk's size
// (RF64: the ds64 chunk's) over the frame size from the fmt chunk.
sf_count_t riffDeclaredFrames(std::ifstream& file) {
    unsigned char header[12];
    if (!readBytes(file, header, sizeof(header)) || std::memcmp(header + 8, "WAVE", 4) != 0) {
        return kUndeclared;
    }
    const bool rf64 = std::memcmp(header, "RF64", 4) == 0;
    if (!rf64 && std::memcmp(header, "RIFF", 4) != 0) return kUndeclared;
    uint64_t blockAlign = 0;
    uint64_t ds64DataSize = 0;
    unsigned char chunk[8];
    for (size_t walked = 0; walked < kMaxChunksWalked && readBytes(file, chunk, sizeof(chunk)); ++walked) {
        const uint64_t size = littleEndian(chunk + 4, 4);
        uint64_t consumed = 0;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            unsigned char format[16];
            if (!readBytes(file, format, sizeof(format))) return kUndeclared;
            blockAlign = littleEndian(format + 12, 2);
            consumed = sizeof(format);
        } else if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 16) {
            unsigned char sizes[16];
            if (!readBytes(file, sizes, sizeof(sizes))) return kUndeclared;
            ds64DataSize = littleEndian(sizes + 8, 8);
            consumed = sizeof(sizes);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            const uint64_t bytes = rf64 && size == kUnknownSize32 ? ds64DataSize : size;
            if (blockAlign == 0 || bytes == 0 || bytes == kUnknownSize32) return kUndeclared;
            return static_cast<sf_count_t>(bytes / blockAlign);
        }
        file.seekg(static_cast<std::streamoff>(size - consumed + (size & 1)), std::ios::cur);
    }
    return kUndeclared;
}

// Sony Wave64: RIFF with GUIDs for names and 64-bit sizes that count the
// 24-byte chunk header, chunks aligned to 8 bytes.
sf_count_t wave64DeclaredFrames(std::ifstream& file) {
    unsigned char header[40];
    if (!readBytes(file, header, sizeof(header)) || std::memcmp(header, "riff", 4) != 0 ||
        std::memcmp(header + 24, "wave", 4) != 0) {
        return kUndeclared;
    }
    uint64_t blockAlign = 0;
    unsigned char chunk[24];
    for (size_t walked = 0; walked < kMaxChunksWalked && readBytes(file, chunk, sizeof(chunk)); ++walked) {
        const uint64_t size = littleEndian(chunk + 16, 8);
        if (size < sizeof(chunk)) return kUndeclared;
        uint64_t consumed = sizeof(chunk);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= sizeof(chunk) + 16) {
            unsigned char format[16];
            if (!readBytes(file, format, sizeof(format))) return kUndeclared;
            blockAlign = littleEndian(format + 12, 2);
            consumed += sizeof(format);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (blockAlign == 0) return kUndeclared;
            return static_cast<sf_count_t>((size - sizeof(chunk)) / blockAlign);
        }
        const uint64_t padded = (size + 7) & ~uint64_t{7};
        file.seekg(static_cast<std::streamoff>(padded - consumed), std::ios::cur);
    }
    return kUndeclared;
}

// AIFF and AIFF-C: the sample frames of the COMM chunk.
sf_count_t aiffDeclaredFrames(std::ifstream& file) {
    unsigned char header[12];
    if (!readBytes(file, header, sizeof(header)) || std::memcmp(header, "FORM", 4) != 0 ||
        (std::memcmp(header + 8, "AIFF", 4) != 0 && std::memcmp(header + 8, "AIFC", 4) != 0)) {
        return kUndeclared;
    }
    unsigned char chunk[8];
    for (size_t walked = 0; walked < kMaxChunksWalked && readBytes(file, chunk, sizeof(chunk)); ++walked) {
        const uint64_t size = bigEndian(chunk + 4, 4);
        if (std::memcmp(chunk, "COMM", 4) == 0 && size >= 6) {
            unsigned char common[6];
            if (!readBytes(file, common, sizeof(common))) return kUndeclared;
            return static_cast<sf_count_t>(bigEndian(common + 2, 4));
        }
        file.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
    }
    return kUndeclared;
}

// Core Audio Format: the valid frames of the packet table when there is one,
// else the data chunk's size (less its edit count) over the packet size.
sf_count_t cafDeclaredFrames(std::ifstream& file) {
    unsigned char header[8];
    if (!readBytes(file, header, sizeof(header)) || std::memcmp(header, "caff", 4) != 0) {
        return kUndeclared;
    }
    uint64_t bytesPerPacket = 0;
    uint64_t framesPerPacket = 0;
    unsigned char chunk[12];
    for (size_t walked = 0; walked < kMaxChunksWalked && readBytes(file, chunk, sizeof(chunk)); ++walked) {
        const auto size = static_cast<int64_t>(bigEndian(chunk + 4, 8));
        int64_t consumed = 0;
        if (std::memcmp(chunk, "desc", 4) == 0 && size >= 32) {
            unsigned char description[32];
            if (!readBytes(file, description, sizeof(description))) return kUndeclared;
            bytesPerPacket = bigEndian(description + 16, 4);
            framesPerPacket = bigEndian(description + 20, 4);
            consumed = 32;
        } else if (std::memcmp(chunk, "pakt", 4) == 0 && size >= 16) {
            unsigned char table[16];
            if (!readBytes(file, table, sizeof(table))) return kUndeclared;
            return static_cast<sf_count_t>(bigEndian(table + 8, 8));
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // -1: the data runs to the end of the file, as a stream writes it.
            if (size < 4 || bytesPerPacket == 0 || framesPerPacket == 0) return kUndeclared;
            return static_cast<sf_count_t>(static_cast<uint64_t>(size - 4) / bytesPerPacket *
                                           framesPerPacket);
        }
        if (size < consumed) return kUndeclared;
        file.seekg(static_cast<std::streamoff>(size - consumed), std::ios::cur);
    }
    return kUndeclared;
}

// The frames a file's container declares, or kUndeclared.
sf_count_t declaredFrames(const std::string& path, const SF_INFO& info) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return kUndeclared;
    switch (info.format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64: return riffDeclaredFrames(file);
        case SF_FORMAT_W64: return wave64DeclaredFrames(file);
        case SF_FORMAT_AIFF: return aiffDeclaredFrames(file);
        case SF_FORMAT_CAF: return cafDeclaredFrames(file);
        case SF_FORMAT_FLAC: return info.frames > 0 ? info.frames : kUndeclared;  // STREAMINFO's total
        default: return kUndeclared;
    }
}

// A stream's header is gone once read, so libsndfile's count stands for it,
// unless it is one of the "as long as it goes" sizes that streams declare.
sf_count_t streamDeclaredFrames(const SF_INFO& info) {
    constexpr sf_count_t kOpenEnded = 0x7F000000;  // bytes: sox writes 0x7FFFF000, others 2^32-1
    const auto major = info.format & SF_FORMAT_TYPEMASK;
    const bool declares = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX ||
                          major == SF_FORMAT_AIFF || major == SF_FORMAT_W64 ||
                          major == SF_FORMAT_CAF || major == SF_FORMAT_AU;
    if (!declares || info.frames <= 0 || info.frames >= kOpenEnded / std::max(info.channels, 1)) {
        return kUndeclared;
    }
    return info.frames;
}

constexpr int kMaxSampleRate = 1000000;  // beyond any audio: a header that claims more is damaged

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

bool isPlainSamples(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE: return true;
        default: return false;
    }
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

SoundReader::SoundReader(const std::string& path) : shownName("'" + path + "'") {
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
    checkInfo();
    promised = S_ISREG(status.st_mode) ? declaredFrames(path, info) : streamDeclaredFrames(info);
}

SoundReader::SoundReader(int fd, std::string name) : shownName(std::move(name)) {
    if (isatty(fd) == 1) {
        throw Failure("cannot read " + shownName + ": it is a terminal; pipe a sound file into it");
    }
    file.reset(sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
    if (!file) {
        struct stat status {};
        const bool pipe = fstat(fd, &status) == 0 && !S_ISREG(status.st_mode);
        throw Failure("cannot read " + shownName + " as audio: " + sf_strerror(nullptr) +
                      (pipe ? "; a pipe carries WAV, AU, AIFF, W64 or Ogg, other forms "
                              "need a file name"
                            : ""));
    }
    checkInfo();
    promised = streamDeclaredFrames(info);
}

void SoundReader::checkInfo() {
    if (info.channels < 1 || info.samplerate < 1) {
        throw Failure("cannot read " + shownName + " as audio: it reports " +
                      std::to_string(info.channels) + " channels at " +
                      std::to_string(info.samplerate) + " Hz");
    }
    if (info.samplerate > kMaxSampleRate) {
        throw Failure(shownName + " claims a sample rate of " + std::to_string(info.samplerate) +
                      " Hz; no audio runs above " + std::to_string(kMaxSampleRate) +
                      " Hz, so the header must be damaged");
    }
}

size_t SoundReader::read(float* interleaved, size_t frames) {
    const sf_count_t got = sf_readf_float(file.get(), interleaved, static_cast<sf_count_t>(frames));
    if (got < 0 || (got == 0 && sf_error(file.get()) != SF_ERR_NO_ERROR)) {
        throw Failure("error reading " + shownName + ": " + sf_strerror(file.get()));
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

    // Only plain samples carry over: a coded input (MP3, Vorbis, ADPCM, ...) has
    // been decoded, and its coding may not exist, or not be writable, in OUT's
    // container even where libsndfile's check lets it pass.
    const int inputSubtype = inputFormat & SF_FORMAT_SUBMASK;
    std::vector<int> candidates;
    if (isPlainSamples(inputSubtype)) candidates.push_back(inputSubtype);
    if (inputSubtype == SF_FORMAT_PCM_U8) candidates.push_back(SF_FORMAT_PCM_S8);
    if (inputSubtype == SF_FORMAT_PCM_S8) candidates.push_back(SF_FORMAT_PCM_U8);
    for (int subtype : candidates) {
        if (holds(major | subtype, channels, sampleRate)) {
            chosen.format = major | subtype;
            return chosen;
        }
    }
    // The container cannot keep the input's samples: take the richest it holds,
    // else the first coding libsndfile lists for it (DPCM for XI, A-law for WVE).
    std::vector<int> fallbacks = {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16,
                                  SF_FORMAT_VORBIS, SF_FORMAT_OPUS};
    int subtypeCount = 0;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &subtypeCount, sizeof(subtypeCount));
    for (int i = 0; i < subtypeCount; ++i) {
        SF_FORMAT_INFO listed{};
        listed.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &listed, sizeof(listed));
        fallbacks.push_back(listed.format & SF_FORMAT_SUBMASK);
    }
    for (int subtype : fallbacks) {
        if (!holds(major | subtype, channels, sampleRate)) continue;
        chosen.format = major | subtype;
        chosen.note = formatName(major, false) + " cannot hold the input's " +
                      formatName(inputSubtype, true) + " samples; writing " +
                      formatName(subtype, true);
        return chosen;
    }
    throw Failure(formatName(major, false) + " files cannot hold " + std::to_string(channels) +
                  " channels at " + std::to_string(sampleRate) + " Hz");
}

namespace {

void putLittle(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void putBig(std::string& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

int bytesPerSample(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

constexpr uint32_t kOpenWavDataBytes = 0x7FFFF000u;  // what sox writes when it cannot seek back
constexpr uint16_t kWavPcm = 1;
constexpr uint16_t kWavFloat = 3;

// A RIFF WAVE header whose sizes say "as long as it goes", for a pipe.
std::string openWavHeader(int subtype, int channels, int rate) {
    const int width = bytesPerSample(subtype);
    const uint32_t blockAlign = static_cast<uint32_t>(width * channels);
    const uint32_t dataBytes = kOpenWavDataBytes / blockAlign * blockAlign;
    const bool floating = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    std::string header = "RIFF";
    putLittle(header, dataBytes + 36, 4);
    header += "WAVEfmt ";
    putLittle(header, 16, 4);
    putLittle(header, floating ? kWavFloat : kWavPcm, 2);
    putLittle(header, static_cast<uint64_t>(channels), 2);
    putLittle(header, static_cast<uint64_t>(rate), 4);
    putLittle(header, static_cast<uint64_t>(rate) * blockAlign, 4);
    putLittle(header, blockAlign, 2);
    putLittle(header, static_cast<uint64_t>(width * 8), 2);
    header += "data";
    putLittle(header, dataBytes, 4);
    return header;
}

// A Core Audio Format header with the data chunk's size -1, which the format
// defines as "to the end of the file".
std::string openCafHeader(int subtype, int channels, int rate) {
    constexpr uint32_t kFloatFlag = 1;
    const int width = bytesPerSample(subtype);
    const bool floating = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    std::string header = "caff";
    putBig(header, 1, 2);  // version
    putBig(header, 0, 2);  // flags
    header += "desc";
    putBig(header, 32, 8);
    double rateValue = rate;
    uint64_t rateBits;
    std::memcpy(&rateBits, &rateValue, sizeof(rateBits));
    putBig(header, rateBits, 8);
    header += "lpcm";
    putBig(header, floating ? kFloatFlag : 0, 4);  // big-endian samples
    putBig(header, static_cast<uint64_t>(width * channels), 4);
    putBig(header, 1, 4);  // frames per packet
    putBig(header, static_cast<uint64_t>(channels), 4);
    putBig(header, static_cast<uint64_t>(width * 8), 4);
    header += "data";
    putBig(header, ~uint64_t{0}, 8);
    putBig(header, 0, 4);  // edit count
    return header;
}

void writeAllTo(int fd, const std::string& bytes, const std::string& name) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure("cannot write " + name + ": " + std::strerror(n < 0 ? errno : EIO));
        done += static_cast<size_t>(n);
    }
}

}  // namespace

SoundWriter::SoundWriter(int fd, int format, int channels, int sampleRate, std::string name)
    : path(std::move(name)) {
    const int major = format & SF_FORMAT_TYPEMASK;
    const int subtype = format & SF_FORMAT_SUBMASK;
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    if ((major == SF_FORMAT_WAV || major == SF_FORMAT_CAF) && bytesPerSample(subtype) > 0) {
        const bool wav = major == SF_FORMAT_WAV;
        writeAllTo(fd, wav ? openWavHeader(subtype, channels, sampleRate)
                           : openCafHeader(subtype, channels, sampleRate), path);
        // WAV's 8-bit samples are unsigned, CAF's signed.
        const int rawSubtype = wav && subtype == SF_FORMAT_PCM_S8 ? SF_FORMAT_PCM_U8 : subtype;
        info.format = SF_FORMAT_RAW | rawSubtype | (wav ? SF_ENDIAN_LITTLE : SF_ENDIAN_BIG);
    }
    file.reset(sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE));
    if (!file) {
        throw Failure("cannot write " + formatName(format, false) + " to " + path + ": " +
                      sf_strerror(nullptr) +
                      "; a pipe takes WAV, CAF, AU, raw, FLAC or Ogg (--type wav), or "
                      "name an output file");
    }
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

SoundWriter::SoundWriter(PendingFile& pending, int format, int channels, int sampleRate)
    : path("'" + pending.destination() + "'") {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    // The PendingFile keeps the descriptor: it closes it before renaming.
    file.reset(sf_open_fd(pending.descriptor(), SFM_WRITE, &info, SF_FALSE));
    if (!file) {
        throw Failure("cannot write " + path + ": " + sf_strerror(nullptr));
    }
    // Out-of-range samples clip instead of wrapping around in integer formats.
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

void SoundWriter::write(const float* interleaved, size_t frames) {
    const sf_count_t written =
        sf_writef_float(file.get(), interleaved, static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames)) {
        throw Failure("cannot write " + path + ": " + sf_strerror(file.get()));
    }
}

void SoundWriter::write(const int32_t* interleaved, size_t frames) {
    const sf_count_t written =
        sf_writef_int(file.get(), interleaved, static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames)) {
        throw Failure("cannot write " + path + ": " + sf_strerror(file.get()));
    }
}

void SoundWriter::finish() {
    SNDFILE* closing = file.release();
    if (closing != nullptr && sf_close(closing) != 0) {
        throw Failure("cannot finish " + path + ": " + sf_strerror(nullptr));
    }
}

}  // namespace vst2render
