// A list of MIDI events for effProcessEvents, laid out as VST 2.x hosts send
// it: a VstEvents header followed by as many pointers as there are events,
// each to a VstMidiEvent. Room is made beforehand, so filling and sending a
// list during processing allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/vst2/abi.h"

namespace vsthost {

class Effect;

class EventList {
public:
    // [main-thread] Room for `capacity` events.
    explicit EventList(size_t capacity = 0);
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    void clear();
    // A short MIDI message `deltaFrames` into the coming processing call;
    // false, and nothing added, when the list is full.
    bool add(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2);
    size_t size() const { return count; }

    // The list as the plug-in gets it; valid until the next add or clear.
    mpc::VstEvents* events();
    // effProcessEvents with this list, when it holds anything.
    void sendTo(Effect& effect);

private:
    std::vector<mpc::VstMidiEvent> messages;
    // The header's two built-in pointers are followed by the rest, as one block.
    std::vector<unsigned char> header;
    size_t count = 0;
};

}  // namespace vsthost
