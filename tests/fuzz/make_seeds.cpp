// Writes the seed corpora of the fuzz targets: valid chunks of the real
// effect (defaults, each factory program, a version 1 chunk, one with extra
// bytes, an empty one) and texts the parameters and can-do answer to.
// Usage: make_seeds <corpus directory>; run.sh --write-seeds calls it.
#include <cmath>
#include <fstream>
#include <string>

#include "framework/clap/abi.h"
#include "fuzz_support.h"

namespace {

void writeOne(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    fuzz::require(out.good(), "a seed is written");
}

// Chunk seeds serve the LV2 state target as well: it restores the same bytes.
std::string lv2StateDir;
void write(const std::string& path, const std::vector<uint8_t>& bytes) {
    writeOne(path, bytes);
    const std::string chunkDir = "/chunk/";
    const size_t at = path.rfind(chunkDir);
    if (at != std::string::npos && !lv2StateDir.empty())
        writeOne(lv2StateDir + path.substr(at + chunkDir.size()), bytes);
}

void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The same state as a version 1 chunk: entries without the normalised value.
std::vector<uint8_t> versionOne(const std::vector<uint8_t>& chunk) {
    std::vector<uint8_t> out(chunk.begin(), chunk.begin() + 12);
    out[4] = 1;
    const uint32_t count = chunk[8];
    size_t pos = 12;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t length = chunk[pos];
        out.insert(out.end(), chunk.begin() + static_cast<long>(pos),
                   chunk.begin() + static_cast<long>(pos + 1 + length + 4));
        pos += 1 + length + 8;
    }
    appendU32(out, 0);
    return out;
}

// A CLAP target input: the state's length (two bytes), the state, then events.
std::vector<uint8_t> clapInput(const std::vector<uint8_t>& state,
                               const std::vector<uint8_t>& events) {
    std::vector<uint8_t> out{static_cast<uint8_t>(state.size()),
                             static_cast<uint8_t>(state.size() >> 8)};
    out.insert(out.end(), state.begin(), state.end());
    out.insert(out.end(), events.begin(), events.end());
    return out;
}

template <typename Event>
void appendEvent(std::vector<uint8_t>& out, const Event& event) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&event);
    out.insert(out.end(), bytes, bytes + sizeof event);
}

mpc::ClapEventParamValue parameterEvent(uint32_t time, uint32_t id, double value,
                                        uint16_t space = 0) {
    mpc::ClapEventParamValue e{};
    e.header = mpc::ClapEventHeader{sizeof e, time, space, mpc::kClapEventParamValue, 0};
    e.paramId = id;
    e.noteId = -1;
    e.value = value;
    return e;
}

// Events of every kind the adapter meets: transport first (the target also
// takes those bytes as the block's transport), then parameter values in and
// out of order, past the block, NaN, of another space, and a short one.
void writeClapSeeds(const std::string& dir, fuzz::Effect& fx) {
    mpc::ClapEventTransport transport{};
    transport.header = mpc::ClapEventHeader{sizeof transport, 0, 0, mpc::kClapEventTransport, 0};
    transport.flags = mpc::kClapTransportHasTempo | mpc::kClapTransportHasBeatsTimeline |
                      mpc::kClapTransportIsPlaying;
    transport.songPosBeats = 3 * mpc::kClapBeatTimeFactor / 2;
    transport.tempo = 97.3;
    transport.timeSigNumerator = transport.timeSigDenominator = 4;
    std::vector<uint8_t> events;
    appendEvent(events, transport);
    appendEvent(events, parameterEvent(40, 7, 1.0));
    appendEvent(events, parameterEvent(10, 6, 30.0));
    appendEvent(events, parameterEvent(5000, 3, 99.0));
    appendEvent(events, parameterEvent(20, 1, std::nan("")));
    appendEvent(events, parameterEvent(30, 4, 2.0, 9));
    appendEvent(events, mpc::ClapEventHeader{8, 50, 0, mpc::kClapEventParamValue, 0});
    fx.dispatch(mpc::effSetProgram, 0, 3);
    writeOne(dir + "seed-program-3-events", clapInput(fx.chunk(), events));
    writeOne(dir + "seed-no-state-events", clapInput({}, events));
    writeOne(dir + "seed-program-3", clapInput(fx.chunk(), {}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string chunks = std::string(argv[1]) + "/chunk/";
    lv2StateDir = std::string(argv[1]) + "/lv2state/";
    const std::string texts = std::string(argv[1]) + "/text/";
    const std::string claps = std::string(argv[1]) + "/clap/";

    fuzz::Effect fx;
    const std::vector<uint8_t> defaults = fx.chunk();
    write(chunks + "seed-defaults", defaults);
    write(chunks + "seed-version1", versionOne(defaults));
    std::vector<uint8_t> withExtra(defaults.begin(), defaults.end() - 4);
    appendU32(withExtra, 3);
    withExtra.insert(withExtra.end(), {0x01, 0x02, 0x03});
    write(chunks + "seed-extra-bytes", withExtra);
    write(chunks + "seed-empty", {'M', 'P', 'C', 'P', 2, 0, 0, 0, 0, 0, 0, 0});
    for (int32_t program = 0; program < fx.record->numPrograms; ++program) {
        fx.dispatch(mpc::effSetProgram, 0, program);
        write(chunks + "seed-program-" + std::to_string(program), fx.chunk());
    }

    const char* const textSeeds[] = {
        "0.5",      "1000 Hz",
        "  -12.5%", "8",
        "4",        "Triangle",
        "Sine",     "ON",
        "OFF",      "1/16",
        "1/4T",     "2/1.",
        "16/1",     "nan",
        "-inf",     "1e39",
        "0x1p-3",   "receiveVstTimeInfo",
        "bypass",   "receiveVstEvents",
        "",
    };
    int n = 0;
    for (const char* text : textSeeds) {
        const std::string s(text);
        write(texts + "seed-" + std::to_string(n++), std::vector<uint8_t>(s.begin(), s.end()));
    }
    writeClapSeeds(claps, fx);
    return 0;
}
