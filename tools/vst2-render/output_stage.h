// The last step before the file: gain, then for integer formats TPDF dither and
// rounding to the nearest step (ties to even), with the peak and the clipped
// samples counted.
//
// Integer samples are made here rather than by libsndfile, whose float to
// integer conversion is off by half a step. The dither noise is an integer
// hash of the sample's position with a fixed seed, so every render of the same
// input gives the same bits on every processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vst2render {

// Bits of an integer sample format (libsndfile subtype), 0 for float and coded formats.
int integerBits(int format);

class OutputStage {
public:
    // `bits` 0 writes floats (scaled by `gain` only).
    OutputStage(int bits, double gain, bool dither);

    // Scales (and quantises) `samples` interleaved values. For integer formats
    // the result lands in `integers` as full-scale 32-bit values, for libsndfile's
    // integer writer; for float formats `samples` is scaled in place.
    void process(float* samples, size_t count, std::vector<int32_t>& integers);

    bool isInteger() const { return bits > 0; }
    double peak() const { return largest; }  // of the finite samples, after gain
    uint64_t clipped() const { return clippedCount; }
    // NaN and infinite samples: written as 0 in integer formats, kept in float
    // formats. The first one's number, counted over all samples so far.
    uint64_t nonFinite() const { return nonFiniteCount; }
    uint64_t firstNonFinite() const { return firstNonFiniteAt; }

private:
    int bits;
    double gain;
    bool dither;
    double scale = 1.0;  // steps per unit of full scale
    int64_t lowest = 0;
    int64_t highest = 0;
    uint32_t position = 0;      // samples dithered so far: where the noise goes on
    uint64_t seen = 0;          // samples processed so far
    std::vector<double> noise;  // one block's dither, in steps
    double largest = 0.0;
    uint64_t clippedCount = 0;
    uint64_t nonFiniteCount = 0;
    uint64_t firstNonFiniteAt = 0;
};

// What an input holds before the plug-in gets it: whether any sample is not
// 0, and the samples that are not numbers (NaN, infinity), each put to 0 so
// that the plug-in is fed silence in their place rather than a value that
// would poison its filters for the rest of the file.
class InputCheck {
public:
    // Checks and cleans `count` interleaved samples, the next of the input.
    void clean(float* samples, size_t count);

    bool hasSound() const { return sound; }
    uint64_t nonFinite() const { return nonFiniteCount; }
    uint64_t firstNonFinite() const { return firstNonFiniteAt; }  // over all samples

private:
    bool sound = false;
    uint64_t seen = 0;
    uint64_t nonFiniteCount = 0;
    uint64_t firstNonFiniteAt = 0;
};

}  // namespace vst2render
