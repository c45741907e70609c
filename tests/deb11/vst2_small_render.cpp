// vst2-small-render: the VST 2.x host library and the test renderers' sound
// files, nothing else, so that it builds with an older system's compiler and
// libraries and starts no thread (threads under qemu-user with some ARM C
// libraries hang). Renders IN through program N of PLUGIN into OUT.wav, 32-bit
// float, in blocks of 512 frames at the input's rate, as vst2-render does.
//
//   vst2-small-render PLUGIN IN OUT.wav PROGRAM
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "host/effect.h"
#include "tests/support/render_support.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: vst2-small-render PLUGIN IN OUT.wav PROGRAM\n";
        return 2;
    }
    try {
        constexpr int32_t kBlock = 512;
        rendersupport::SoundIn in(argv[2]);
        vsthost::Effect effect = vsthost::Effect::load(argv[1]);
        effect.setSampleRate(static_cast<float>(in.sampleRate()));
        effect.setBlockSize(kBlock);
        effect.setProgram(std::atoi(argv[4]));
        effect.resume();

        const size_t channels = static_cast<size_t>(effect.numInputs());
        vsthost::Channels input(channels), block(channels, std::vector<float>(kBlock));
        std::vector<float*> pointers;
        for (auto& channel : block) pointers.push_back(channel.data());
        for (size_t n; (n = in.read(pointers.data(), channels, kBlock)) > 0;)
            for (size_t c = 0; c < channels; ++c)
                input[c].insert(input[c].end(), block[c].begin(), block[c].begin() + n);
        const vsthost::Channels output = effect.processBuffers(input, kBlock);
        effect.suspend();

        rendersupport::WavOut out(argv[3], in.sampleRate(), static_cast<int>(output.size()));
        std::vector<const float*> from;
        for (const auto& channel : output) from.push_back(channel.data());
        out.write(from.data(), output.empty() ? 0 : output[0].size());
        if (!out.close()) throw std::runtime_error(std::string("cannot finish ") + argv[3]);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "vst2-small-render: " << error.what() << "\n";
        return 1;
    }
}
