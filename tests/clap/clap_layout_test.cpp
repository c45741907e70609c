// The CLAP records as the published interface lays them out: sizes and
// offsets for the 64-bit targets (x86_64, aarch64) and the 32-bit one
// (armhf, where 64-bit fields are 8-byte aligned too).
#include <gtest/gtest.h>

#include <cstddef>

#include "framework/clap/abi.h"

namespace {

using namespace mpc;

// One expected measurement: `actual` is the value this compiler produces (an offsetof or a
// sizeof), while `bits64` and `bits32` are the values the published layout gives for 8-byte and
// 4-byte pointers. `what` is a readable label that gets streamed into the failure message, so a
// mismatch names the record and member rather than an index into the table.
struct Layout {
    const char* what;
    size_t actual;
    size_t bits64;
    size_t bits32;
};

// Builds a Layout entry for one member's offset. The label is formed by stringizing the type and
// field tokens; the adjacent literals then join into, for example, "ClapPlugin.pluginData".
// offsetof is computed by the compiler, so the table checks the real struct. In FIELD(ClapPlugin,
// pluginData, 8, 4), the member is expected one pointer's width into the record on either target.
#define FIELD(type, field, at64, at32) \
    { #type "." #field, offsetof(type, field), at64, at32 }
// Builds a Layout entry for a whole record's size, labelled "sizeof " plus the type name. A size
// covers trailing padding, which the field offsets cannot catch. Where both expected values are
// equal, as with ClapEventTransport at 104 and 104, the record must come out identical on 64-bit
// and 32-bit targets. A mismatch there would point at a member whose alignment or width differs
// between the two.
#define SIZE(type, of64, of32) \
    { "sizeof " #type, sizeof(type), of64, of32 }

// clang-format off
const Layout kLayouts[] = {
    SIZE(ClapVersion, 12, 12),
    SIZE(ClapPluginEntry, 40, 24),          FIELD(ClapPluginEntry, init, 16, 12),
    FIELD(ClapPluginEntry, getFactory, 32, 20),
    SIZE(ClapPluginFactory, 24, 12),
    SIZE(ClapPluginDescriptor, 88, 48),     FIELD(ClapPluginDescriptor, id, 16, 12),
    FIELD(ClapPluginDescriptor, version, 64, 36), FIELD(ClapPluginDescriptor, features, 80, 44),
    SIZE(ClapPlugin, 96, 48),               FIELD(ClapPlugin, pluginData, 8, 4),
    FIELD(ClapPlugin, activate, 32, 16),    FIELD(ClapPlugin, process, 72, 36),
    FIELD(ClapPlugin, onMainThread, 88, 44),
    SIZE(ClapHost, 88, 48),                 FIELD(ClapHost, hostData, 16, 12),
    FIELD(ClapHost, getExtension, 56, 32),  FIELD(ClapHost, requestCallback, 80, 44),
    SIZE(ClapProcess, 64, 40),              FIELD(ClapProcess, framesCount, 8, 8),
    FIELD(ClapProcess, transport, 16, 12),  FIELD(ClapProcess, audioInputsCount, 40, 24),
    FIELD(ClapProcess, inEvents, 48, 32),   FIELD(ClapProcess, outEvents, 56, 36),
    SIZE(ClapAudioBuffer, 32, 24),          FIELD(ClapAudioBuffer, channelCount, 16, 8),
    FIELD(ClapAudioBuffer, constantMask, 24, 16),
    SIZE(ClapEventHeader, 16, 16),          FIELD(ClapEventHeader, spaceId, 8, 8),
    FIELD(ClapEventHeader, type, 10, 10),   FIELD(ClapEventHeader, flags, 12, 12),
    SIZE(ClapEventParamValue, 56, 48),      FIELD(ClapEventParamValue, cookie, 24, 20),
    FIELD(ClapEventParamValue, noteId, 32, 24), FIELD(ClapEventParamValue, key, 40, 32),
    FIELD(ClapEventParamValue, value, 48, 40),
    SIZE(ClapEventTransport, 104, 104),     FIELD(ClapEventTransport, songPosBeats, 24, 24),
    FIELD(ClapEventTransport, tempo, 40, 40), FIELD(ClapEventTransport, barStart, 88, 88),
    FIELD(ClapEventTransport, barNumber, 96, 96), FIELD(ClapEventTransport, timeSigDenominator, 102, 102),
    SIZE(ClapEventMidi, 24, 24),            FIELD(ClapEventMidi, data, 18, 18),
    SIZE(ClapEventNote, 40, 40),            FIELD(ClapEventNote, portIndex, 20, 20),
    FIELD(ClapEventNote, key, 24, 24),      FIELD(ClapEventNote, velocity, 32, 32),
    SIZE(ClapNotePortInfo, 268, 268),       FIELD(ClapNotePortInfo, name, 12, 12),
    SIZE(ClapPluginNotePorts, 16, 8),       SIZE(ClapHostLog, 8, 4),
    SIZE(ClapInputEvents, 24, 12),          SIZE(ClapOutputEvents, 16, 8),
    SIZE(ClapIStream, 16, 8),               SIZE(ClapOStream, 16, 8),
    SIZE(ClapAudioPortInfo, 288, 276),      FIELD(ClapAudioPortInfo, flags, 260, 260),
    FIELD(ClapAudioPortInfo, portType, 272, 268), FIELD(ClapAudioPortInfo, inPlacePair, 280, 272),
    SIZE(ClapPluginAudioPorts, 16, 8),
    SIZE(ClapParamInfo, 1320, 1320),        FIELD(ClapParamInfo, cookie, 8, 8),
    FIELD(ClapParamInfo, name, 16, 12),     FIELD(ClapParamInfo, module, 272, 268),
    FIELD(ClapParamInfo, minValue, 1296, 1296), FIELD(ClapParamInfo, defaultValue, 1312, 1312),
    SIZE(ClapPluginParams, 48, 24),         FIELD(ClapPluginParams, flush, 40, 20),
    SIZE(ClapPluginState, 16, 8),           SIZE(ClapPluginLatency, 8, 4),
    SIZE(ClapPluginTail, 8, 4),             SIZE(ClapPluginRender, 16, 8),
    SIZE(ClapPluginPresetLoad, 8, 4),       SIZE(ClapHostPresetLoad, 16, 8),
    SIZE(ClapHostThreadCheck, 16, 8),       SIZE(ClapHostParams, 24, 12),
    SIZE(ClapUniversalPluginId, 16, 8),
    SIZE(ClapPresetDiscoveryMetadataReceiver, 88, 44),
    FIELD(ClapPresetDiscoveryMetadataReceiver, addPluginId, 24, 12),
    FIELD(ClapPresetDiscoveryMetadataReceiver, addExtraInfo, 80, 40),
    SIZE(ClapPresetDiscoveryLocation, 32, 16), FIELD(ClapPresetDiscoveryLocation, kind, 16, 8),
    FIELD(ClapPresetDiscoveryLocation, location, 24, 12),
    SIZE(ClapPresetDiscoverySoundpack, 64, 40), FIELD(ClapPresetDiscoverySoundpack, releaseTimestamp, 56, 32),
    SIZE(ClapPresetDiscoveryFiletype, 24, 12),
    SIZE(ClapPresetDiscoveryProviderDescriptor, 40, 24), FIELD(ClapPresetDiscoveryProviderDescriptor, id, 16, 12),
    SIZE(ClapPresetDiscoveryProvider, 48, 24), FIELD(ClapPresetDiscoveryProvider, getMetadata, 32, 16),
    SIZE(ClapPresetDiscoveryIndexer, 88, 48), FIELD(ClapPresetDiscoveryIndexer, indexerData, 48, 28),
    FIELD(ClapPresetDiscoveryIndexer, declareLocation, 64, 36),
    SIZE(ClapPresetDiscoveryFactory, 24, 12),
    SIZE(ClapEventParamGesture, 20, 20),    FIELD(ClapEventParamGesture, paramId, 16, 16),
    SIZE(ClapWindow, 16, 8),                FIELD(ClapWindow, x11, 8, 4),
    SIZE(ClapGuiResizeHints, 12, 12),       FIELD(ClapGuiResizeHints, aspectRatioWidth, 4, 4),
    SIZE(ClapPluginGui, 120, 60),           FIELD(ClapPluginGui, setParent, 80, 40),
    FIELD(ClapPluginGui, hide, 112, 56),
    SIZE(ClapHostGui, 40, 20),              FIELD(ClapHostGui, closed, 32, 16),
    SIZE(ClapPluginTimerSupport, 8, 4),     SIZE(ClapHostTimerSupport, 16, 8),
    SIZE(ClapPluginPosixFdSupport, 8, 4),   SIZE(ClapHostPosixFdSupport, 24, 12),
};
// clang-format on

TEST(ClapLayout, RecordsMatchThePublishedLayout) {
    // The table carries only two columns, and the comparison below treats any pointer size other
    // than 8 as 32-bit. This check therefore stops the build on a target of any other width, so
    // the test never silently compares against the wrong column.
    static_assert(sizeof(void*) == 8 || sizeof(void*) == 4, "a 64- or 32-bit target");
    // Each entry is compared against the column chosen by pointer width. For example,
    // sizeof(ClapPlugin) must be 96 on x86_64 or aarch64, and 48 on armhf. EXPECT_EQ records a
    // failure without leaving the loop, so one run lists every mismatching size and offset, each
    // tagged with its label.
    for (const Layout& l : kLayouts)
        EXPECT_EQ(l.actual, sizeof(void*) == 8 ? l.bits64 : l.bits32) << l.what;
}

}  // namespace
