// The state chunk: every parameter under its key, plain and normalised,
// then the effect's own bytes. Little-endian, nothing aligned:
//   "MPCP", u32 version (2), u32 count,
//   count x { u8 key length, key bytes, f32 plain, f32 normalised (version 2 only) },
//   u32 extra length, extra bytes.
#include <cmath>
#include <cstring>

#include "plugin.h"

namespace mpc {

namespace {

constexpr uint8_t kChunkMagic[4] = {'M', 'P', 'C', 'P'};
constexpr uint32_t kChunkVersion = 2;
constexpr size_t kChunkHeaderSize = 12;
constexpr size_t kMaxKeyLength = 255;

void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void appendF32(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    appendU32(out, bits);
}

// Unaligned little-endian reads; the caller has checked the bounds.
uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

float readF32(const uint8_t* p) {
    const uint32_t bits = readU32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

const std::vector<uint8_t>& Plugin::getChunk() {
    chunkBuffer.clear();
    for (uint8_t b : kChunkMagic) chunkBuffer.push_back(b);
    appendU32(chunkBuffer, kChunkVersion);
    appendU32(chunkBuffer, static_cast<uint32_t>(parameters.size()));
    for (size_t i = 0; i < parameters.size(); ++i) {
        const std::string& key = parameters[i].key;
        const size_t length = key.size() < kMaxKeyLength ? key.size() : kMaxKeyLength;
        chunkBuffer.push_back(static_cast<uint8_t>(length));
        chunkBuffer.insert(chunkBuffer.end(), key.begin(),
                           key.begin() + static_cast<ptrdiff_t>(length));
        const float normalized = normalizedValue(static_cast<int32_t>(i));
        appendF32(chunkBuffer, parameters[i].toPlain(normalized));
        appendF32(chunkBuffer, normalized);
    }
    std::vector<uint8_t> extra;
    saveExtraState(extra);
    appendU32(chunkBuffer, static_cast<uint32_t>(extra.size()));
    chunkBuffer.insert(chunkBuffer.end(), extra.begin(), extra.end());
    return chunkBuffer;
}

// The bytes come from a project file that may be damaged or hostile: every
// bound is checked as "bytes left >= bytes needed", which cannot overflow,
// and nothing at or past `size` is read.
bool Plugin::setChunk(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes == nullptr || size < kChunkHeaderSize || std::memcmp(bytes, kChunkMagic, 4) != 0)
        return false;
    const uint32_t chunkVersion = readU32(bytes + 4);
    const uint32_t count = readU32(bytes + 8);
    const size_t valueBytes = chunkVersion >= 2 ? 8 : 4;
    size_t pos = kChunkHeaderSize;
    for (uint32_t entry = 0; entry < count; ++entry) {
        if (pos >= size) return false;
        const size_t keyLength = bytes[pos];
        const size_t left = size - pos - 1;
        if (left < keyLength + 4) return false;
        const uint8_t* key = bytes + pos + 1;
        const float plain = readF32(key + keyLength);
        if (left < keyLength + valueBytes) return false;
        const bool hasStored = valueBytes == 8;
        const float stored = hasStored ? readF32(key + keyLength + 4) : 0.0f;
        pos += 1 + keyLength + valueBytes;

        size_t index = 0;
        while (index < parameters.size() &&
               !(parameters[index].key.size() == keyLength &&
                 std::memcmp(parameters[index].key.data(), key, keyLength) == 0))
            ++index;
        if (index == parameters.size()) continue;

        // The plain value decides; the stored normalised value is taken only
        // while it still maps to it, so a changed range cannot misplace a value.
        const Parameter& p = parameters[index];
        constexpr float kTolerance = 0.0001f;
        float n = p.toNormalized(plain);
        if (hasStored && stored >= 0.0f && stored <= 1.0f &&
            std::abs(p.toPlain(stored) - plain) <= (std::abs(plain) + 1.0f) * kTolerance)
            n = stored;
        commitNormalized(static_cast<int32_t>(index), n);
    }
    if (size - pos >= 4) {
        const uint32_t extraLength = readU32(bytes + pos);
        if (extraLength > 0 && size - pos - 4 >= extraLength)
            loadExtraState(bytes + pos + 4, extraLength);
    }
    resetRequested.store(true, std::memory_order_release);
    return true;
}

}  // namespace mpc
