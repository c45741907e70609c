-- ardour7-lua reload_and_export.lua DIR NAME RATE PERIOD VALUES_OUT EXPORT_DIR FRAMES PRESET [LABEL SETTINGS]...
-- Loads the saved session, writes the phaser's parameter values to VALUES_OUT,
-- then for each LABEL applies SETTINGS ("index=normalised,...", may be "-")
-- on top of what is set and exports [0, FRAMES) of the master bus to
-- EXPORT_DIR/LABEL/ (LABEL "-": no export). Finally saves again while the engine is running, which
-- asks the plug-in for its chunk on this thread between or during blocks.
local here = debug.getinfo (1, "S").source:match ("^@(.*/)") or "./"
local common = dofile (here .. "common.lua")
local dir, name, rate, period, values_out, export_dir, frames, preset = table.unpack (arg, 1, 8)
rate, period, frames = tonumber (rate), tonumber (period), tonumber (frames)

common.start_engine (rate, period)
assert (load_session (dir, name), "cannot load session " .. dir)
local track = Session:route_by_name ("Phased")
assert (not track:isnil (), "track missing after reload")
local phaser = common.phaser_of (track)
common.write_values (phaser, values_out)

for i = 9, #arg, 2 do
	common.apply_settings (phaser, common.parse_settings (arg[i + 1]))
	if arg[i] ~= "-" then common.export (export_dir .. "/" .. arg[i], frames, preset) end
end
ARDOUR.LuaAPI.usleep (100000)
assert (Session:save_state ("", false, false, false, false, false) == 0, "save failed")
close_session ()
