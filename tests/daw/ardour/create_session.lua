-- ardour7-lua create_session.lua DIR NAME RATE PERIOD TEMPO PROGRAM SETTINGS VALUES_OUT SIGNAL_SCRIPT INPUT_WAV FRAMES [FORMAT [PRESETS_OUT [WALK_OUT WALKED]]]
-- A new session at TEMPO beats per minute with one stereo track: test signal,
-- then the phaser with a factory program and SETTINGS
-- ("index=normalised,..."); saved. Writes the
-- plug-in's parameter values to VALUES_OUT and FRAMES of the test signal, as
-- the track plays it from the transport start, to INPUT_WAV. FORMAT: LXVST
-- (default), LV2 or VST3, Ardour's name of the plug-in format to take the
-- phaser in. PRESETS_OUT (VST3) gets the labels of the factory programs
-- Ardour offers as presets, one a line, in program order ("-": none).
-- WALK_OUT gets what the plug-in holds at each step of the controls of the
-- parameters WALKED ("index,index,..."), walked before SETTINGS are applied.
local here = debug.getinfo (1, "S").source:match ("^@(.*/)") or "./"
local common = dofile (here .. "common.lua")
local dir, name, rate, period, tempo, program, settings, values_out, signal_script, input_wav, frames, format,
	presets_out, walk_out, walked = table.unpack (arg)
rate, period, tempo, frames = tonumber (rate), tonumber (period), tonumber (tempo), tonumber (frames)

common.start_engine (rate, period)
assert (create_session (dir, name, rate), "cannot create session " .. dir)
local map = Temporal.TempoMap.write_copy ()
map:set_tempo (Temporal.Tempo (tempo, tempo, 4), Temporal.timepos_t (0))
Temporal.TempoMap.update (map)

local track = Session:new_audio_track (2, 2, nil, 1, "Phased", ARDOUR.PresentationInfo.max_order,
	ARDOUR.TrackMode.Normal, false):front ()
local signal = ARDOUR.LuaAPI.new_luaproc (Session, common.signal_name)
assert (not signal:isnil (), "test signal script not found")
assert (track:add_processor_by_index (signal, 0, nil, true) == 0)
local plugin_type = ARDOUR.PluginType[format or "LXVST"]
assert (plugin_type, "no plug-in format " .. tostring (format))
local phaser = ARDOUR.LuaAPI.new_plugin (Session, common.plugin_name, plugin_type, "")
assert (not phaser:isnil (), common.plugin_name .. " is not among Ardour's plug-ins")
assert (track:add_processor_by_index (phaser, 1, nil, true) == 0)

local plugin = phaser:to_insert ():plugin (0)
if presets_out and presets_out ~= "-" then
	-- A VST3 plug-in's factory programs, by the URIs Ardour gives them.
	local f = assert (io.open (presets_out, "w"))
	for n = 0, 127 do
		local preset = plugin:preset_by_uri (string.format ("VST3-P:%s:%04d", plugin:get_info ().unique_id, n))
		if not preset then break end
		f:write (preset.label, "\n")
	end
	f:close ()
end
local preset = plugin:preset_by_label (program)
assert (preset, "no preset " .. program)
assert (plugin:load_preset (preset), "preset " .. program .. " did not load")
if walk_out then
	local indices = {}
	for index in string.gmatch (walked, "%d+") do indices[#indices + 1] = tonumber (index) end
	common.walk_controls (phaser, indices, walk_out)
end
common.apply_settings (phaser, common.parse_settings (settings))
-- A few engine cycles first: Ardour hands an LV2 or VST3 plug-in its new
-- values in the process cycle; the plug-in's saved state follows them, and
-- a VST3 plug-in's program values come back to Ardour from there.
ARDOUR.LuaAPI.usleep (100000)
common.write_values (phaser, values_out)
assert (Session:save_state ("", false, false, false, false, false) == 0, "save failed")

-- The same samples the track plays, for vst2-render.
common.write_signal (signal_script, input_wav, rate, frames)
close_session ()
