ardour {
	["type"]    = "dsp",
	name        = "Kelvo Test Signal",
	category    = "Utility",
	license     = "MIT",
	author      = "Kelvo Phaser tests",
	description = [[Stereo white noise that restarts with the transport: the n-th sample
after the transport starts is a fixed function of n, so every render repeats exactly.
Silent while the transport is stopped.]]
}

-- Sample n (0 at the transport start) of channel ch (0 left, 1 right): a counter
-- hash (splitmix64) cut to 24 bits, so every value is exact in 32-bit float and
-- the same on every processor; amplitude below 0.25.
function kelvo_test_sample (n, ch)
	local z = n * 2 + ch + 0x632BE59BD9B4E019
	z = (z ~ (z >> 30)) * -4658895280553007687
	z = (z ~ (z >> 27)) * -7723592293110705685
	z = z ~ (z >> 31)
	return (((z >> 40) & 0xFFFFFF) - 0x800000) / 0x2000000
end

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

local position = 0
local was_rolling = false

function dsp_run (ins, outs, n_samples)
	local rolling = Session:transport_rolling ()
	if rolling and not was_rolling then position = 0 end
	was_rolling = rolling
	for c = 1, #outs do
		if rolling then
			local block = {}
			for i = 1, n_samples do block[i] = kelvo_test_sample (position + i - 1, c - 1) end
			outs[c]:set_table (block, n_samples)
		else
			ARDOUR.DSP.memset (outs[c], 0, n_samples)
		end
	end
	if rolling then position = position + n_samples end
end
