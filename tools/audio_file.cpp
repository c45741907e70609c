/*
 * Wraps libsndfile for the renderer's audio files. SoundReader opens any file libsndfile reads and
 * yields interleaved float frames. chooseOutputFormat picks a container from the output name's
 * extension and an encoding from an explicit sample-format name or the input's own encoding.
 * SoundWriter writes float frames through the descriptor a PendingFile owns. Failures surface as
 * Failure, and an unknown sample-format name as UsageError.
 */
#include "tools/audio_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "tools/failure.h"

namespace vst2render {

namespace {

// The lambda takes unsigned char because passing a negative char to std::tolower is undefined.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string extensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory name, so "take.1/out" has no extension
    // and yields "", while "mix.WAV" yields "wav".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return lowerCase(path.substr(dot + 1));
}

// Extensions libsndfile does not list itself.
struct Alias {
    const char* extension;
    int major;
};
// Extra extensions that map onto libsndfile major formats, checked only after libsndfile's own
// list.
constexpr Alias kAliases[] = {
    {"aif", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF}, {"ogg", SF_FORMAT_OGG},
    {"opus", SF_FORMAT_OGG},  {"wave", SF_FORMAT_WAV},  {"mp3", SF_FORMAT_MPEG},
};

struct NamedSubtype {
    const char* name;
    int subtypes[2];  // alternatives in order of preference; 0 ends the list
};
// Each name maps to up to two subtypes; pcm8 tries signed before unsigned because a container may
// accept only one of them.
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

// Returns the major format for the extension, or 0 when nothing matches. As a side effect it
// appends every known extension to `known` as " ext," entries and then drops the final comma,
// which gives the list quoted in the error.
int majorForExtension(const std::string& extension, std::string& known) {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(count));
    int found = 0;
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof(info));
        const std::string own = info.extension != nullptr ? info.extension : "";
        // The leading space and trailing comma delimit whole entries, so "aif" is not found inside
        // " aiff," and duplicates are skipped.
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

// True when sf_format_check accepts this major|subtype pair for the given channel count and rate;
// it tests the combination without opening any file.
bool holds(int format, int channels, int sampleRate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    return sf_format_check(&info) != 0;
}

}  // namespace

// Masks the format down to its subtype or major part before asking libsndfile for a name. If the
// lookup fails, the result is "format N", where N is the masked value.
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
    // The stat checks turn a missing path or a directory into errno text before libsndfile would
    // report it more vaguely.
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
    // A header with no channels or no rate is refused here, before any frame is read.
    if (info.channels < 1 || info.samplerate < 1) {
        throw Failure("cannot read '" + path + "' as audio: it reports " +
                      std::to_string(info.channels) + " channels at " +
                      std::to_string(info.samplerate) + " Hz");
    }
}

// `interleaved` must hold frames × channels floats. It returns the frames read, and 0 with no
// error means end of file. A negative count, or 0 with an error, throws.
size_t SoundReader::read(float* interleaved, size_t frames) {
    const sf_count_t got = sf_readf_float(file.get(), interleaved, static_cast<sf_count_t>(frames));
    if (got < 0 || (got == 0 && sf_error(file.get()) != SF_ERR_NO_ERROR)) {
        throw Failure("error reading '" + path + "': " + sf_strerror(file.get()));
    }
    return static_cast<size_t>(got);
}

// Tries three things in order: an explicit sample format (first subtype the container accepts),
// then the input's subtype with an 8-bit sign swap, then the fallback list with a note.
OutputFormat chooseOutputFormat(const std::string& outPath, int inputFormat,
                                const std::string& sampleFormat, int channels, int sampleRate) {
    const std::string extension = extensionOf(outPath);
    std::string known;
    const int major = majorForExtension(extension, known);
    if (major == 0) {
        throw Failure("cannot tell the output format from the name '" + outPath +
                      "'; use one of these extensions:" + known);
    }
    OutputFormat chosen;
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
            // The name matched but no alternative fits; the loop does not go on to other names.
            throw Failure(formatName(major, false) + " files cannot hold " + named.name +
                          " samples (" + std::to_string(channels) + " channels, " +
                          std::to_string(sampleRate) + " Hz)");
        }
        // Reached only when no name in kSampleFormats matched `wanted`.
        std::string names;
        for (const NamedSubtype& named : kSampleFormats) names += std::string(" ") + named.name;
        throw UsageError("unknown sample format '" + sampleFormat + "'; choose one of:" + names);
    }

    const int inputSubtype = inputFormat & SF_FORMAT_SUBMASK;
    std::vector<int> candidates = {inputSubtype};
    // 8-bit input may switch signedness so that containers holding only one 8-bit kind still keep
    // eight bits.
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

// `path` is the destination name, used only in messages.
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
    // A short write counts as a failure.
    if (written != static_cast<sf_count_t>(frames)) {
        throw Failure("cannot write '" + path + "': " + sf_strerror(file.get()));
    }
}

void SoundWriter::finish() {
    // Releasing first means the handle is never closed twice, even when sf_close fails. A second
    // finish() sees nullptr and does nothing.
    SNDFILE* closing = file.release();
    if (closing != nullptr && sf_close(closing) != 0) {
        throw Failure("cannot finish '" + path + "': " + sf_strerror(nullptr));
    }
}

}  // namespace vst2render
