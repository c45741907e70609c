/*
 * Reads and writes VST 2.x program and bank files, and moves state between them and a loaded
 * effect. Writer appends big-endian words and fills in the byte count at offset 4 once the body is
 * known. Reader walks a bounded slice of a byte vector and throws Failure when a read would pass
 * its limit. decodePresetFile picks readBank or readProgram by the kind word at offset 8, and
 * readBank reads each embedded program with readProgram. saveState feeds the effect's chunk or
 * parameter values into the encoders, and loadState chooses between a raw chunk and a decoded
 * preset, then applies it through chunkTaken or setValues.
 */
#include "tools/vst2-render/preset_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "tools/vst2-render/failure.h"
#include "tools/vst2-render/plugin_file.h"

namespace vst2render {

namespace {

constexpr int32_t kFileMagic = mpc::fourCharCode('C', 'c', 'n', 'K');
constexpr int32_t kProgramValues = mpc::fourCharCode('F', 'x', 'C', 'k');
constexpr int32_t kProgramChunk = mpc::fourCharCode('F', 'P', 'C', 'h');
constexpr int32_t kBankValues = mpc::fourCharCode('F', 'x', 'B', 'k');
constexpr int32_t kBankChunk = mpc::fourCharCode('F', 'B', 'C', 'h');
constexpr int32_t kProgramVersion = 1;
constexpr int32_t kBankVersion = 2;  // with the current program
constexpr size_t kNameSize = 28;     // 27 bytes and a zero
// A program's fixed part is seven 4-byte words and the 28-byte name, so its values or its chunk
// size start at offset 56.
constexpr size_t kProgramHeader = 56;
// The bank header is padded to 156 bytes whatever its version, so the programs or the chunk size
// always start there.
constexpr size_t kBankHeader = 156;
// The count at offset 4 covers everything after its own field, so a file's total size is the count
// plus 8.
constexpr size_t kSizeFieldEnd = 8;  // the byte count counts from here

class Writer {
public:
    // Appends the high byte first: 0x01020304 becomes the bytes 01 02 03 04.
    void word(int32_t value) {
        const auto bits = static_cast<uint32_t>(value);
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(bits >> shift));
        }
    }
    // The float's bits go out as one big-endian word, so the value is stored exactly, NaN and
    // infinity included.
    void real(float value) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        word(static_cast<int32_t>(bits));
    }
    // Writes exactly `size` bytes: at most size - 1 bytes of the text, then zeros. A 30-byte name
    // with size 28 keeps 27 bytes and one zero, so a zero always ends the field. `size` must be at
    // least 1.
    void text(const std::string& value, size_t size) {
        const size_t kept = std::min(value.size(), size - 1);
        bytes.insert(bytes.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(kept));
        bytes.resize(bytes.size() + size - kept, 0);
    }
    void zeros(size_t count) { bytes.resize(bytes.size() + count, 0); }
    void raw(const std::vector<uint8_t>& data) {
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    // Fills in the byte count of the file that starts at `start`.
    void sealFrom(size_t start) {
        // Counts from the end of the size field: a program of two values is 64 bytes, so 56 is
        // written. The size word must already be in place, which is why the writers put a 0 there
        // first.
        const auto count = static_cast<uint32_t>(bytes.size() - start - kSizeFieldEnd);
        for (int k = 0; k < 4; ++k) {
            bytes[start + 4 + static_cast<size_t>(k)] = static_cast<uint8_t>(count >> (24 - 8 * k));
        }
    }
    std::vector<uint8_t> bytes;
};

class Reader {
public:
    // Keeps a reference to `data`, so the vector must outlive the reader; reads run from `begin`
    // up to, and never past, `end`.
    Reader(const std::vector<uint8_t>& data, size_t begin, size_t end)
        : bytes(data), at(begin), limit(end) {}
    int32_t word() {
        need(4, "a number");
        uint32_t bits = 0;
        // Big-endian, matching Writer::word.
        for (int k = 0; k < 4; ++k) bits = (bits << 8) | bytes[at++];
        return static_cast<int32_t>(bits);
    }
    float real() {
        const auto bits = static_cast<uint32_t>(word());
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
    std::string text(size_t size) {
        need(size, "a name");
        const auto* start = reinterpret_cast<const char*>(bytes.data() + at);
        at += size;
        // All `size` bytes are consumed, but only those before the first zero are kept, or all of
        // them when none is zero.
        return std::string(start, strnlen(start, size));
    }
    std::vector<uint8_t> raw(size_t size) {
        need(size, "the chunk");
        at += size;
        return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at - size),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    void skip(size_t size) {
        need(size, "the header");
        at += size;
    }
    size_t position() const { return at; }
    size_t left() const { return limit - at; }

private:
    void need(size_t size, const char* what) const {
        // Written as size > limit - at rather than at + size > limit, so a huge size taken from
        // the file cannot wrap around.
        if (size > limit - at) throw Failure(std::string("it ends inside ") + what);
    }
    const std::vector<uint8_t>& bytes;
    size_t at;
    size_t limit;
};

// Checks the common start of a program or bank and returns its kind; `end`
// becomes the end its byte count gives.
int32_t readStart(Reader& reader, size_t begin, size_t available, size_t& end) {
    if (reader.word() != kFileMagic) throw Failure("it does not start with 'CcnK'");
    // Both words are read before `available` is used, so it is at least 8 here and the subtraction
    // cannot wrap. With a count of 100 and 60 bytes available, end = begin + 8 + 52 = begin + 60.
    const auto count = static_cast<uint32_t>(reader.word());
    // Some writers get the count wrong; what is there is read, never more.
    end = begin + kSizeFieldEnd + std::min<size_t>(count, available - kSizeFieldEnd);
    return reader.word();
}

std::string fourChars(int32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((static_cast<uint32_t>(code) >> shift) & 0xFF);
        // Unprintable bytes show as '?', so an error message never carries control characters:
        // kind 0x00414243 reads '?ABC'.
        text += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    return text;
}

FxProgram readProgram(const std::vector<uint8_t>& bytes, size_t begin, size_t available,
                      size_t& next) {
    // This first reader only covers the 12-byte start; the second one is bounded by the end that
    // the byte count gives.
    Reader start(bytes, begin, begin + available);
    size_t end = 0;
    const int32_t kind = readStart(start, begin, available, end);
    if (kind != kProgramValues && kind != kProgramChunk) {
        throw Failure("a program is marked '" + fourChars(kind) + "', not 'FxCk' or 'FPCh'");
    }
    // max() keeps the limit from falling below the position when the count is under 4; the next
    // read then throws instead of running past the file's own end.
    Reader reader(bytes, start.position(), std::max(end, start.position()));
    FxProgram program;
    program.opaque = kind == kProgramChunk;
    reader.word();  // format version: every version reads the same
    program.pluginId = reader.word();
    program.pluginVersion = reader.word();
    // For a chunk program this count is read and not used.
    const int32_t count = reader.word();
    program.name = reader.text(kNameSize);
    if (program.opaque) {
        const auto size = static_cast<uint32_t>(reader.word());
        program.chunk = reader.raw(size);
    } else {
        // Checked before reading, so a negative or huge count fails at once instead of growing
        // `values`: with 40 bytes left, at most 10 values fit.
        if (count < 0 || static_cast<size_t>(count) > reader.left() / 4) {
            throw Failure("it claims " + std::to_string(count) + " values but holds fewer");
        }
        for (int32_t i = 0; i < count; ++i) program.values.push_back(reader.real());
    }
    // The next program starts right after what was read, not at `end`, so bytes the count covers
    // beyond the values are not skipped.
    next = reader.position();
    return program;
}

// Only called for 'FxBk' or 'FBCh', so the kind is not checked again here.
FxBank readBank(const std::vector<uint8_t>& bytes) {
    Reader start(bytes, 0, bytes.size());
    size_t end = 0;
    const int32_t kind = readStart(start, 0, bytes.size(), end);
    Reader reader(bytes, start.position(), std::max(end, start.position()));
    FxBank bank;
    bank.opaque = kind == kBankChunk;
    const int32_t version = reader.word();
    bank.pluginId = reader.word();
    bank.pluginVersion = reader.word();
    bank.programCount = reader.word();
    // Seven words, 28 bytes, have been read so far. Version 2 adds the current program at 28, and
    // both versions skip to offset 156; a version-1 bank leaves currentProgram at 0.
    if (version >= 2) {
        bank.currentProgram = reader.word();
        reader.skip(kBankHeader - 32);
    } else {
        reader.skip(kBankHeader - 28);
    }
    if (bank.opaque) {
        const auto size = static_cast<uint32_t>(reader.word());
        bank.chunk = reader.raw(size);
        return bank;
    }
    // Every embedded program takes at least 56 bytes, so with 600 bytes left at most 10 programs
    // can be there.
    if (bank.programCount < 0 ||
        static_cast<size_t>(bank.programCount) > reader.left() / kProgramHeader) {
        throw Failure("it claims " + std::to_string(bank.programCount) +
                      " programs but holds fewer");
    }
    size_t at = reader.position();
    for (int32_t i = 0; i < bank.programCount; ++i) {
        // `at` is passed by value as the start and by reference as `next`, so each call begins
        // where the previous program ended; each program is bounded by the bank's `end`.
        FxProgram program = readProgram(bytes, at, end - at, at);
        if (program.opaque) throw Failure("a bank of values holds a program chunk");
        bank.programs.push_back(std::move(program));
    }
    return bank;
}

// Writes one whole program at the end of `out` and seals it on its own, so the same code produces
// an .fxp and each program inside an 'FxBk' bank.
void writeProgram(Writer& out, const FxProgram& program) {
    const size_t start = out.bytes.size();
    out.word(kFileMagic);
    out.word(0);  // sealed below
    out.word(program.opaque ? kProgramChunk : kProgramValues);
    out.word(kProgramVersion);
    out.word(program.pluginId);
    out.word(program.pluginVersion);
    // The values count is written for a chunk program too; currentProgram fills `values` in both
    // cases.
    out.word(static_cast<int32_t>(program.values.size()));
    out.text(program.name, kNameSize);
    if (program.opaque) {
        out.word(static_cast<int32_t>(program.chunk.size()));
        out.raw(program.chunk);
    } else {
        for (const float value : program.values) out.real(value);
    }
    out.sealFrom(start);
}

std::vector<float> valuesOf(vsthost::Effect& effect) {
    std::vector<float> values;
    for (int32_t i = 0; i < effect.numParams(); ++i) values.push_back(effect.getParameter(i));
    return values;
}

// Values are taken even when `opaque` is set, since writeProgram stores their count.
// getChunk(true) asks for the program chunk, the same flag loadState passes to chunkTaken for a
// program.
FxProgram currentProgram(vsthost::Effect& effect, bool opaque) {
    FxProgram program;
    program.pluginId = effect.uniqueId();
    program.pluginVersion = effect.version();
    program.name = effect.programName();
    program.opaque = opaque;
    program.values = valuesOf(effect);
    if (opaque) program.chunk = effect.getChunk(true);
    return program;
}

bool keepsChunks(vsthost::Effect& effect) {
    return (effect.flags() & mpc::effFlagsProgramChunks) != 0;
}

// Everything is checked first, so a wrong count or a non-finite value leaves the effect untouched.
// `where` names the file, or a program within a bank, in the message.
void setValues(vsthost::Effect& effect, const FxProgram& program, const std::string& where) {
    if (static_cast<int32_t>(program.values.size()) != effect.numParams()) {
        throw Failure(where + " holds " + std::to_string(program.values.size()) +
                      " parameter values, the plug-in has " + std::to_string(effect.numParams()));
    }
    for (size_t i = 0; i < program.values.size(); ++i) {
        if (!std::isfinite(program.values[i])) {
            throw Failure(where + " gives parameter " + std::to_string(i) + " no finite value");
        }
    }
    // Meters and other read-only parameters report what they like, and hosts
    // save it as it is; what goes back in stays within 0 to 1.
    for (size_t i = 0; i < program.values.size(); ++i) {
        effect.setParameter(static_cast<int32_t>(i), std::clamp(program.values[i], 0.0f, 1.0f));
    }
}

void setProgramName(vsthost::Effect& effect, const std::string& name) {
    // Zero-initialised, so the name is always ended by a zero, even when snprintf truncates it.
    char text[kNameSize + 4] = {};
    std::snprintf(text, sizeof(text), "%s", name.c_str());
    effect.dispatch(mpc::effSetProgramName, 0, 0, text);
}

}  // namespace

std::vector<uint8_t> encodeProgram(const FxProgram& program) {
    Writer out;
    writeProgram(out, program);
    return out.bytes;
}

// Writes the 156-byte header, then the chunk or one sealed program per entry; sealing from 0 comes
// last, so the outer count includes every inner program.
std::vector<uint8_t> encodeBank(const FxBank& bank) {
    Writer out;
    out.word(kFileMagic);
    out.word(0);
    out.word(bank.opaque ? kBankChunk : kBankValues);
    out.word(kBankVersion);
    out.word(bank.pluginId);
    out.word(bank.pluginVersion);
    // A chunk bank has no programs to count, so it stores programCount as given.
    out.word(bank.opaque ? bank.programCount : static_cast<int32_t>(bank.programs.size()));
    out.word(bank.currentProgram);
    out.zeros(kBankHeader - 32);
    if (bank.opaque) {
        out.word(static_cast<int32_t>(bank.chunk.size()));
        out.raw(bank.chunk);
    } else {
        for (const FxProgram& program : bank.programs) writeProgram(out, program);
    }
    out.sealFrom(0);
    return out.bytes;
}

// Requires 12 bytes, so decodePresetFile can read the kind word at bytes 8 to 11 without a bounds
// check.
bool isPresetFile(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 12 && bytes[0] == 'C' && bytes[1] == 'c' && bytes[2] == 'n' &&
           bytes[3] == 'K';
}

std::variant<FxProgram, FxBank> decodePresetFile(const std::vector<uint8_t>& bytes) {
    if (!isPresetFile(bytes)) throw Failure("it does not start with 'CcnK'");
    const int32_t kind = static_cast<int32_t>(static_cast<uint32_t>(bytes[8]) << 24 |
                                              static_cast<uint32_t>(bytes[9]) << 16 |
                                              static_cast<uint32_t>(bytes[10]) << 8 | bytes[11]);
    // Any other kind goes to readProgram, which rejects everything but 'FxCk' and 'FPCh'.
    if (kind == kBankValues || kind == kBankChunk) return readBank(bytes);
    size_t end = 0;
    return readProgram(bytes, 0, bytes.size(), end);
}

// Only the last path component's extension counts, lowercased: 'a.d/preset' has none and gives
// Chunk, while 'x.FXP' gives Program.
StateForm stateFormFor(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return StateForm::Chunk;
    }
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "fxp") return StateForm::Program;
    if (extension == "fxb") return StateForm::Bank;
    return StateForm::Chunk;
}

std::vector<uint8_t> saveState(vsthost::Effect& effect, StateForm form, const std::string& path,
                               std::ostream& notes) {
    // Chunks are used only when the flag is set and the plug-in returns a non-empty chunk of the
    // kind the form needs: a program chunk for .fxp, a bank chunk otherwise. A flagged plug-in
    // with an empty chunk is saved as values.
    const bool chunks = keepsChunks(effect) && !effect.getChunk(form == StateForm::Program).empty();
    if (form == StateForm::Chunk && chunks) return effect.getChunk();
    if (form == StateForm::Chunk) {
        notes << "vst2-render: note: the plug-in keeps no state chunk; '" << path
              << "' holds its parameter values as a VST 2.x program (.fxp)\n";
        form = StateForm::Program;
    }
    if (form == StateForm::Program) return encodeProgram(currentProgram(effect, chunks));
    FxBank bank;
    bank.pluginId = effect.uniqueId();
    bank.pluginVersion = effect.version();
    bank.currentProgram = effect.program();
    bank.opaque = chunks;
    bank.programCount = effect.numPrograms();
    if (chunks) {
        bank.chunk = effect.getChunk(false);
        return encodeBank(bank);
    }
    // A plug-in with no programs still gets a bank of one, holding its current values.
    if (effect.numPrograms() < 1) {
        bank.programs.push_back(currentProgram(effect, false));
        return encodeBank(bank);
    }
    // The current program as it is now, with any change made since it was chosen.
    const FxProgram current = currentProgram(effect, false);
    // Reading the other programs means switching to each of them, which changes the effect. The
    // current one was captured beforehand and is chosen again afterwards, so the effect ends on
    // the program it started on.
    for (int32_t i = 0; i < effect.numPrograms(); ++i) {
        if (i == bank.currentProgram) {
            bank.programs.push_back(current);
            continue;
        }
        effect.setProgram(i);
        bank.programs.push_back(currentProgram(effect, false));
    }
    effect.setProgram(bank.currentProgram);
    return encodeBank(bank);
}

namespace {

// What a plug-in visibly holds: its chunk and its parameters' values.
struct HeldState {
    std::vector<uint8_t> chunk;
    std::vector<float> values;
    bool operator==(const HeldState& other) const {
        return chunk == other.chunk && values == other.values;
    }
};

// `program` picks the program chunk or the bank chunk, the same flag that setChunk receives.
HeldState heldState(vsthost::Effect& effect, bool program) {
    HeldState held{effect.getChunk(program), {}};
    for (int32_t i = 0; i < effect.numParams(); ++i) held.values.push_back(effect.getParameter(i));
    return held;
}

// JUCE plug-ins (every IEM one) apply a chunk and answer 0, and hosts ignore the
// answer; so a 0 is a refusal only when the plug-in still visibly holds what it
// held before, and that was not already the chunk given.
bool chunkTaken(vsthost::Effect& effect, const std::vector<uint8_t>& chunk, bool program) {
    const HeldState before = heldState(effect, program);
    if (effect.setChunk(chunk, program)) return true;
    const HeldState after = heldState(effect, program);
    // A 0 from a plug-in whose parameters changed counts as taken, and so does one where nothing
    // changed because it already held exactly this chunk.
    return !(after == before) || after.chunk == chunk;
}

}  // namespace

void loadState(vsthost::Effect& effect, const std::vector<uint8_t>& bytes, const std::string& path,
               const std::string& pluginPath) {
    const std::string file = "'" + path + "'";
    const std::string plugin = "'" + pluginPath + "'";
    // A raw chunk may itself start like a preset file (LSP's do), so only the
    // name, or a plug-in that keeps no chunk, makes it one.
    const bool chunks = keepsChunks(effect);
    // A name ending in .fxp or .fxb always goes to the decoder. Any other name is a raw chunk,
    // unless the plug-in keeps no chunk and the bytes start with 'CcnK'; then it is decoded as a
    // preset.
    if (stateFormFor(path) == StateForm::Chunk && (chunks || !isPresetFile(bytes))) {
        if (!chunkTaken(effect, bytes, false))
            throw Failure(plugin + " refused the state in " + file);
        return;
    }
    std::variant<FxProgram, FxBank> decoded;
    try {
        // Rethrown so the message names the file.
        decoded = decodePresetFile(bytes);
    } catch (const Failure& error) {
        throw Failure("cannot read the VST 2.x preset " + file + ": " + error.what());
    }
    const int32_t id = std::visit([](const auto& preset) { return preset.pluginId; }, decoded);
    // Checked before anything is applied, so a preset for another plug-in changes nothing.
    if (id != effect.uniqueId()) {
        throw Failure(file + " is a preset for the plug-in with ID " + formatUniqueId(id) +
                      ", not for " + plugin + " (ID " + formatUniqueId(effect.uniqueId()) + ")");
    }
    if (const auto* program = std::get_if<FxProgram>(&decoded)) {
        if (program->opaque) {
            if (!chunks) throw Failure(file + " holds a chunk, but " + plugin + " keeps none");
            if (!chunkTaken(effect, program->chunk, true)) {
                throw Failure(plugin + " refused the program in " + file);
            }
        } else {
            setValues(effect, *program, file);
        }
        // The name is set after the values or the chunk, for both kinds of program.
        setProgramName(effect, program->name);
        return;
    }
    const FxBank& bank = std::get<FxBank>(decoded);
    if (bank.opaque) {
        if (!chunks) throw Failure(file + " holds a chunk, but " + plugin + " keeps none");
        if (!chunkTaken(effect, bank.chunk, false))
            throw Failure(plugin + " refused the bank in " + file);
        return;
    }
    // A plug-in with no programs still accepts a bank of one, since max gives 1.
    if (static_cast<int32_t>(bank.programs.size()) > std::max(effect.numPrograms(), 1)) {
        throw Failure(file + " holds " + std::to_string(bank.programs.size()) + " programs, " +
                      plugin + " has " + std::to_string(effect.numPrograms()));
    }
    // The current program goes in last: many plug-ins reset the values when a
    // program is chosen, so choosing it after the others would undo its values.
    const auto count = static_cast<int32_t>(bank.programs.size());
    // An out-of-range current program is clamped: 7 with three programs becomes 2.
    const int32_t current = std::clamp(bank.currentProgram, 0, std::max(count - 1, 0));
    for (int32_t k = 1; k <= count; ++k) {
        // Starts just after the current program and ends on it: with three programs and current 1,
        // the order is 2, 0, 1. An empty bank runs no iterations, so the modulo never divides by
        // zero.
        const int32_t i = (current + k) % count;
        // A plug-in with no programs cannot switch, so the bank's single program goes straight
        // into its current state.
        if (effect.numPrograms() > 0) effect.setProgram(i);
        const FxProgram& program = bank.programs[static_cast<size_t>(i)];
        setValues(effect, program, file + " (program " + std::to_string(i) + ")");
        setProgramName(effect, program.name);
    }
}

}  // namespace vst2render
