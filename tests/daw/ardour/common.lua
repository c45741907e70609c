-- Shared by the session scripts that ardour7-lua runs for run_ardour_test.py.
local M = {}

M.plugin_name = "Kelvo Phaser"
M.signal_name = "Kelvo Test Signal"

-- The dummy backend at a fixed rate and period, before any session exists, so
-- every run processes the same blocks. run_ardour_test.py picks a period that
-- keeps the host's block boundaries, update grid and musical positions
-- reproducible by vst2-render --block.
function M.start_engine (rate, period)
	assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no dummy backend")
	assert (AudioEngine:set_sample_rate (rate) == 0, "sample rate refused")
	assert (AudioEngine:set_buffer_size (period) == 0, "buffer size refused")
	assert (AudioEngine:start (false) == 0, "engine did not start")
end

function M.phaser_of (route)
	for i = 0, 16 do
		local proc = route:nth_plugin (i)
		if proc:isnil () then break end
		if proc:display_name () == M.plugin_name then return proc end
	end
	error ("no " .. M.plugin_name .. " on " .. route:name ())
end

-- "index<TAB>name<TAB>value" per line: the plug-in's own normalised values,
-- with enough digits to be exact.
function M.write_values (proc, path)
	local plugin = proc:to_insert ():plugin (0)
	local f = assert (io.open (path, "w"))
	-- An LV2 plug-in's audio and atom ports count as parameters too.
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_control (i) and plugin:parameter_is_input (i) then
			local value = ARDOUR.LuaAPI.get_processor_param (proc, i, true)
			f:write (string.format ("%d\t%s\t%.17g\n", i, plugin:parameter_label (i), value))
		end
	end
	f:close ()
end

-- "index=value,index=value" from the command line.
function M.parse_settings (text)
	local settings = {}
	for index, value in string.gmatch (text or "", "(%d+)=([^,]+)") do
		settings[#settings + 1] = { index = tonumber (index), value = tonumber (value) }
	end
	return settings
end

function M.apply_settings (proc, settings)
	for _, s in ipairs (settings) do
		assert (ARDOUR.LuaAPI.set_processor_param (proc, s.index, s.value),
			"parameter " .. s.index .. " refused " .. s.value)
	end
end

-- Moves the control of each parameter in INDICES from its lower to its upper
-- end in its own large steps, and writes "index<TAB>control value<TAB>
-- plug-in's value" after each; then puts it back. Ardour takes the range and
-- the steps from the plug-in's properties (a continuous control: 1/30 of it).
function M.walk_controls (proc, indices, path)
	local plugin = proc:to_insert ():plugin (0)
	local f = assert (io.open (path, "w"))
	for _, index in ipairs (indices) do
		local _, refs = plugin:get_parameter_descriptor (index, ARDOUR.ParameterDescriptor ())
		local desc = refs[2]
		local before = ARDOUR.LuaAPI.get_processor_param (proc, index, true)
		local steps = math.floor ((desc.upper - desc.lower) / desc.largestep + 0.5)
		for k = 0, steps do
			local value = math.min (desc.lower + k * desc.largestep, desc.upper)
			assert (ARDOUR.LuaAPI.set_processor_param (proc, index, value),
				"parameter " .. index .. " refused " .. value)
			local held = ARDOUR.LuaAPI.get_processor_param (proc, index, true)
			f:write (string.format ("%d\t%.17g\t%.17g\n", index, value, held))
		end
		assert (ARDOUR.LuaAPI.set_processor_param (proc, index, before))
	end
	f:close ()
end

-- Exports [0, frames) of the master bus into folder through the given export
-- preset (ours: 32-bit float WAV at the session rate); returns when written.
function M.export (folder, frames, preset)
	os.execute ("mkdir -p '" .. folder .. "'")
	local e = Session:simple_export ()
	e:set_folder (folder)
	e:set_name ("export")
	e:set_range (0, frames)
	assert (e:set_preset (preset), "export preset " .. preset .. " not found")
	assert (e:run_export (), "export failed")
end

-- FRAMES of the test signal of SIGNAL_SCRIPT, as a track plays it from the
-- transport start, into a 32-bit float stereo WAV file.
function M.write_signal (signal_script, input_wav, rate, frames)
	ardour = function () end
	dofile (signal_script)
	local f = assert (io.open (input_wav, "wb"))
	local channels, bytes = 2, frames * 2 * 4
	f:write ("RIFF", string.pack ("<I4", 36 + bytes), "WAVE",
		"fmt ", string.pack ("<I4I2I2I4I4I2I2", 16, 3, channels, rate, rate * channels * 4, channels * 4, 32),
		"data", string.pack ("<I4", bytes))
	local chunk = {}
	for n = 0, frames - 1 do
		chunk[#chunk + 1] = string.pack ("<ff", kelvo_test_sample (n, 0), kelvo_test_sample (n, 1))
		if #chunk == 4096 then f:write (table.concat (chunk)); chunk = {} end
	end
	f:write (table.concat (chunk))
	f:close ()
end

return M
