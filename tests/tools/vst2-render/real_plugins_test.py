#!/usr/bin/env python3
"""vst2-render with Debian's third-party plug-ins, as a user sees it: outputs
line up with the input whatever latency the plug-in reports (LSP's limiter and
loudness compensator tell it only once processing starts; ZaMaximX2 at once),
mono plug-ins take stereo files one channel per instance (those with a
side-chain input too), side-chain inputs and extra outputs are accounted for,
JUCE plug-ins load a saved state, and a plug-in that puts out NaN and
infinity (MVerb at 8 kHz) is reported for it.

Usage: real_plugins_test.py VST2_RENDER PLUGIN_DIR
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from other_plugins_test import RATE, Run, db, noise, rms, write_wav  # noqa: E402

# plug-in, the latency it reports once running
LATENT = [
    ("lsp-plugins/limiter-stereo.so", 240),
    ("lsp-plugins/loud-comp-stereo.so", 4096),
    ("ZaMaximX2-vst.so", 480),
]
IMPULSE_AT = 10000


def loudest(samples):
    return max(range(len(samples)), key=lambda i: abs(samples[i]))


def check_latency(run):
    impulse = [0.0] * RATE
    impulse[IMPULSE_AT] = 0.5
    for plugin, latency in LATENT:
        (out, err) = run.render(plugin, [impulse, impulse], "--tail", "0")
        run.check(len(out[0]) == RATE and [loudest(ch) for ch in out] == [IMPULSE_AT] * 2,
                  f"{plugin}: an impulse comes out where it went in, with --tail 0 the input's length",
                  f"{len(out[0])} frames, peaks at {[loudest(ch) for ch in out]}; {err.strip()}")
        run.check(f"latency of {latency} samples compensated" in err,
                  f"{plugin}: the summary names the latency of {latency} samples", err.strip())
        (raw, _) = run.render(plugin, [impulse, impulse], "--tail", "0", "--no-latency-compensation")
        run.check(loudest(raw[0]) == IMPULSE_AT + latency,
                  f"{plugin}: --no-latency-compensation keeps the plug-in's delay",
                  f"peak at {loudest(raw[0])}")
        info = subprocess.run([run.tool, "info", os.path.join(run.folder, plugin)],
                              capture_output=True, text=True)
        run.check(f"Latency:      {latency} samples" in info.stdout,
                  f"{plugin}: info shows the latency once running",
                  [line for line in info.stdout.splitlines() if "Latency" in line])

        # A burst in the input's last 2 ms is still there with --tail 0.
        burst = [0.0] * (RATE // 2 - RATE // 500) + noise(0.002, 7, 0.25)
        (out, err) = run.render(plugin, [burst, burst], "--tail", "0")
        end = out[0][-(RATE // 500):]
        run.check(len(out[0]) == len(burst) and db(rms(end)) > -30 and "silence" not in err,
                  f"{plugin}: a burst in the last 2 ms survives --tail 0",
                  f"last 2 ms at {db(rms(end)):.1f} dBFS; {err.strip()}")


def check_mono_plugin(run):
    plugin = "lsp-plugins/limiter-mono.so"
    left, right = noise(0.5, 11, 0.8), noise(0.5, 12, 0.8)
    options = ("--tail", "0", "--set", "th=-12 dB")
    (stereo, err) = run.render(plugin, [left, right], *options)
    (alone_left, _) = run.render(plugin, [left], *options)
    (alone_right, _) = run.render(plugin, [right], *options)
    run.check(stereo == [alone_left[0], alone_right[0]],
              "a stereo file through a mono plug-in equals two mono renders")
    run.check(err.count("note:") == 1 and "an instance of its own" in err,
              "one note says each channel runs through an instance of its own", err.strip())
    source = os.path.join(run.scratch, "stereo.wav")
    write_wav(source, [left, right])
    refused = subprocess.run([run.tool, "render", os.path.join(run.folder, plugin), source,
                              os.path.join(run.scratch, "never.wav"), "--no-split"],
                             capture_output=True, text=True)
    run.check(refused.returncode == 1 and "is stereo but the plug-in has 1 input" in refused.stderr,
              "--no-split refuses a stereo file for a mono plug-in", refused.stderr.strip())


# plug-in, its side-chain switched to the side-chain input
SIDECHAIN_MONO = [
    ("ZamComp-vst.so", ("--set-normalized", "7=1", "--set", "Threshold=-40 dB")),
    ("lsp-plugins/sc-compressor-mono.so", ("--set-normalized", "5=1", "--set", "al=-40 dB")),
]


def check_sidechain_mono(run):
    """Two inputs and one output: a mono effect whose input 2 is the side-chain."""
    left, right, key = noise(0.5, 31, 0.3), noise(0.5, 32, 0.3), noise(0.5, 33, 0.9)
    side = os.path.join(run.scratch, "key.wav")
    write_wav(side, [key])
    for plugin, external in SIDECHAIN_MONO:
        (stereo, err) = run.render(plugin, [left, right], "--tail", "0")
        (alone_left, _) = run.render(plugin, [left], "--tail", "0")
        (alone_right, _) = run.render(plugin, [right], "--tail", "0")
        run.check(stereo == [alone_left[0], alone_right[0]] and rms(stereo[1]) > 0,
                  f"{plugin}: a stereo file keeps both channels, one instance each",
                  f"{len(stereo)} channels; {err.strip()}")
        run.check("is mono with a side-chain (input 2)" in err and
                  "input 2 (side-chain) gets silence; --sidechain FILE feeds it" in err,
                  f"{plugin}: notes say so, and that the side-chain is silent", err.strip())
        (free, _) = run.render(plugin, [left, right], "--tail", "0", *external)
        (keyed, err) = run.render(plugin, [left, right], "--tail", "0", *external, "--sidechain", side)
        run.check(all(db(rms(k)) < db(rms(f)) - 3 for k, f in zip(keyed, free)) and
                  "no side-chain" not in err,
                  f"{plugin}: a loud --sidechain key turns both channels down",
                  f"{[round(db(rms(c)), 1) for c in free]} -> {[round(db(rms(c)), 1) for c in keyed]}")


def check_juce_state(run):
    """IEM's plug-ins (JUCE) answer 0 to a chunk they load."""
    plugin = "iem.at/libDualDelay.so"
    source = [noise(0.3, 41, 0.3), noise(0.3, 42, 0.3)]
    state = os.path.join(run.scratch, "dualdelay.state")
    (changed, _) = run.render(plugin, source, "--tail", "0", "--set", "Dry amount=-12 dB",
                              "--state-out", state)
    (loaded, err) = run.render(plugin, source, "--tail", "0", "--state-in", state)
    (plain, _) = run.render(plugin, source, "--tail", "0")
    run.check(loaded == changed and loaded != plain,
              f"{plugin}: a saved state loads back and sounds as saved", err.strip())


def check_extra_channels(run):
    # Amplitude Imposer puts the level of inputs 1-2 on the sound of inputs 3-4.
    level, carrier = noise(0.5, 21, 0.5), noise(0.5, 22, 0.5)
    (alone, err) = run.render("AmplitudeImposer-vst.so", [level, level], "--tail", "0")
    run.check(max(map(abs, alone[0])) == 0.0 and "inputs 3 to 4 (side-chain) get silence" in err,
              "side-chain inputs get silence, and a note says so", err.strip())
    side = os.path.join(run.scratch, "carrier.wav")
    write_wav(side, [carrier, carrier])
    (fed, err) = run.render("AmplitudeImposer-vst.so", [level, level], "--tail", "0", "--sidechain", side)
    run.check(db(rms(fed[0])) > -30 and "side-chain" not in err,
              "--sidechain FILE feeds the side-chain inputs", f"{db(rms(fed[0])):.1f} dBFS")

    # 3 Band Splitter has six outputs: low, mid and high, each a stereo pair.
    source = [noise(0.25, 23), noise(0.25, 24)]
    (two, err) = run.render("3BandSplitter-vst.so", source, "--tail", "0")
    run.check(len(two) == 2 and "outputs 3 to 6 are not written; --all-outputs writes them" in err,
              "outputs beyond the first two are reported", err.strip())
    (six, _) = run.render("3BandSplitter-vst.so", source, "--tail", "0", "--all-outputs")
    run.check(len(six) == 6 and six[:2] == two and all(rms(ch) > 0 for ch in six),
              "--all-outputs writes all six", f"{len(six)} channels")


def check_non_finite(run):
    folder = run.scratch
    source = os.path.join(folder, "8k.wav")
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "2", "-b", "16", source, "synth", "0.5",
                    "pinknoise", "gain", "-n", "-12"], check=True)
    for sample_format, kept in (("pcm16", "they are written as 0"),
                                ("float", "the float output keeps them")):
        out = os.path.join(folder, f"mverb-{sample_format}.wav")
        result = subprocess.run([run.tool, "render", os.path.join(run.folder, "MVerb-vst.so"), source,
                                 out, "--sample-format", sample_format, "--tail", "1"],
                                capture_output=True, text=True)
        run.check(result.returncode == 0 and f"'{out}': the plug-in put out" in result.stderr and
                  "not numbers (NaN or infinity), the first at" in result.stderr and kept in result.stderr
                  and "not finite," in result.stderr,
                  f"MVerb at 8 kHz to {sample_format}: the non-finite samples are counted and located",
                  result.stderr.strip())


def main():
    tool, folder = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as scratch:
        run = Run(tool, folder, scratch)
        for check in (check_latency, check_mono_plugin, check_sidechain_mono, check_juce_state,
                      check_extra_channels, check_non_finite):
            try:
                check(run)
            except RuntimeError as error:
                run.check(False, check.__name__, str(error))
    print(f"{len(run.failures)} failed")
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
