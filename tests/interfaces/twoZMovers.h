#pragma once
// A simulated instrument with two Z positioners: a piezo (0 ... 250 um) on a playback board's
// analogue line, the finer one, and the simulated Z stage, the coarser one.

namespace vantrel::testsupport {

inline constexpr const char* TWO_Z_MOVERS =
    "[board]\ntype = vantrel.devices.playbackExecutor.PlaybackExecutor\n"
    "[piezo]\ntype = vantrel.devices.stage.SimplePiezo\nanalogsource = board\n"
    "analogline = 1\nmin = 0\nrange = 250\noffset = 5\ngain = 0.04\n"
    "[zstage]\ntype = vantrel.devices.dummyZStage.DummyZStage\n";

}  // namespace vantrel::testsupport
