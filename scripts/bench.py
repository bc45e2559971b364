#!/usr/bin/env python3
"""Measures what the module and the reference host cost and prints one table.

    scripts/bench [--rounds N]     (this file is what scripts/bench runs once the dependencies are there)

Builds build/bench (the module file with the build type it ships with, the benchmark programs) and
measures, on the built-in scene and on the fake host:
  - a render on one thread against its own ray casts replayed through Embree alone (the render
    thread's CPU time, best of N rounds taken in turn with the replays). Embree alone is each cast as
    Embree receives it at its cheapest: its ray's single-precision groups made before the timing,
    written whole (16-byte stores, which Embree's 16-byte loads can take straight from the store
    buffer); checked against a replay of RTCRay records written long before, which must be no faster;
  - what setting up (the procedural sky among it) and encoding the picture cost, apart from the render;
  - the module's instructions per shadow ray (the marginal cost between sample 6 and 16) and its
    fixed instructions per own-path light, counted by callgrind in the module file alone, against a
    fake host whose casts cost next to nothing (its own instructions are not counted);
  - the host's cast path (the castDistance routine the module calls) in rays per second as a share of
    Embree alone on the same rays;
  - a render on two threads against one (wall time, best of N);
  - many threads reserving draws of the random sequence.
Times depend on the machine and on whatever else runs on it; instruction counts do not.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
MODULE = os.path.join(BUILD, "module", "QX_Kavelmor.p")
DRIVER = os.path.join(BUILD, "benchmarks", "own_path_instructions")
RESERVATIONS = os.path.join(BUILD, "benchmarks", "random_reservation_benchmark")
RENDER = os.path.join(BUILD, "reference_host", "benchmarks", "kavelmor-render-benchmark")
EVALUATIONS = 400  # per callgrind run


def run(command, **kwargs):
    return subprocess.run(command, check=True, text=True, **kwargs)


def build():
    run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DKAVELMOR_TESTS=OFF", "-DKAVELMOR_BENCHMARKS=ON",
         "-DKAVELMOR_REFERENCE_HOST=ON"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", BUILD, "-j", str(os.cpu_count() or 1), "--target", "kavelmor_module",
         "own_path_instructions", "random_reservation_benchmark", "kavelmor-render-benchmark"],
        stdout=subprocess.DEVNULL)


def module_instructions(callgrind_file):
    """Instructions run in the module file, and in the system libraries it called, while collecting.

    Callgrind writes, per function, its own costs and, after each "calls=" line, the inclusive cost
    of that call. The module's count is its own functions' costs plus its calls into anything but
    itself and the driver program (the fake host), whose instructions are the host's."""
    names = {}

    def name(text):
        found = re.match(r"\((\d+)\)(?: (.*))?$", text)
        if not found:
            return text
        if found.group(2) is not None:
            names[found.group(1)] = found.group(2)
        return names[found.group(1)]

    obj = callee = None
    call_cost_follows = False
    total = 0
    positions = 1  # position columns before the costs on a cost line
    with open(callgrind_file) as lines:
        for line in lines:
            if line.startswith("positions:"):
                positions = len(line.split()) - 1
            elif line.startswith("ob="):
                obj = name(line[3:].rstrip("\n"))
            elif line.startswith("cob="):
                callee = name(line[4:].rstrip("\n"))
            elif line.startswith("calls="):
                call_cost_follows = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                cost = sum(int(field) for field in line.split()[positions:])
                if call_cost_follows:
                    target = callee if callee is not None else obj
                    if obj == MODULE and target not in (MODULE, DRIVER):
                        total += cost
                    call_cost_follows = False
                    callee = None
                elif obj == MODULE:
                    total += cost
    return total


def own_path_light_instructions(sample, light):
    """The module's instructions for one own-path light at `sample`, averaged over the evaluations."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "callgrind.out")
        run(["valgrind", "--tool=callgrind", "--toggle-collect=*ownPathLight*", "--callgrind-out-file=" + out,
             DRIVER, MODULE, str(sample), str(EVALUATIONS), light], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        return module_instructions(out) / EVALUATIONS


def instruction_counts():
    counts = {}
    for light in ("point", "spot"):
        at6 = own_path_light_instructions(6, light)
        at16 = own_path_light_instructions(16, light)
        per_ray = (at16 - at6) / (16 * 16 - 6 * 6)
        counts[light] = (per_ray, at6 - 36 * per_ray)
    return counts


def reservation_rates():
    """Reservations per second over all threads, by benchmark and thread count."""
    report = json.loads(run([RESERVATIONS, "--benchmark_format=json", "--benchmark_min_time=0.2"],
                            stdout=subprocess.PIPE).stdout)
    rates = {}
    for entry in report["benchmarks"]:
        found = re.match(r"(\w+)(?:/iterations:\d+)?(?:/real_time)?(?:/threads:(\d+))?$", entry["name"])
        if found:
            rates.setdefault(found.group(1), {})[int(found.group(2) or 1)] = entry
    return rates


def render_figures(rounds):
    output = run([RENDER, MODULE, str(rounds)], stdout=subprocess.PIPE).stdout
    return {key: float(value) for key, value in (line.split() for line in output.splitlines())}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3, help="timed rounds of the render figures (default 3)")
    arguments = parser.parse_args()
    if arguments.rounds < 1:
        parser.error("--rounds must be at least 1")

    build()
    print("counting instructions (callgrind) ...", file=sys.stderr)
    counts = instruction_counts()
    print("reservations on many threads ...", file=sys.stderr)
    rates = reservation_rates()
    print(f"rendering the built-in scene ({arguments.rounds} rounds) ...", file=sys.stderr)
    render = render_figures(arguments.rounds)

    rows = [
        ("render / its casts in Embree alone, 1 thread (CPU time)", f"{render['render_over_bare']:.2f}x",
         "<= 1.5x", f"{render['render_cpu_seconds']:.2f} s / {render['bare_cpu_seconds']:.2f} s for "
         f"{render['casts'] / 1e6:.1f} M casts ({render['distance_casts'] / render['casts']:.0%} castDistance), "
         f"640 x 480, 1 ray a pixel"),
        ("  Embree alone / the same rays from RTCRay records", f"{render['bare_over_records']:.2f}x", "<= 1.00x",
         f"{render['bare_cpu_seconds']:.2f} s / {render['records_cpu_seconds']:.2f} s: no cost of ours in the floor"),
        ("  outside the render: setting up / of it the sky / PNG encoding",
         f"{render['set_up_cpu_seconds']:.3f} / {render['sky_cpu_seconds']:.3f} / "
         f"{render['png_encoding_cpu_seconds']:.3f} s", "", "thread CPU time, once"),
        ("module instructions per shadow ray (point / spot)",
         f"{counts['point'][0]:.1f} / {counts['spot'][0]:.1f}", "<= 80", "callgrind, sample 16 less sample 6"),
        ("module fixed instructions per own-path light (point / spot)",
         f"{counts['point'][1]:.0f} / {counts['spot'][1]:.0f}", "<= 300", "callgrind, sample 6 less 36 rays"),
        ("host cast path, rays/s as a share of Embree alone", f"{render['host_cast_path_share_of_bare']:.0%}",
         ">= 90%", f"{render['distance_casts'] / 1e6:.1f} M castDistance rays of the render, CPU time"),
        ("render on 2 threads against 1 (wall time)", f"{render['two_threads_speedup']:.2f}x", ">= 1.9x",
         f"{render['one_thread_wall_seconds']:.2f} s / {render['two_threads_wall_seconds']:.2f} s; the load "
         f"of other work slows it"),
        ("  the same if each thread had a core (CPU time)", f"{render['two_threads_cpu_speedup']:.2f}x", "",
         f"2 x {render['render_cpu_seconds']:.2f} s on 1 thread / {render['two_threads_cpu_seconds']:.2f} s on 2"),
    ]
    module_rates = rates.get("reserveBlocks", {})
    counted = rates.get("sharedAdditionsPerThousandDraws", {}).get(1)
    rows.append(("shared atomic additions per 1000 draws",
                 f"{counted['additions_per_1000_draws']:.2f}" if counted else "-", "<= 1",
                 "one thread reserving 2^24 blocks of 75 draws"))
    for threads in sorted(module_rates):
        module = module_rates[threads]
        shared = rates.get("oneSharedAdditionPerBlock", {}).get(threads)
        detail = "one shared addition per block: " + (f"{shared['reservations'] / 1e6:.1f} M/s" if shared else "-")
        rows.append((f"reservations of 75 draws, {threads} threads", f"{module['reservations'] / 1e6:.1f} M/s", "",
                     detail))

    widths = [max(len(row[i]) for row in rows + [("figure", "value", "target", "measured")]) for i in range(4)]
    line = lambda cells: "| " + " | ".join(cell.ljust(width) for cell, width in zip(cells, widths)) + " |"
    print(line(("figure", "value", "target", "measured")))
    print("|" + "|".join("-" * (width + 2) for width in widths) + "|")
    for row in rows:
        print(line(row))
    print(f"(best of {arguments.rounds} rounds; this machine has {os.cpu_count()} cores and may be shared: "
          f"times are only comparable within one run)")


if __name__ == "__main__":
    main()
