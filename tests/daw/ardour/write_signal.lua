-- ardour7-lua write_signal.lua SIGNAL_SCRIPT INPUT_WAV RATE FRAMES
-- FRAMES of the test signal, as the track plays it, into INPUT_WAV (for a
-- session made elsewhere, whose track plays the same script).
local here = debug.getinfo (1, "S").source:match ("^@(.*/)") or "./"
local common = dofile (here .. "common.lua")
local signal_script, input_wav, rate, frames = table.unpack (arg)
common.write_signal (signal_script, input_wav, tonumber (rate), tonumber (frames))
