// Reading a state from a host's stream: any piece size the stream gives, one
// limit, errors refused; writing through a stream that takes a little at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/state_stream.h"

namespace {

// A stream over `data` that gives at most `piece` bytes a read, and fails
// at `failAt` bytes (if set).
struct SlowStream {
    std::vector<uint8_t> data;
    size_t piece;
    size_t failAt = SIZE_MAX;
    size_t at = 0;
    int64_t operator()(uint8_t* buffer, size_t capacity) {
        if (at >= failAt) return -1;
        const size_t n = std::min({piece, capacity, data.size() - at});
        std::memcpy(buffer, data.data() + at, n);
        at += n;
        return static_cast<int64_t>(n);
    }
};

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

TEST(StateStream, ReadsWhateverPieceSizeTheStreamGives) {
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}, size_t{100000}}) {
        SlowStream stream{pattern(10000), piece};
        std::vector<uint8_t> read;
        ASSERT_TRUE(mpc::readStateStream(read, stream)) << piece;
        EXPECT_EQ(read, stream.data) << piece;
    }
}

TEST(StateStream, StopsAtTheLimitAndRefusesAFailingStream) {
    SlowStream big{pattern(mpc::kMaxStateBytes + 5000), 65536};
    std::vector<uint8_t> read;
    ASSERT_TRUE(mpc::readStateStream(read, big));
    EXPECT_EQ(read.size(), mpc::kMaxStateBytes);
    EXPECT_EQ(big.at, mpc::kMaxStateBytes) << "nothing past the limit is read";

    SlowStream failing{pattern(500), 64, 200};
    EXPECT_FALSE(mpc::readStateStream(read, failing));

    // A stream that claims more than it was asked for is no stream to trust.
    auto liar = [](uint8_t*, size_t capacity) { return static_cast<int64_t>(capacity + 1); };
    EXPECT_FALSE(mpc::readStateStream(read, liar));
}

TEST(StateStream, WritesInAsManyCallsAsTheStreamNeeds) {
    const std::vector<uint8_t> bytes = pattern(1000);
    std::vector<uint8_t> written;
    auto trickle = [&written](const uint8_t* data, size_t size) {
        const size_t n = std::min<size_t>(size, 7);
        written.insert(written.end(), data, data + n);
        return static_cast<int64_t>(n);
    };
    ASSERT_TRUE(mpc::writeStateStream(bytes, trickle));
    EXPECT_EQ(written, bytes);

    size_t calls = 0;
    auto full = [&calls](const uint8_t*, size_t) {
        ++calls;
        return int64_t{0};
    };
    EXPECT_FALSE(mpc::writeStateStream(bytes, full));
    EXPECT_EQ(calls, 1u) << "a stream that takes nothing is not asked again";
}

}  // namespace
