#!/usr/bin/env python3
"""Static cycle estimates of the compiled sample loops with llvm-mca.

Reads the assembly GCC produced for effect/kelvophaser.cpp (the build's own
flags), cuts out the inner loop of each sample-loop function, and lets
llvm-mca estimate its steady-state cycles per iteration for each processor
model; divided by the stereo frames one iteration processes (counted from its
FMAs, 3N+2 per frame and chain pair in the paired loop, twice that in the
scalar one) that is cycles per frame. Next to it stands the bound from the
loop-carried dependency chain, timed by llvm-mca itself on a straight chain of
the same instruction kinds with the same operand roles, so that estimate and
bound come from one latency model. The two chains are independent, so one
chain's recurrence bounds a frame in either loop.

The recurrence of one chain at N stages, from the states of one sample to
those of the next (allpass.h): every cycle through a state s_k (k >= 1) is
    s_k - guard                      subtraction
    S_k = S_(k-1)·a_k + (s_k - g)    FMA, the subtraction's result as addend
    … S_(N-1)                        N-1-k FMAs through a product operand
    G·x + S                          FMA, the previous FMA's result as addend
    ·feedbackScale                   multiplication
    u = x - f·y                      FMA through a product operand
    v_0 … v_k                        k+1 FMAs through a product operand
    s_k' = u_k - a_k·v_k             FMA through a product operand
which is N+4 FMAs, one multiplication and one subtraction whatever k is (the
cycle through s_0 is one FMA shorter). Cores that forward an FMA's result early
into the addend of the next FMA are modelled with a shorter latency on that
one edge, which is why the chain keeps the operand roles.
"""

import argparse
import re
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

ITERATIONS_SHORT = 100
ITERATIONS_LONG = 1100

BRANCH = re.compile(
    r"^(b(\.?(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le))?|cbn?z|tbn?z)(\.[nw])?$")
FMA = re.compile(r"^(fmla|fmls|fmadd|fmsub|fnmadd|fnmsub|vfma|vfms|vfnma|vfnms)\b")
LABEL = re.compile(r"^([.\w$]+):")
RETURN = re.compile(r"^(ret\b|bx\s+lr\b|pop\s*\{[^}]*\bpc\}|ldm\S*\s.*\bpc\})")


def fail(message):
    print(f"mca: {message}", file=sys.stderr)
    sys.exit(1)


def strip_comment(line, arch):
    marker = "//" if arch == "aarch64" else "@"
    position = line.find(marker)
    return (line if position < 0 else line[:position]).strip()


def function_lines(asm, symbol):
    lines = asm.splitlines()
    try:
        start = lines.index(f"{symbol}:")
    except ValueError:
        fail(f"{symbol} not found in the assembly")
    for end in range(start, len(lines)):
        if lines[end].strip().startswith(f".size\t{symbol},") or lines[end].strip().startswith(
                f".size {symbol},"):
            return lines[start:end]
    fail(f"end of {symbol} not found")


def inner_loop(lines, arch, symbol):
    """The instructions of the function's only innermost loop with FMAs, in order."""
    labels = {}
    branches = []  # (line index, target)
    for index, raw in enumerate(lines):
        text = strip_comment(raw, arch)
        match = LABEL.match(text)
        if match:
            labels[match.group(1)] = index
            continue
        fields = text.split()
        if fields and BRANCH.match(fields[0]):
            branches.append((index, fields[-1]))
    # Backward branches. A jump back to the epilogue from code placed after
    # the return is no loop: its span holds the return.
    def loop_like(head, back):
        span = [strip_comment(line, arch) for line in lines[head:back]]
        return any(FMA.match(text) for text in span) and not any(RETURN.match(text) for text in span)

    loops = [(labels[target], index) for index, target in branches
             if target in labels and labels[target] < index and loop_like(labels[target], index)]
    innermost = [(a, b) for a, b in loops
                 if not any((a, b) != (c, d) and a <= c and d <= b for c, d in loops)]
    if len(innermost) != 1:
        fail(f"{symbol}: expected one innermost loop, found {len(innermost)}")
    head, back = innermost[0]
    for index, _ in branches:
        if head < index < back:
            # llvm-mca runs the block straight through; a branch inside would
            # make the figure that of one path only.
            fail(f"{symbol}: the loop has a branch inside ({lines[index].strip()})")
    body = []
    for raw in lines[head + 1:back + 1]:
        text = strip_comment(raw, arch)
        if not text or text.startswith(".") or LABEL.match(text):
            continue
        body.append(text)
    return body


def run_mca(mca, triple, cpu, source, iterations, extra=()):
    result = subprocess.run(
        [mca, f"-mtriple={triple}", f"-mcpu={cpu}", f"-iterations={iterations}", *extra, str(source)],
        capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"llvm-mca failed on {source} for {cpu}:\n{result.stderr}")
    return result.stdout


def total_cycles(report):
    match = re.search(r"^Total Cycles:\s+(\d+)", report, re.M)
    if not match:
        fail("no cycle count in the llvm-mca report")
    return int(match.group(1))


def cycles_per_iteration(mca, triple, cpu, source):
    """Steady state: the difference of two runs cancels fill and drain."""
    short = total_cycles(run_mca(mca, triple, cpu, source, ITERATIONS_SHORT))
    long = total_cycles(run_mca(mca, triple, cpu, source, ITERATIONS_LONG))
    return (long - short) / (ITERATIONS_LONG - ITERATIONS_SHORT)


def model_name(mca, triple, cpu, source):
    report = run_mca(mca, triple, cpu, source, 1)
    match = re.search(r"^Resources:\n\[[\d.]+\]\s+-\s+([A-Za-z]+\d+)", report, re.M)
    return match.group(1) if match else "?"


@dataclass
class Form:
    """Instruction spellings of one architecture, vector (both lanes) or scalar."""
    arch: str
    vector: bool

    def reg(self, n):
        if self.arch == "aarch64":
            return f"v{n}.2s" if self.vector else f"s{n}"
        return f"d{n}" if self.vector else f"s{n}"

    def sub(self, d, a, b):
        op = "fsub" if self.arch == "aarch64" else "vsub.f32"
        return f"{op}\t{self.reg(d)}, {self.reg(a)}, {self.reg(b)}"

    def mul(self, d, a, b):
        op = "fmul" if self.arch == "aarch64" else "vmul.f32"
        return f"{op}\t{self.reg(d)}, {self.reg(a)}, {self.reg(b)}"

    def fma(self, acc, a, b, negate=False):
        """acc += a·b (acc -= a·b when negate), the addend in acc."""
        if self.arch == "aarch64":
            if self.vector:
                op = "fmls" if negate else "fmla"
                return f"{op}\t{self.reg(acc)}, {self.reg(a)}, {self.reg(b)}"
            op = "fmsub" if negate else "fmadd"
            return f"{op}\t{self.reg(acc)}, {self.reg(a)}, {self.reg(b)}, {self.reg(acc)}"
        op = "vfms.f32" if negate else "vfma.f32"
        return f"{op}\t{self.reg(acc)}, {self.reg(a)}, {self.reg(b)}"


def recurrence_chain(form, stages):
    """The cycle through s_(N-1) as straight-line code (see the module comment)."""
    g, o, c, gain, x, scale, fb, y, u, t = 20, 21, 22, 23, 24, 25, 26, 27, 28, 1
    v = [2 + k for k in range(stages)]
    state = v[stages - 2]  # s' overwrites the addend it was computed from
    chain = [
        form.sub(t, state, g),
        form.fma(t, o, c),           # S_(N-1), the state as addend
        form.fma(t, gain, x),        # G·x + S, S as addend
        form.mul(y, t, scale),
        form.fma(u, fb, y, negate=True),
    ]
    previous = u
    for k in range(stages):
        chain.append(form.fma(v[k], c, previous))
        previous = v[k]
    chain.append(form.fma(state, c, v[stages - 1], negate=True))
    return chain


def latency_chains(form):
    """Straight chains for one instruction kind each: (name, code, length)."""
    return [
        ("fma", [form.fma(1, 0, 9), form.fma(2, 1, 9), form.fma(0, 2, 9)], 3),
        ("fma_addend", [form.fma(0, 8, 9)], 1),
        ("mul", [form.mul(0, 0, 9)], 1),
        ("sub", [form.sub(0, 0, 9)], 1),
    ]


def write(path, instructions):
    path.write_text("".join(f"\t{line}\n" for line in instructions))
    return path


@dataclass
class Loop:
    name: str      # shown in the table
    symbol: str
    stages: int
    vector: bool
    fmas_per_frame: int


def loops_of(stages_list):
    result = []
    for n in stages_list:
        result.append(Loop("paired", f"_ZN5kelvo11KelvoPhaser16processRunPairedILi{n}EEEvPKfS3_PfS4_i", n,
                           True, 3 * n + 2))
        result.append(Loop("scalar", f"_ZN5kelvo11KelvoPhaser10processRunILi{n}EEEvPKfS3_PfS4_i", n,
                           False, 2 * (3 * n + 2)))
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mca", required=True, help="llvm-mca executable")
    parser.add_argument("--arch", required=True, choices=["aarch64", "armhf"])
    parser.add_argument("--asm", required=True, type=Path, help="GCC assembly of kelvophaser.cpp")
    parser.add_argument("--cpus", required=True, help="comma-separated -mcpu names")
    parser.add_argument("--work", required=True, type=Path, help="directory for the cut loops")
    parser.add_argument("--limit", type=float, default=1.2, help="target ratio of the paired loops")
    args = parser.parse_args()

    asm = args.asm.read_text()
    if args.arch == "aarch64":
        triple = "aarch64-linux-gnu"
    else:
        thumb = re.search(r"^\s*\.thumb\b", asm, re.M) is not None
        triple = "thumbv7a-linux-gnueabihf" if thumb else "armv7a-linux-gnueabihf"
    args.work.mkdir(parents=True, exist_ok=True)
    print(f"# {args.arch}: -mtriple={triple}, assembly {args.asm}")

    over = 0
    for cpu in args.cpus.split(","):
        latencies = {}
        for vector in (True, False):
            form = Form(args.arch, vector)
            kind = "vector" if vector else "scalar"
            for name, code, length in latency_chains(form):
                source = write(args.work / f"latency-{kind}-{name}.s", code)
                latencies[(vector, name)] = cycles_per_iteration(args.mca, triple, cpu, source) / length
        for loop in loops_of([8, 4]):
            body = inner_loop(function_lines(asm, loop.symbol), args.arch, loop.symbol)
            fmas = sum(1 for line in body if FMA.match(line))
            if fmas == 0 or fmas % loop.fmas_per_frame != 0:
                fail(f"{loop.symbol}: {fmas} FMAs in the loop, not a multiple of "
                     f"{loop.fmas_per_frame} per frame")
            frames = fmas // loop.fmas_per_frame
            source = write(args.work / f"{loop.name}{loop.stages}.s", body)
            estimate = cycles_per_iteration(args.mca, triple, cpu, source) / frames
            form = Form(args.arch, loop.vector)
            chain = write(args.work / f"bound-{'vector' if loop.vector else 'scalar'}{loop.stages}.s",
                          recurrence_chain(form, loop.stages))
            bound = cycles_per_iteration(args.mca, triple, cpu, chain)
            fma = latencies[(loop.vector, "fma")]
            addend = latencies[(loop.vector, "fma_addend")]
            mul = latencies[(loop.vector, "mul")]
            sub = latencies[(loop.vector, "sub")]
            # The chain's time must be its latencies' sum, else it is not
            # measuring what the bound claims.
            expected = (loop.stages + 3) * fma + addend + mul + sub
            if abs(bound - expected) > 0.5:
                fail(f"{cpu}: chain of {loop.stages} stages takes {bound:.1f} cycles, "
                     f"latencies add to {expected:.1f}")
            ratio = estimate / bound
            if loop.name == "paired" and ratio > args.limit:
                over += 1
            print(f"{args.arch:8} {cpu:11} {model_name(args.mca, triple, cpu, source):6} "
                  f"{loop.name:7} {loop.stages:6} {len(body) / frames:6.0f} {estimate:8.1f} "
                  f"{fma:4.0f}/{addend:<3.0f} {mul:4.0f} {sub:4.0f} {bound:6.1f} {ratio:6.2f}")
    return 2 if over else 0


if __name__ == "__main__":
    sys.exit(main())
