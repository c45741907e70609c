// The state stream policy of every format whose host hands the state over as
// a stream (VST3 IBStream, CLAP istream/ostream): read in pieces of whatever
// size the stream gives, up to one limit, and hand the bytes to the chunk
// codec, which reads what the chunk describes and passes over the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace mpc {

// A state is read up to this many bytes; what follows is never read, as a
// chunk's bytes past what it describes are passed over.
constexpr size_t kMaxStateBytes = size_t{1} << 20;

// [main-thread] Reads until the stream ends or the limit is reached.
// `read(buffer, capacity)` returns the bytes it gave (0 at the end, negative
// on an error). false on a stream error, `bytes` then unspecified.
template <class Read>
bool readStateStream(std::vector<uint8_t>& bytes, Read&& read) {
    bytes.clear();
    constexpr size_t kPiece = 4096;
    while (bytes.size() < kMaxStateBytes) {
        const size_t at = bytes.size();
        const size_t want = kMaxStateBytes - at < kPiece ? kMaxStateBytes - at : kPiece;
        bytes.resize(at + want);
        const int64_t got = read(bytes.data() + at, want);
        if (got < 0 || static_cast<uint64_t>(got) > want) return false;
        bytes.resize(at + static_cast<size_t>(got));
        if (got == 0) break;
    }
    return true;
}

// [main-thread] Writes all `size` bytes at `data`, in as many calls as the
// stream needs. `write(data, size)` returns the bytes it took (0 or
// negative: it takes no more). false when the stream stopped taking bytes.
template <class Write>
bool writeStateStream(const uint8_t* data, size_t size, Write&& write) {
    size_t done = 0;
    while (done < size) {
        const int64_t took = write(data + done, size - done);
        if (took <= 0 || static_cast<uint64_t>(took) > size - done) return false;
        done += static_cast<size_t>(took);
    }
    return true;
}

// [main-thread] The same for all of `bytes`.
template <class Write>
bool writeStateStream(const std::vector<uint8_t>& bytes, Write&& write) {
    return writeStateStream(bytes.data(), bytes.size(), std::forward<Write>(write));
}

}  // namespace mpc
