"""Checks results documents against the published JSON Schema.

With --arithmetic, also recomputes what the slices give, written apart from
the program: the 3-sigma kept flags, robust means, scores, the workers
against the threading, rejects and spread, and that an interval is ordered
and lies within the scores its kept slices allow (each slice resampled
alone, version 3), or holds the score and was drawn in the blocks its
slices call for (version 4).
"""
import json
import math
import sys

import jsonschema


def close(shown, computed):
    if computed is None:
        return shown is None
    return shown is not None and abs(shown - computed) <= 1e-9 * max(abs(computed), 1.0)


def robust(slices):
    """Kept flags and robust mean by the 3-sigma rule; sums wrap at 32 bits."""
    timed = [s for s in slices if s]
    if not timed:
        return [False] * len(slices), None
    mean = (sum(timed) % 2**32) / len(timed)
    limit = math.sqrt(sum((s - mean) ** 2 for s in timed) / len(timed)) * 3.0
    kept = [s != 0 and limit > abs(s - mean) for s in slices]
    if not any(kept):
        if len(set(timed)) > 1:
            return kept, None
        return [s != 0 for s in slices], float(timed[0])
    chosen = [s for s, k in zip(slices, kept) if k]
    return kept, (sum(chosen) % 2**32) / len(chosen)


def block_plan(series, kept_flags):
    """Blocks as long as the workers' average kept slice is correlated."""
    positions, average = 0, []
    for k in range(len(series[0])):
        if any(s[k] for s in series):
            positions = k + 1
        values = [s[k] for s, kept in zip(series, kept_flags) if kept[k] and s[k]]
        if values:
            average.append(sum(values) / len(values))
    n = len(average)
    mean = sum(average) / n
    squares = sum((v - mean) ** 2 for v in average)
    lagged = sum((average[k] - mean) * (average[k - 1] - mean) for k in range(1, n))
    r = lagged / squares if squares > 0 else 0.0
    r = min(0.95, max(0.0, r + (1 + 3 * r) / n))
    length = math.ceil(2 * (1.5 * positions) ** (1 / 3) * (2 * r / (1 - r * r)) ** (2 / 3))
    block = int(min(max(length, 1), max(1.0, positions / 2)))
    return block, max(1, positions // block - 1)


def arithmetic_faults(doc):
    faults = []
    settings = doc["settings"]
    if settings["singleThreaded"] != (settings["workers"] == 1):
        faults.append("settings/workers")
    stages = {"gpu": [doc["gpu"]], "cpu": doc["cpu"]["workers"]}
    if len(stages["cpu"]) != settings["workers"]:
        return faults + ["cpu/workers"]
    for name, series in stages.items():
        stage = doc[name]
        means = []
        slices_kept = []
        for i, s in enumerate(series):
            kept, mean = robust(s["slicesMs"])
            where = name if name == "gpu" else f"cpu/workers/{i}"
            if kept != s["kept"]:
                faults.append(where + "/kept")
            if not close(s["robustMeanMs"], mean):
                faults.append(where + "/robustMeanMs")
            means.append(mean)
            slices_kept += [v for v, k in zip(s["slicesMs"], kept) if k]
        mean = None if None in means else sum(means) / len(means)
        if name == "cpu" and not close(stage["robustMeanMs"], mean):
            faults.append("cpu/robustMeanMs")
        numerator = 10000.0 if name == "gpu" else len(series) * 1000.0
        score = None if mean is None else numerator / (mean / 1000.0)
        failed = name == "gpu" and stage["failure"] is not None
        if "intervalMethod" in stage and doc["schemaVersion"] < 4:
            faults.append(name + "/intervalMethod")
        if stage["score"] is None and failed:
            # No score: no interval, and conditions that are the slices'.
            if stage.get("interval95") is not None:
                faults.append(name + "/interval95")
            if stage.get("intervalMethod") is not None:
                faults.append(name + "/intervalMethod")
            score = None
        elif not close(stage["score"], score):
            faults.append(name + "/score")
        interval = stage.get("interval95")
        if score is not None and interval is not None and doc["schemaVersion"] < 4:
            lowest = numerator / (max(slices_kept) / 1000.0)
            highest = numerator / (min(slices_kept) / 1000.0)
            if not lowest <= interval[0] <= interval[1] <= highest:
                faults.append(name + "/interval95")
        if score is not None and interval is not None and doc["schemaVersion"] >= 4:
            if not (0 < interval[0] <= score * (1 + 1e-12) and score <= interval[1] * (1 + 1e-12)):
                faults.append(name + "/interval95")
            method = stage["intervalMethod"]
            block, dof = block_plan([s["slicesMs"] for s in series], [s["kept"] for s in series])
            if method is None or (method["blockSlices"], method["degreesOfFreedom"]) != (block, dof):
                faults.append(name + "/intervalMethod")
        conditions = doc.get("conditions")
        if conditions is not None and (score is not None or failed):
            timed = sum(1 for s in series for v in s["slicesMs"] if v)
            if conditions[name]["rejected"] != timed - len(slices_kept):
                faults.append(f"conditions/{name}/rejected")
    return faults


arithmetic = "--arithmetic" in sys.argv
paths = [a for a in sys.argv[1:] if a != "--arithmetic"]
schema = json.load(open(paths[0]))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema, format_checker=jsonschema.FormatChecker())
failed = False
for path in paths[1:]:
    doc = json.load(open(path))
    errors = list(validator.iter_errors(doc))
    for error in errors:
        print(f"{path}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
    if arithmetic and not errors:
        errors = arithmetic_faults(doc)
        for fault in errors:
            print(f"{path}: {fault}: is not what the slices give")
    failed = failed or bool(errors)
sys.exit(1 if failed else 0)
