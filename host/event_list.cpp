/*
 * Keeps preallocated MIDI event slots and one byte block holding the VstEvents header and its
 * pointer array; events() rewrites that header from the current count on each call, and sendTo()
 * hands it to the plug-in.
 */
#include "host/event_list.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "host/effect.h"

namespace vsthost {

// The block holds the header plus at least two pointers, and one pointer per event.
EventList::EventList(size_t capacity)
    : messages(capacity),
      header(sizeof(mpc::VstEvents) + sizeof(mpc::VstEvent*) * std::max<size_t>(capacity, 2)) {}

void EventList::clear() { count = 0; }

bool EventList::add(int32_t deltaFrames, uint8_t status, uint8_t data1, uint8_t data2) {
    // A full list refuses the event and leaves the count unchanged.
    if (count == messages.size()) return false;
    mpc::VstMidiEvent& event = messages[count++];
    // Resets the reused slot so fields from an earlier event do not carry over.
    event = mpc::VstMidiEvent{};
    event.type = mpc::kVstMidiType;
    event.byteSize = static_cast<int32_t>(sizeof(mpc::VstMidiEvent));
    event.deltaFrames = deltaFrames;
    event.midiData[0] = static_cast<char>(status);
    event.midiData[1] = static_cast<char>(data1);
    event.midiData[2] = static_cast<char>(data2);
    return true;
}

mpc::VstEvents* EventList::events() {
    auto* list = reinterpret_cast<mpc::VstEvents*>(header.data());
    list->numEvents = static_cast<int32_t>(count);
    list->reserved = 0;
    // Written as bytes: the pointers run past the two that the record declares.
    unsigned char* pointers = header.data() + offsetof(mpc::VstEvents, events);
    for (size_t i = 0; i < count; ++i) {
        auto* event = reinterpret_cast<mpc::VstEvent*>(&messages[i]);
        std::memcpy(pointers + i * sizeof(event), &event, sizeof(event));
    }
    return list;
}

void EventList::sendTo(Effect& effect) {
    // An empty list sends nothing.
    if (count == 0) return;
    effect.dispatch(mpc::effProcessEvents, 0, 0, events());
}

}  // namespace vsthost
