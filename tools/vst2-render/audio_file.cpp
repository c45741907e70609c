/*
 * Wraps libsndfile for reading and writing sound files and streams, with checks of its own around
 * it. Reading opens a path or relayed standard input, validates channel count and rate, and
 * records how many frames the container declares, so that read can tell a file cut short from one
 * that fails. Standard input passes through InputStream, whose thread copies bytes into a socket
 * pair after parsing a leading CAF header itself. chooseOutputFormat picks container and coding
 * from the name, options and input; SoundWriter writes to a pending file or a stream, and finish
 * patches bytes that would otherwise differ between identical renders.
 */
#include "tools/vst2-render/audio_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "tools/vst2-render/failure.h"

namespace vst2render {

namespace {

// Takes the string by value and returns it lowered; bytes go through unsigned char so tolower
// never sees a negative value.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Rates accepted for Opus and MP3 output, checked before libsndfile so the message can list them.
constexpr int kOpusRates[] = {8000, 12000, 16000, 24000, 48000};
constexpr int kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

template <size_t N>
bool oneOf(int rate, const int (&rates)[N]) {
    return std::find(std::begin(rates), std::end(rates), rate) != std::end(rates);
}

template <size_t N>
std::string rateList(const int (&rates)[N]) {
    std::string list;
    // Gives "8000, 12000, 16000, 24000, 48000" for the Opus table.
    for (int rate : rates) list += (list.empty() ? "" : ", ") + std::to_string(rate);
    return list;
}

// Width in bytes of the plain codings; 0 for coded or unknown subtypes, which callers read as "no
// fixed frame size".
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

uint64_t littleEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    // Builds from the last byte down: bytes 0x10 0x00 give 16.
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

uint64_t bigEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    // Builds from the first byte: bytes 0x10 0x00 give 4096.
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// -1 means no count; callers test declared > 0 or promised > framesSoFar, which -1 never passes.
constexpr sf_count_t kUndeclared = -1;
constexpr uint32_t kUnknownSize32 = 0xFFFFFFFFu;  // streams and RF64 leave it open
constexpr size_t kMaxChunksWalked = 4096;         // a damaged file cannot keep us walking

bool readBytes(std::ifstream& file, unsigned char* into, size_t count) {
    // Returns false on a short read; the stream is then failed, so the walking loops below stop at
    // their next read.
    return static_cast<bool>(
        file.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count)));
}

// RIFF WAVE (plain and WAVE_FORMAT_EXTENSIBLE) and RF64: the data chunk's size
// (RF64: the ds64 chunk's) over the frame size from the fmt chunk.
sf_count_t riffDeclaredFrames(std::ifstream& file) {
    unsigned char header[12];
    // RIFF header: 4-byte id, 4-byte size, 4-byte form type; both RIFF and RF64 carry "WAVE" at
    // offset 8.
    if (!readBytes(file, header, sizeof(header)) || std::memcmp(header + 8, "WAVE", 4) != 0) {
        return kUndeclared;
    }
    const bool rf64 = std::memcmp(header, "RF64", 4) == 0;
    if (!rf64 && std::memcmp(header, "RIFF", 4) != 0) return kUndeclared;
    uint64_t blockAlign = 0;
    uint64_t ds64DataSize = 0;
    unsigned char chunk[8];
    for (size_t walked = 0; walked < kMaxChunksWalked && readBytes(file, chunk, sizeof(chunk));
         ++walked) {
        // The size counts the chunk body only, not its 8-byte header.
        const uint64_t size = littleEndian(chunk + 4, 4);
        uint64_t consumed = 0;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            unsigned char format[16];
            if (!readBytes(file, format, sizeof(format))) return kUndeclared;
            // Block align, at offset 12 of the format chunk, is the bytes of one frame.
            blockAlign = littleEndian(format + 12, 2);
            consumed = sizeof(format);
        } else if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 16) {
            unsigned char sizes[16];
            if (!readBytes(file, sizes, sizeof(sizes))) return kUndeclared;
            // The ds64 body holds the RIFF size first and the data size at offset 8.
            ds64DataSize = littleEndian(sizes + 8, 8);
            consumed = sizeof(sizes);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // RF64 leaves the data chunk's 32-bit size all ones and keeps the real size in ds64,
            // which comes before the data chunk.
            const uint64_t bytes = rf64 && size == kUnknownSize32 ? ds64DataSize : size;
            if (blockAlign == 0 || bytes == 0 || bytes == kUnknownSize32) return kUndeclared;
            // 1,764,000 data bytes at a block align of 4 (16-bit stereo) give 441,000 frames.
            return static_cast<sf_count_t>(bytes / blockAlign);
        }
        // Skips the unread rest of the chunk, plus one pad byte when its size is odd; a format
        // chunk larger than 16 bytes has its extension skipped here.
        file.seekg(static_cast<std::streamoff>(size - consumed + (size & 1)), std::ios::cur);
    }
    return kUndeclared;
}

// Sony Wave64: RIFF with GUIDs for names and 64-bit sizes that count the
// 24-byte chunk header, chunks aligned to 8 bytes.
sf_count_t wave64DeclaredFrames(std::ifstream& file) {
    unsigned char header[40];
    // Only the first 4 bytes of each 16-byte GUID are compared: the RIFF-like GUID at 0 and the
    // WAVE-like one at 24, after the 8-byte size.
    if (!readBytes(file, header, sizeof(header)) || std::memcmp(header, "riff", 4) != 0 ||
        std::memcmp(header + 24, "wave", 4) != 0) {
        return kUndeclared;
    }
    uint64_t blockAlign = 0;
    unsigned char chunk[24];
    for (size_t walked = 0; walked < kMaxChunksWalked && readBytes(file, chunk, sizeof(chunk));
         ++walked) {
        // A Wave64 size at offset 16 includes the 24-byte header itself.
        const uint64_t size = littleEndian(chunk + 16, 8);
        // A size below the header cannot be valid, and would make the skip below wrap to a huge
        // forward seek.
        if (size < sizeof(chunk)) return kUndeclared;
        uint64_t consumed = sizeof(chunk);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= sizeof(chunk) + 16) {
            unsigned char format[16];
            if (!readBytes(file, format, sizeof(format))) return kUndeclared;
            blockAlign = littleEndian(format + 12, 2);
            consumed += sizeof(format);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (blockAlign == 0) return kUndeclared;
            // A data chunk of size 24 + 4000 with a block align of 4 holds 1000 frames.
            return static_cast<sf_count_t>((size - sizeof(chunk)) / blockAlign);
        }
        // Rounds the chunk up to 8 bytes: a size of 30 skips 32.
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
    for (size_t walked = 0; walked < kMaxChunksWalked && readBytes(file, chunk, sizeof(chunk));
         ++walked) {
        const uint64_t size = bigEndian(chunk + 4, 4);
        // The COMM body starts with the channel count (2 bytes), then the frame count (4 bytes,
        // big-endian).
        if (std::memcmp(chunk, "COMM", 4) == 0 && size >= 6) {
            unsigned char common[6];
            if (!readBytes(file, common, sizeof(common))) return kUndeclared;
            return static_cast<sf_count_t>(bigEndian(common + 2, 4));
        }
        // AIFF chunks are padded to even length, like RIFF.
        file.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
    }
    return kUndeclared;
}

// Core Audio Format: the valid frames of the packet table when there is one,
// else the data chunk's size (less its edit count) over the packet size.
sf_count_t cafDeclaredFrames(std::ifstream& file) {
    // The 8-byte file header is the type, a version and flags; only the type is checked.
    unsigned char header[8];
    if (!readBytes(file, header, sizeof(header)) || std::memcmp(header, "caff", 4) != 0) {
        return kUndeclared;
    }
    uint64_t bytesPerPacket = 0;
    uint64_t framesPerPacket = 0;
    unsigned char chunk[12];
    for (size_t walked = 0; walked < kMaxChunksWalked && readBytes(file, chunk, sizeof(chunk));
         ++walked) {
        // Chunk headers are 12 bytes: 4-byte type, then an 8-byte signed size, which is -1 for an
        // open data chunk.
        const auto size = static_cast<int64_t>(bigEndian(chunk + 4, 8));
        int64_t consumed = 0;
        if (std::memcmp(chunk, "desc", 4) == 0 && size >= 32) {
            unsigned char description[32];
            if (!readBytes(file, description, sizeof(description))) return kUndeclared;
            // In the description, bytes per packet and frames per packet sit at 16 and 20, after
            // the rate, format id and flags.
            bytesPerPacket = bigEndian(description + 16, 4);
            framesPerPacket = bigEndian(description + 20, 4);
            consumed = 32;
        } else if (std::memcmp(chunk, "pakt", 4) == 0 && size >= 16) {
            unsigned char table[16];
            if (!readBytes(file, table, sizeof(table))) return kUndeclared;
            // The packet table gives the packet count first and the valid frames at offset 8; this
            // returns before any data chunk is reached.
            return static_cast<sf_count_t>(bigEndian(table + 8, 8));
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // -1: the data runs to the end of the file, as a stream writes it.
            if (size < 4 || bytesPerPacket == 0 || framesPerPacket == 0) return kUndeclared;
            // The data body starts with a 4-byte edit count: size 4 + 8192 at 4 bytes and 1 frame
            // per packet gives 2048 frames.
            return static_cast<sf_count_t>(static_cast<uint64_t>(size - 4) / bytesPerPacket *
                                           framesPerPacket);
        }
        // A size below what was read would seek backwards and could loop over the same chunk.
        if (size < consumed) return kUndeclared;
        file.seekg(static_cast<std::streamoff>(size - consumed), std::ios::cur);
    }
    return kUndeclared;
}

constexpr uint64_t kMostChannelsRead = 1024;  // libsndfile's limit

// What a WAV's format chunk says that libsndfile would only call an internal
// error or a count it cannot take; empty when it says nothing wrong.
std::string riffFault(const std::string& path) {
    // Opens its own stream, separate from libsndfile's failed attempt.
    std::ifstream file(path, std::ios::binary);
    unsigned char header[12];
    if (!readBytes(file, header, sizeof(header)) || std::memcmp(header + 8, "WAVE", 4) != 0) {
        return {};
    }
    unsigned char chunk[8];
    for (size_t walked = 0; walked < kMaxChunksWalked && readBytes(file, chunk, sizeof(chunk));
         ++walked) {
        const uint64_t size = littleEndian(chunk + 4, 4);
        // Every chunk other than a format chunk of at least 16 bytes is skipped, with its pad
        // byte.
        if (std::memcmp(chunk, "fmt ", 4) != 0 || size < 16) {
            file.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
            continue;
        }
        unsigned char format[16];
        if (!readBytes(file, format, sizeof(format))) return {};
        // Channels at offset 2 and rate at offset 4 of the format body.
        const uint64_t channels = littleEndian(format + 2, 2);
        const uint64_t rate = littleEndian(format + 4, 4);
        // The rate is tested before the channels, so a header with both at 0 reports the rate.
        if (rate == 0) return "its header gives a sample rate of 0 Hz, so it is damaged";
        if (channels == 0) return "its header gives 0 channels, so it is damaged";
        if (channels > kMostChannelsRead) {
            return "its header gives " + std::to_string(channels) + " channels; at most " +
                   std::to_string(kMostChannelsRead) + " can be read";
        }
        return {};
    }
    return {};
}

// The frames a file's container declares, or kUndeclared.
sf_count_t declaredFrames(const std::string& path, const SF_INFO& info) {
    // Re-reads the path with its own stream; libsndfile's handle is left untouched.
    std::ifstream file(path, std::ios::binary);
    if (!file) return kUndeclared;
    // Dispatches on the container libsndfile detected; WAVEX and RF64 share the RIFF walker, which
    // checks for both ids.
    switch (info.format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64: return riffDeclaredFrames(file);
        case SF_FORMAT_W64: return wave64DeclaredFrames(file);
        case SF_FORMAT_AIFF: return aiffDeclaredFrames(file);
        case SF_FORMAT_CAF: return cafDeclaredFrames(file);
        case SF_FORMAT_FLAC:  // STREAMINFO's total, which a stream leaves at 0 (SF_COUNT_MAX here)
            return info.frames > 0 && info.frames < SF_COUNT_MAX ? info.frames : kUndeclared;
        default: return kUndeclared;
    }
}

// The frames declared by a file libsndfile would not open, told by its first bytes.
sf_count_t declaredFramesByMagic(const std::string& path) {
    // Zero-filled, so a file shorter than 4 bytes matches no magic and gives no count.
    char magic[4] = {};
    std::ifstream(path, std::ios::binary).read(magic, sizeof(magic));
    SF_INFO info{};
    if (std::memcmp(magic, "caff", 4) == 0) {
        info.format = SF_FORMAT_CAF;
    } else if (std::memcmp(magic, "RIFF", 4) == 0 || std::memcmp(magic, "RF64", 4) == 0) {
        // RF64 goes to the RIFF walker too, which tells the two apart by the header.
        info.format = SF_FORMAT_WAV;
    } else if (std::memcmp(magic, "FORM", 4) == 0) {
        info.format = SF_FORMAT_AIFF;
    } else if (std::memcmp(magic, "riff", 4) == 0) {
        info.format = SF_FORMAT_W64;
    } else {
        return kUndeclared;
    }
    // Only the major type in info is set; declaredFrames uses nothing else for these containers.
    return declaredFrames(path, info);
}

// A stream's header is gone once read, so libsndfile's count stands for it,
// unless it is one of the "as long as it goes" sizes that streams declare.
sf_count_t streamDeclaredFrames(const SF_INFO& info) {
    // Any declared data of this many bytes or more is taken as open-ended rather than as a length.
    constexpr uint64_t kOpenEnded =
        0x7F000000;  // bytes: sox writes 0x7FFFF000, others 2^32-1 or more
    const auto major = info.format & SF_FORMAT_TYPEMASK;
    const bool declares = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX ||
                          major == SF_FORMAT_AIFF || major == SF_FORMAT_W64 ||
                          major == SF_FORMAT_AU;
    // Coded subtypes give width 0, and then no count is trusted.
    const int width = bytesPerSample(info.format & SF_FORMAT_SUBMASK);
    // 44,100 frames of 16-bit stereo are 176,400 bytes, well below the threshold, so the count
    // stands; a pipe's maximal size is refused as a count.
    if (!declares || width == 0 || info.frames <= 0 ||
        static_cast<uint64_t>(info.frames) * static_cast<uint64_t>(width * info.channels) >=
            kOpenEnded) {
        return kUndeclared;
    }
    return info.frames;
}

// libsndfile's words without the closing full stop, to go on with ours.
std::string sndfileText(const char* text) {
    // A null text from libsndfile becomes "unknown error"; trailing full stops and spaces are
    // stripped, so "Bad header. " becomes "Bad header".
    std::string words = text != nullptr ? text : "unknown error";
    while (!words.empty() && (words.back() == '.' || words.back() == ' ')) words.pop_back();
    return words;
}

constexpr int kMaxSampleRate = 1000000;  // beyond any audio: a header that claims more is damaged

// Extensions libsndfile does not list itself.
struct Alias {
    const char* extension;
    int major;
};
// Aliases are checked after libsndfile's own extensions, so libsndfile's mapping wins when both
// list one.
constexpr Alias kAliases[] = {
    {"aif", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF}, {"ogg", SF_FORMAT_OGG},
    {"opus", SF_FORMAT_OGG}, {"wave", SF_FORMAT_WAV},  {"mp3", SF_FORMAT_MPEG},
    {"oga", SF_FORMAT_OGG},
};

struct NamedSubtype {
    const char* name;
    int subtypes[2];  // alternatives in order of preference; 0 ends the list
};
// Names the --sample-format and --raw-input words; pcm8 tries signed first, then unsigned, so a
// container holding only one of them still gets 8-bit samples.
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

// Walks libsndfile's list of major formats, collecting each extension once into known as " ext,"
// for messages, and returns the first major whose extension matches, or 0.
int majorForExtension(const std::string& extension, std::string& known) {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(count));
    int found = 0;
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof(info));
        const std::string own = info.extension != nullptr ? info.extension : "";
        // The surrounding space and comma keep "aif" from matching inside "aiff".
        if (known.find(" " + own + ",") == std::string::npos) {
            known += " " + own + ",";
        }
        if (found == 0 && own == extension) {
            found = info.format;  // the first listed wins: plain WAV before WAVEX
        }
    }
    // Aliases are added to known the same way, so the message lists them too.
    for (const Alias& alias : kAliases) {
        if (known.find(std::string(" ") + alias.extension + ",") == std::string::npos) {
            known += std::string(" ") + alias.extension + ",";
        }
        if (found == 0 && extension == alias.extension) {
            found = alias.major;
        }
    }
    if (!known.empty()) {
        // Drops the final comma, leaving " wav, aiff, ..." for the caller to append after a colon.
        known.pop_back();
    }
    return found;
}

// True for the uncoded PCM and float subtypes, whose values survive a decode unchanged.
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

// Asks libsndfile whether the combination can be written, without opening anything.
bool holds(int format, int channels, int sampleRate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    return sf_format_check(&info) != 0;
}

}  // namespace

// Parses --raw-input such as 48000:2:float into a little-endian raw layout; any mismatch throws
// UsageError naming the part that failed.
SF_INFO rawLayout(const std::string& text) {
    const auto bad = [&text](const std::string& why) {
        return UsageError("--raw-input wants RATE:CHANNELS:FORMAT such as 48000:2:float, not '" +
                          text + "'" + (why.empty() ? "" : ": " + why));
    };
    const size_t first = text.find(':');
    // The second colon is searched after the first; without two colons nothing else is parsed.
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) throw bad("");
    char* end = nullptr;
    const long rate = std::strtol(text.c_str(), &end, 10);
    // strtol must stop exactly at the first colon, so "48k:2:float" fails here, as does a rate
    // outside 1 to kMaxSampleRate.
    if (end != text.c_str() + first || rate < 1 || rate > kMaxSampleRate) throw bad("the rate");
    const long channels = std::strtol(text.c_str() + first + 1, &end, 10);
    // The same test for channels: only 1 or 2 pass.
    if (end != text.c_str() + second || channels < 1 || channels > 2)
        throw bad("one or two channels");
    // Compared lowercased, so "FLOAT" is accepted.
    const std::string format = lowerCase(text.substr(second + 1));
    for (const NamedSubtype& named : kSampleFormats) {
        // "vorbis" and "opus" are in the table but not plain samples, so they fall through to the
        // error.
        if (format != named.name || !isPlainSamples(named.subtypes[0])) continue;
        SF_INFO info{};
        info.format = SF_FORMAT_RAW | named.subtypes[0] | SF_ENDIAN_LITTLE;
        info.samplerate = static_cast<int>(rate);
        info.channels = static_cast<int>(channels);
        return info;
    }
    throw bad("the format is one of pcm8, pcm16, pcm24, pcm32, float, double");
}

std::string extensionOf(const std::string& path) {
    // The extension is what follows the last dot, unless that dot lies in a directory name:
    // "dir.d/file" gives none.
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return lowerCase(path.substr(dot + 1));
}

std::string formatName(int format, bool subtype) {
    SF_FORMAT_INFO info{};
    // Masks to the subtype or the container, whichever is asked for.
    info.format = format & (subtype ? SF_FORMAT_SUBMASK : SF_FORMAT_TYPEMASK);
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) != 0 ||
        info.name == nullptr) {
        // Unnamed formats show as their number instead of failing.
        return "format " + std::to_string(info.format);
    }
    return info.name;
}

SoundReader::SoundReader(const std::string& path, const std::optional<SF_INFO>& raw)
    : shownName(quoted(path)) {
    struct stat status {};
    // stat first, so a missing file reports the system's reason rather than libsndfile's.
    if (stat(path.c_str(), &status) != 0) {
        throw Failure("cannot read " + shownName + ": " + std::strerror(errno));
    }
    // A directory is refused with EISDIR before libsndfile tries it.
    if (S_ISDIR(status.st_mode)) {
        throw Failure("cannot read " + shownName + ": " + std::strerror(EISDIR));
    }
    // The raw layout must be in info before sf_open, since a raw file has no header to read it
    // from.
    if (raw) info = *raw;
    file.reset(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        // Only regular files are re-read by the parsers here; a FIFO's bytes would already be
        // consumed.
        if (S_ISREG(status.st_mode)) {
            const std::string fault = riffFault(path);
            if (!fault.empty()) throw Failure("cannot read " + shownName + " as audio: " + fault);
        }
        // libsndfile refuses some containers whose data runs past the end (CAF).
        const std::string why = sndfileText(sf_strerror(nullptr));
        const sf_count_t declared =
            S_ISREG(status.st_mode) ? declaredFramesByMagic(path) : kUndeclared;
        throw Failure("cannot read " + shownName + " as audio: " + why +
                      (declared > 0 ? "; its header promises " + std::to_string(declared) +
                                          " frames, so it is cut short or damaged"
                                    : std::string()));
    }
    checkInfo();
    // Regular files are counted from their header by the walkers; other sources rely on
    // libsndfile's count.
    promised = S_ISREG(status.st_mode) ? declaredFrames(path, info) : streamDeclaredFrames(info);
}

SoundReader::SoundReader(InputStream& stream, std::string name) : shownName(std::move(name)) {
    // libsndfile closes what it is given when it fails, so it gets a copy.
    const int fd = dup(stream.descriptor());
    // dup failing leaves nothing to open, so it is reported with the system's reason.
    if (fd < 0) throw Failure("cannot read " + shownName + ": " + std::strerror(errno));
    if (stream.rawLayout()) info = *stream.rawLayout();
    // SF_TRUE hands the duplicate to libsndfile, which closes it with the handle.
    file.reset(sf_open_fd(fd, SFM_READ, &info, SF_TRUE));
    if (!file) {
        throw Failure("cannot read " + shownName +
                      " as audio: " + sndfileText(sf_strerror(nullptr)) +
                      "; a stream must be WAV, AU, CAF, AIFF, W64 or Ogg, other forms need a "
                      "file name");
    }
    checkInfo();
    // A raw layout with no count from the stream keeps its declared default; a CAF header parsed
    // by readCafHeader supplies its count here.
    promised = stream.rawLayout() ? stream.declaredFrames() : streamDeclaredFrames(info);
}

// ---------------------------------------------------------------- InputStream

InputStream::InputStream(std::istream* stream, int descriptor, const std::optional<SF_INFO>& layout)
    : in(stream), fd(descriptor), raw(layout) {
    // A null stream means reading the descriptor directly; a terminal is refused, since reading
    // would wait for typing.
    if (in == nullptr && isatty(fd) == 1) {
        throw Failure("cannot read standard input: it is a terminal; pipe a sound file into it");
    }
    // libsndfile reads one end of this socket pair while the copier thread feeds the other,
    // ends[1].
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        throw Failure(std::string("cannot read standard input: ") + std::strerror(errno));
    }
    try {
        char magic[4];
        // Peeks 4 bytes unless a raw layout was given; they stay in head so the relay sends them
        // first, unless a CAF header is consumed instead.
        if (!raw && readExactly(magic, sizeof(magic))) {
            head.assign(magic, sizeof(magic));
            if (std::memcmp(magic, "caff", 4) == 0) readCafHeader();
        }
    } catch (...) {
        // A throwing constructor runs no destructor, so both ends are closed here before
        // rethrowing.
        close(ends[0]);
        close(ends[1]);
        throw;
    }
    // The thread starts only after head is settled, and relays head, then the rest of the input,
    // in blocks of up to 64 KiB.
    copier = std::thread([this] {
        const auto send = [this](const char* at, size_t left) {
            while (left > 0) {
                // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
                const ssize_t n = ::send(ends[1], at, left, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                // A send of zero bytes is treated like an error: the thread stops relaying.
                if (n <= 0) return false;  // the reader is gone
                at += n;
                left -= static_cast<size_t>(n);
            }
            return true;
        };
        if (send(head.data(), head.size())) {
            char buffer[1 << 16];
            while (const size_t got = readSome(buffer, sizeof(buffer))) {
                if (!send(buffer, got)) break;
            }
        }
        // Shutting down the write side lets the reader see end of file after the last byte.
        shutdown(ends[1], SHUT_WR);
    });
}

InputStream::~InputStream() {
    shutdown(ends[0], SHUT_RDWR);  // a copier still sending stops
    // Joined before closing, so the thread never sends on a closed descriptor.
    copier.join();
    close(ends[0]);
    close(ends[1]);
}

size_t InputStream::readSome(char* into, size_t size) {
    // For an istream, a short read at end of input still returns the bytes that arrived, through
    // gcount.
    if (in != nullptr) {
        in->read(into, static_cast<std::streamsize>(size));
        return static_cast<size_t>(in->gcount());
    }
    for (;;) {
        const ssize_t n = ::read(fd, into, size);
        if (n < 0 && errno == EINTR) continue;
        // Errors and end of input both give 0, so callers cannot tell them apart.
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
}

// Loops until size bytes arrive; returns false at end of input, with any partial bytes left in
// into.
bool InputStream::readExactly(char* into, size_t size) {
    size_t done = 0;
    while (done < size) {
        const size_t got = readSome(into + done, size - done);
        if (got == 0) return false;
        done += got;
    }
    return true;
}

namespace {

Failure damagedCaf(const std::string& why) {
    return Failure("cannot read standard input as CAF: " + why);
}

// A CAF description chunk ('desc') as the raw layout it names; plain samples only.
SF_INFO cafLayout(const std::string& body) {
    constexpr uint32_t kFloatFlag = 1;
    constexpr uint32_t kLittleEndianFlag = 2;
    const auto* d = reinterpret_cast<const unsigned char*>(body.data());
    // The rate is a big-endian 64-bit float: its bytes are assembled as an integer, then copied
    // bit for bit into a double.
    uint64_t rateBits = bigEndian(d, 8);
    double rate;
    std::memcpy(&rate, &rateBits, sizeof(rate));
    const uint64_t flags = bigEndian(d + 12, 4);
    const uint64_t channels = bigEndian(d + 24, 4);
    // Flags at 12, channels per frame at 24 and bits per channel at 28 of the description.
    const uint64_t bits = bigEndian(d + 28, 4);
    int subtype = 0;
    if ((flags & kFloatFlag) != 0) {
        subtype = bits == 32 ? SF_FORMAT_FLOAT : bits == 64 ? SF_FORMAT_DOUBLE : 0;
    } else {
        // Integer samples of 8 bits are taken as signed.
        subtype = bits == 8    ? SF_FORMAT_PCM_S8
                  : bits == 16 ? SF_FORMAT_PCM_16
                  : bits == 24 ? SF_FORMAT_PCM_24
                  : bits == 32 ? SF_FORMAT_PCM_32
                               : 0;
    }
    // The rate test is written as a negation so that a NaN rate also fails.
    if (std::memcmp(d + 8, "lpcm", 4) != 0 || subtype == 0 || channels == 0 || channels > 1024 ||
        !(rate >= 1.0 && rate <= 1e9)) {
        throw damagedCaf("only plain samples (lpcm) can be read as a stream; give a file name");
    }
    SF_INFO found{};
    found.format = SF_FORMAT_RAW | subtype |
                   ((flags & kLittleEndianFlag) != 0 ? SF_ENDIAN_LITTLE : SF_ENDIAN_BIG);
    found.channels = static_cast<int>(channels);
    // Rounds to whole hertz: 44100.0 gives 44100.
    found.samplerate = static_cast<int>(std::lround(rate));
    return found;
}

}  // namespace

// Chunks up to the data chunk: its description ('desc') says how the samples
// are laid out. The header is consumed; the relay starts at the first sample.
void InputStream::readCafHeader() {
    // A chunk before the samples is buffered whole, so its size is capped at 16 MiB.
    constexpr uint64_t kLongestChunkSkipped = 1 << 24;
    unsigned char rest[4];
    // The rest of the 8-byte file header after the 4 bytes already peeked: version and flags, not
    // checked.
    if (!readExactly(reinterpret_cast<char*>(rest), sizeof(rest)))
        throw damagedCaf("the header ends early");
    std::optional<SF_INFO> layout;
    for (;;) {
        unsigned char chunk[12];
        if (!readExactly(reinterpret_cast<char*>(chunk), sizeof(chunk))) {
            throw damagedCaf("no data chunk");
        }
        // Read as signed: a data size of -1 means the samples run to the end.
        const auto size = static_cast<int64_t>(bigEndian(chunk + 4, 8));
        if (std::memcmp(chunk, "data", 4) == 0) {
            // The layout must be known before the samples, since nothing later could be reread on
            // a stream.
            if (!layout) throw damagedCaf("the data chunk comes before the description");
            char editCount[4];
            if (!readExactly(editCount, sizeof(editCount)))
                throw damagedCaf("the header ends early");
            const int width = bytesPerSample(layout->format & SF_FORMAT_SUBMASK);
            // size 4 + 4800 for 16-bit stereo (2 bytes × 2 channels) gives 1200 frames; a size of
            // -1 or 4 leaves declared as it was.
            if (size > 4) declared = (size - 4) / (width * layout->channels);
            // After the edit count the next byte read is the first sample, where the relay starts.
            break;
        }
        if (size < 0 || static_cast<uint64_t>(size) > kLongestChunkSkipped) {
            throw damagedCaf("a chunk before the samples claims " + std::to_string(size) +
                             " bytes");
        }
        // The body is read, not skipped, because a stream cannot seek.
        std::string body(static_cast<size_t>(size), '\0');
        if (!readExactly(body.data(), body.size())) throw damagedCaf("the header ends early");
        // A later description replaces an earlier one.
        if (std::memcmp(chunk, "desc", 4) == 0 && body.size() >= 32) layout = cafLayout(body);
    }
    // raw makes the reader open the relayed bytes as raw samples; clearing head keeps the header
    // bytes out of the relay.
    raw = layout;
    head.clear();
}

namespace {

struct StringField {
    int type;
    const char* name;
};
// Serves both reading metadata and naming fields that could not be carried to the output.
constexpr StringField kStringFields[] = {
    {SF_STR_TITLE, "title"},
    {SF_STR_COPYRIGHT, "copyright"},
    {SF_STR_SOFTWARE, "software"},
    {SF_STR_ARTIST, "artist"},
    {SF_STR_COMMENT, "comment"},
    {SF_STR_DATE, "date"},
    {SF_STR_ALBUM, "album"},
    {SF_STR_LICENSE, "license"},
    {SF_STR_TRACKNUMBER, "track number"},
    {SF_STR_GENRE, "genre"},
};

}  // namespace

Metadata SoundReader::metadata() const {
    Metadata found;
    // A reader without a file (the silence source) has no metadata.
    if (!file) return found;
    SF_BROADCAST_INFO broadcast{};
    if (sf_command(file.get(), SFC_GET_BROADCAST_INFO, &broadcast, sizeof(broadcast)) == SF_TRUE) {
        found.broadcast = broadcast;
    }
    for (const StringField& field : kStringFields) {
        const char* text = sf_get_string(file.get(), field.type);
        // Empty strings are not kept.
        if (text != nullptr && *text != '\0') found.strings.emplace_back(field.type, text);
    }
    return found;
}

void SoundReader::checkInfo() {
    // Zero or negative channels or rate are refused before the upper bound is checked.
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

// A silence source: mono, no file, with the frame count given.
SoundReader::SoundReader(int rate, sf_count_t frames, std::string name)
    : shownName(std::move(name)), silenceLeft(frames) {
    info.channels = 1;
    info.samplerate = rate;
    info.frames = frames;
}

size_t SoundReader::read(float* interleaved, size_t frames) {
    if (!file) {
        // With 1000 frames left and blocks of 512, reads give 512, then 488, then 0, which ends
        // the caller's loop.
        const auto count =
            static_cast<size_t>(std::min<sf_count_t>(silenceLeft, static_cast<sf_count_t>(frames)));
        std::fill(interleaved, interleaved + count, 0.0f);
        silenceLeft -= static_cast<sf_count_t>(count);
        return count;
    }
    // After a damaged end, every later read gives 0; brokenOff keeps libsndfile's reason.
    if (!brokenOff.empty()) return 0;
    const sf_count_t got = sf_readf_float(file.get(), interleaved, static_cast<sf_count_t>(frames));
    // Zero frames without an error is the normal end of the file.
    if (got < 0 || (got == 0 && sf_error(file.get()) != SF_ERR_NO_ERROR)) {
        const std::string why = sndfileText(sf_strerror(file.get()));
        if (promised > framesSoFar) {  // a damaged end, as of a file cut short
            // A header promising 10,000 frames and failing after 6000 ends the input quietly
            // instead of aborting the render.
            brokenOff = why;
            return 0;
        }
        throw Failure("error reading " + shownName + ": " + why);
    }
    framesSoFar += got;
    return static_cast<size_t>(got);
}

namespace {

// The container the name (or --type) asks for.
int outputMajor(const std::string& outPath, const std::string& type, const std::string& extension) {
    // known collects the extensions for the message when nothing matches.
    std::string known;
    const int major = majorForExtension(extension, known);
    if (major != 0) return major;
    // A bad --type is a usage error; a name with no usable extension is an ordinary Failure naming
    // the path.
    if (!type.empty()) throw UsageError("unknown --type '" + type + "'; use one of:" + known);
    throw Failure("cannot tell the output format from the name '" + outPath +
                  "'; use one of these extensions:" + known);
}

// Coded formats that the name settles (MP3, Opus): the sample format cannot be chosen.
OutputFormat codedFormat(int major, const std::string& sampleFormat, int channels, int sampleRate) {
    const bool mp3 = major == SF_FORMAT_MPEG;
    const int subtype = mp3 ? SF_FORMAT_MPEG_LAYER_III : SF_FORMAT_OPUS;
    const char* what = mp3 ? "MP3 (MPEG Layer III)" : "Opus";
    // A sample format is accepted only if it repeats the codec, in any case: "OPUS" for an Opus
    // file.
    if (!sampleFormat.empty() && lowerCase(sampleFormat) != (mp3 ? "mp3" : "opus")) {
        throw Failure(std::string(what) + " files hold only " + what + " audio, not " +
                      sampleFormat + " samples");
    }
    // The table check comes first for a precise message: 44100 Hz passes for MP3 but not for Opus.
    if (mp3 ? !oneOf(sampleRate, kMp3Rates) : !oneOf(sampleRate, kOpusRates)) {
        throw Failure(std::string(what) + " takes only these sample rates: " +
                      (mp3 ? rateList(kMp3Rates) : rateList(kOpusRates)) + " Hz; the input is at " +
                      std::to_string(sampleRate) + " Hz");
    }
    if (!holds(major | subtype, channels, sampleRate)) {
        // Retrying with two channels tells a channel limit apart from a libsndfile built without
        // the coder.
        if (channels > 2 && holds(major | subtype, 2, sampleRate)) {
            throw Failure(std::string(what) + " holds one or two channels, not " +
                          std::to_string(channels) + "; name a WAV, FLAC or CAF output");
        }
        throw Failure(std::string("this libsndfile cannot write ") + what);
    }
    OutputFormat chosen;
    chosen.format = major | subtype;
    return chosen;
}

// The sample format --sample-format names, where the container holds it.
OutputFormat requestedFormat(int major, const std::string& sampleFormat, int channels,
                             int sampleRate) {
    const std::string wanted = lowerCase(sampleFormat);
    for (const NamedSubtype& named : kSampleFormats) {
        if (wanted != named.name) continue;
        // Alternatives are tried in order; a 0 entry is skipped.
        for (int subtype : named.subtypes) {
            if (subtype != 0 && holds(major | subtype, channels, sampleRate)) {
                OutputFormat chosen;
                chosen.format = major | subtype;
                return chosen;
            }
        }
        // The name is known but the container cannot take it at this channel count and rate.
        throw Failure(formatName(major, false) + " files cannot hold " + named.name + " samples (" +
                      std::to_string(channels) + " channels, " + std::to_string(sampleRate) +
                      " Hz)");
    }
    std::string names;
    for (const NamedSubtype& named : kSampleFormats) names += std::string(" ") + named.name;
    // An unknown name lists every word of the table.
    throw UsageError("unknown sample format '" + sampleFormat + "'; choose one of:" + names);
}

// Only plain samples carry over: a coded input (MP3, Vorbis, ADPCM, ...) has
// been decoded, and its coding may not exist, or not be writable, in OUT's
// container even where libsndfile's check lets it pass.
std::optional<OutputFormat> keptInputFormat(int major, int inputSubtype, int channels,
                                            int sampleRate) {
    std::vector<int> candidates;
    // A coded input gives no candidate, so the richest format is chosen instead.
    if (isPlainSamples(inputSubtype)) candidates.push_back(inputSubtype);
    // Swapping 8-bit signedness keeps 8-bit depth where the container holds only the other kind.
    if (inputSubtype == SF_FORMAT_PCM_U8) candidates.push_back(SF_FORMAT_PCM_S8);
    if (inputSubtype == SF_FORMAT_PCM_S8) candidates.push_back(SF_FORMAT_PCM_U8);
    for (int subtype : candidates) {
        if (holds(major | subtype, channels, sampleRate)) {
            OutputFormat chosen;
            chosen.format = major | subtype;
            return chosen;
        }
    }
    return std::nullopt;
}

// The container cannot keep the input's samples: the richest it holds, else
// the first coding libsndfile lists for it (DPCM for XI, A-law for WVE).
OutputFormat richestFormat(int major, int inputSubtype, int channels, int sampleRate) {
    // Tried in this order of preference, then every subtype libsndfile lists; duplicates are
    // harmless since the first one held wins.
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
        OutputFormat chosen;
        chosen.format = major | subtype;
        // With no input coding to compare, no note is given.
        if (inputSubtype == 0) return chosen;  // no input format to keep
        // Picking the input's own coded format means decoding and encoding again, which the note
        // warns of.
        if (subtype == inputSubtype) {
            chosen.note = "the input's " + formatName(inputSubtype, true) +
                          " is decoded and coded again, with a new generation of its losses";
            return chosen;
        }
        chosen.note = formatName(major, false) + " cannot hold the input's " +
                      formatName(inputSubtype, true) + " samples; writing " +
                      formatName(subtype, true);
        return chosen;
    }
    // Reached only when the container takes no coding at all at this channel count and rate.
    throw Failure(formatName(major, false) + " files cannot hold " + std::to_string(channels) +
                  " channels at " + std::to_string(sampleRate) + " Hz");
}

}  // namespace

OutputFormat chooseOutputFormat(const std::string& outPath, const std::string& type,
                                int inputFormat, const std::string& sampleFormat, int channels,
                                int sampleRate) {
    // --type replaces the extension when given.
    const std::string extension = type.empty() ? extensionOf(outPath) : lowerCase(type);
    const int major = outputMajor(outPath, type, extension);
    // Opus shares Ogg's container, so it is told by the extension; ".ogg" goes on to the general
    // path.
    if (major == SF_FORMAT_MPEG || extension == "opus")
        return codedFormat(major, sampleFormat, channels, sampleRate);
    // Order of choice: a requested sample format, then the input's plain samples, then the richest
    // the container holds.
    if (!sampleFormat.empty()) return requestedFormat(major, sampleFormat, channels, sampleRate);
    const int inputSubtype = inputFormat & SF_FORMAT_SUBMASK;
    if (auto kept = keptInputFormat(major, inputSubtype, channels, sampleRate)) return *kept;
    return richestFormat(major, inputSubtype, channels, sampleRate);
}

namespace {

void putLittle(std::string& out, uint64_t value, int bytes) {
    // Writes the lowest byte first: 16 in 4 bytes gives 10 00 00 00.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

constexpr uint64_t kLargest32BitData = 0xFFFFFFFFu - 4096;  // room left for the header
constexpr uint32_t kOpenWavDataBytes = 0x7FFFF000u;  // what sox writes when it cannot seek back
// WAVE format tags: 1 for integer PCM, 3 for IEEE float.
constexpr uint16_t kWavPcm = 1;
constexpr uint16_t kWavFloat = 3;

// A RIFF WAVE header whose sizes say "as long as it goes", for a pipe.
std::string openWavHeader(int subtype, int channels, int rate) {
    const int width = bytesPerSample(subtype);
    const uint32_t blockAlign = static_cast<uint32_t>(width * channels);
    // Rounded down to whole frames: with 6-byte frames (24-bit stereo) up to 5 bytes are dropped.
    const uint32_t dataBytes = kOpenWavDataBytes / blockAlign * blockAlign;
    const bool floating = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    std::string header = "RIFF";
    // The RIFF size adds 36: "WAVE" (4), the format chunk with its header (8 + 16) and the data
    // chunk header (8).
    putLittle(header, dataBytes + 36, 4);
    header += "WAVEfmt ";
    putLittle(header, 16, 4);
    putLittle(header, floating ? kWavFloat : kWavPcm, 2);
    putLittle(header, static_cast<uint64_t>(channels), 2);
    putLittle(header, static_cast<uint64_t>(rate), 4);
    // Bytes per second: 48000 Hz with 8-byte frames (float stereo) gives 384,000.
    putLittle(header, static_cast<uint64_t>(rate) * blockAlign, 4);
    putLittle(header, blockAlign, 2);
    putLittle(header, static_cast<uint64_t>(width * 8), 2);
    header += "data";
    putLittle(header, dataBytes, 4);
    return header;
}

// libsndfile keeps RF64's PEAK chunk, with the time of writing in it: set to
// 0, so that the same render gives the same bytes.
void clearPeakTime(int fd) {
    // Only the first 4096 bytes are searched; the PEAK chunk must lie within them.
    unsigned char head[4096];
    const ssize_t got = pread(fd, head, sizeof(head), 0);
    if (got < 12 || std::memcmp(head, "RF64", 4) != 0) return;
    // Each chunk needs 16 bytes in the buffer: the 8-byte header, the 4-byte version and the
    // 4-byte time.
    for (size_t at = 12; at + 16 <= static_cast<size_t>(got);) {
        const uint64_t size = littleEndian(head + at + 4, 4);
        if (std::memcmp(head + at, "PEAK", 4) == 0) {
            const unsigned char zero[4] = {0, 0, 0, 0};
            // The time follows the chunk header and the version, at offset 12 from the chunk's
            // start.
            if (pwrite(fd, zero, sizeof(zero), static_cast<off_t>(at + 12)) != 4) return;
            return;
        }
        // The search stops at the data chunk, as nothing after it is read.
        if (std::memcmp(head + at, "data", 4) == 0) return;
        // Steps over header, body and pad byte.
        at += 8 + size + (size & 1);
    }
}

// Ogg's page checksum: CRC-32 with polynomial 0x04C11DB7, MSB first, from 0.
uint32_t oggCrc(const unsigned char* bytes, size_t size) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint32_t>(bytes[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

constexpr uint32_t kOggSerial = 0x4B4C564Fu;  // any fixed number: one stream per file
// A page header is 27 bytes, with the segment count in its last byte.
constexpr size_t kOggHeader = 27;

// libsndfile gives each Ogg stream a random serial number: every page gets a
// fixed one instead, and its checksum again, so that the same render gives the
// same bytes.
void fixOggSerial(int fd) {
    // Room for the largest page: the header, 255 segment lengths and 255 segments of 255 bytes.
    std::vector<unsigned char> page(kOggHeader + 255 + 255 * 255);
    for (off_t at = 0;;) {
        if (pread(fd, page.data(), kOggHeader, at) != static_cast<ssize_t>(kOggHeader) ||
            std::memcmp(page.data(), "OggS", 4) != 0) {
            return;
        }
        const size_t segments = page[26];
        if (pread(fd, page.data() + kOggHeader, segments, at + static_cast<off_t>(kOggHeader)) !=
            static_cast<ssize_t>(segments)) {
            return;
        }
        size_t body = 0;
        // The body's length is the sum of the segment lengths.
        for (size_t i = 0; i < segments; ++i) body += page[kOggHeader + i];
        const size_t size = kOggHeader + segments + body;
        if (pread(fd, page.data(), size, at) != static_cast<ssize_t>(size)) return;
        // The serial sits at 14 and the checksum at 22, both little-endian; the checksum field is
        // zeroed because it is computed over the page with itself at 0.
        for (int i = 0; i < 4; ++i) {
            page[14 + i] = static_cast<unsigned char>(kOggSerial >> (8 * i));
            page[22 + i] = 0;
        }
        const uint32_t crc = oggCrc(page.data(), size);
        for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<unsigned char>(crc >> (8 * i));
        // Only the header is written back: the body is unchanged, but the new checksum covers it.
        if (pwrite(fd, page.data(), kOggHeader, at) != static_cast<ssize_t>(kOggHeader)) return;
        // The walk ends at the first offset without a full "OggS" header, normally the end of the
        // file.
        at += static_cast<off_t>(size);
    }
}

void writeAllTo(int fd, const std::string& bytes, const std::string& name) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // Interrupted writes are retried; a write of zero bytes is reported as EIO.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw Failure("cannot write " + name + ": " + std::strerror(n < 0 ? errno : EIO));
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
    // No CAF: a CAF stream leaves its data size open (-1), which neither sox nor
    // libsndfile reads back.
    const bool ownHeader = major == SF_FORMAT_WAV && bytesPerSample(subtype) > 0;
    // These containers can be written without going back to fill in a length; plain-sample WAV is
    // written with its own open header instead.
    const bool streams = major == SF_FORMAT_AU || major == SF_FORMAT_RAW ||
                         major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG ||
                         major == SF_FORMAT_MPEG;
    if (!ownHeader && !streams) {
        throw Failure(formatName(format, false) + " cannot be written as a stream to " + path +
                      ": its header needs the length first; a stream takes WAV, AU, raw, "
                      "FLAC, Ogg or MP3 (--type wav), or name an output file");
    }
    // The open-ended WAV header goes out first, then libsndfile writes headerless little-endian
    // samples after it.
    if (ownHeader) {
        writeAllTo(fd, openWavHeader(subtype, channels, sampleRate), path);
        // WAV's 8-bit samples are unsigned.
        const int rawSubtype = subtype == SF_FORMAT_PCM_S8 ? SF_FORMAT_PCM_U8 : subtype;
        info.format = SF_FORMAT_RAW | rawSubtype | SF_ENDIAN_LITTLE;
    }
    // SF_FALSE leaves the descriptor open for the caller.
    file.reset(sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE));
    if (!file) {
        throw Failure("cannot write " + formatName(format, false) + " to " + path + ": " +
                      sndfileText(sf_strerror(nullptr)));
    }
    // Both constructors apply the same settings once the file is open.
    settle();
}

SoundWriter::SoundWriter(PendingFile& pending, int format, int channels, int sampleRate,
                         sf_count_t mostFrames)
    : path(quoted(pending.destination())) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    const int major = format & SF_FORMAT_TYPEMASK;
    const uint64_t bytesPerFrame =
        static_cast<uint64_t>(bytesPerSample(format & SF_FORMAT_SUBMASK)) *
        static_cast<uint64_t>(channels);
    // A WAV that may pass 4 GiB is begun as RF64, which libsndfile writes back
    // as a WAV when it closes below that; any other WAV stays as it is.
    const bool mayPass =
        mostFrames > 0 && static_cast<uint64_t>(mostFrames) * bytesPerFrame > kLargest32BitData;
    // At 8 bytes a frame (float stereo), more than about 536.9 million frames, a little over three
    // hours at 48 kHz, begin as RF64; an unknown count (0 or less) never does.
    const bool wav = major == SF_FORMAT_WAV && mayPass;
    if (wav) info.format = SF_FORMAT_RF64 | (format & ~SF_FORMAT_TYPEMASK);
    // The descriptor is kept for the patches in finish.
    descriptor = pending.descriptor();
    container = major;
    // The PendingFile keeps the descriptor: it closes it before renaming.
    file.reset(sf_open_fd(pending.descriptor(), SFM_WRITE, &info, SF_FALSE));
    if (!file) {
        throw Failure("cannot write " + path + ": " + sf_strerror(nullptr));
    }
    // Lets libsndfile write a plain WAV header when the file stays small.
    if (wav) sf_command(file.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // Containers sized in 32 bits get a frame size, which turns on checkRoom's 4 GiB guard.
    if (!wav && (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_AIFF ||
                 major == SF_FORMAT_AU)) {
        frameBytes = bytesPerFrame;
    }
    settle();
}

// Called after each successful open, before any samples are written.
void SoundWriter::settle() {
    // Out-of-range samples clip instead of wrapping around in integer formats.
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The PEAK chunk carries the time of writing: identical renders would differ.
    sf_command(file.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

void SoundWriter::checkRoom(size_t frames) {
    // A frame size of 0 disables the guard.
    if (frameBytes == 0) return;
    // Counted before writing, so the Failure comes before the block that would pass the limit
    // reaches the file.
    dataBytes += frameBytes * frames;
    if (dataBytes > kLargest32BitData) {
        throw Failure("cannot write " + path +
                      ": its format counts its size in 32 bits and the "
                      "render passes 4 GiB; name the output .rf64 or .w64");
    }
}

void SoundWriter::write(const float* interleaved, size_t frames) {
    checkRoom(frames);
    const sf_count_t written =
        sf_writef_float(file.get(), interleaved, static_cast<sf_count_t>(frames));
    // A short write is treated as a failure, with libsndfile's reason for this handle.
    if (written != static_cast<sf_count_t>(frames)) {
        throw Failure("cannot write " + path + ": " + sf_strerror(file.get()));
    }
}

void SoundWriter::write(const int32_t* interleaved, size_t frames) {
    // Integers here are scaled to the full 32-bit range, as OutputStage shifts them up, which is
    // the range sf_writef_int takes.
    checkRoom(frames);
    const sf_count_t written =
        sf_writef_int(file.get(), interleaved, static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames)) {
        throw Failure("cannot write " + path + ": " + sf_strerror(file.get()));
    }
}

// Returns the items that could not be carried, joined as "the title, the artist and the date";
// empty when all were carried.
std::string SoundWriter::carry(const Metadata& metadata) {
    std::vector<std::string> lost;
    if (metadata.broadcast) {
        SF_BROADCAST_INFO broadcast = *metadata.broadcast;
        if (sf_command(file.get(), SFC_SET_BROADCAST_INFO, &broadcast, sizeof(broadcast)) !=
            SF_TRUE) {
            lost.push_back("the broadcast (bext) chunk");
        }
    }
    for (const auto& [type, text] : metadata.strings) {
        // sf_set_string returns 0 on success; any other value records the field's name as lost.
        if (sf_set_string(file.get(), type, text.c_str()) == 0) continue;
        for (const StringField& field : kStringFields) {
            if (field.type == type) lost.push_back(std::string("the ") + field.name);
        }
    }
    std::string words;
    for (size_t i = 0; i < lost.size(); ++i) {
        words += (i == 0 ? "" : i + 1 == lost.size() ? " and " : ", ") + lost[i];
    }
    return words;
}

void SoundWriter::finish() {
    // Released first, so a failed close is not repeated by the handle's deleter.
    SNDFILE* closing = file.release();
    if (closing != nullptr && sf_close(closing) != 0) {
        throw Failure("cannot finish " + path + ": " + sf_strerror(nullptr));
    }
    // After the close, so libsndfile's buffered bytes are in the file before they are patched;
    // only the pending-file constructor keeps a descriptor.
    if (descriptor >= 0) clearPeakTime(descriptor);
    // Ogg files get a fixed serial and fresh checksums on every page.
    if (descriptor >= 0 && container == SF_FORMAT_OGG) fixOggSerial(descriptor);
}

}  // namespace vst2render
