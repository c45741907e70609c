// A MIDI file played into a plug-in during a render: before each processing
// call the host's transport is put where the file's tempo map says that call
// starts (position, tempo, bar, time signature), and the call's messages go
// to the plug-in with their offsets into it.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/event_list.h"
#include "host/vst2_host.h"
#include "tools/vst2-render/midi_file.h"

namespace vst2render {

class MidiFeed {
public:
    // [main-thread] Reads `path` (throws Failure for a damaged file) and places
    // its messages at `rate`.
    MidiFeed(const std::string& path, int rate);

    // "the MIDI file 'path'", for messages.
    const std::string& name() const { return shownName; }
    // The file's length in frames, at least 1.
    sf_count_t frames() const { return length; }
    bool playsNotes() const { return hasNotes; }

    // [main-thread] Transport and messages for the processing call that covers
    // `frames` frames from `start`. Allocates nothing.
    void deliver(vsthost::Effect& effect, int64_t start, size_t frames);

private:
    std::string shownName;
    MidiFile song;
    TempoMap map;
    std::vector<int64_t> at;  // each message's frame
    sf_count_t length = 1;
    bool hasNotes = false;
    vsthost::EventList list;
};

}  // namespace vst2render
