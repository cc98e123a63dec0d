"""A text each time the heart rate changes its band (low, normal, high)."""

FILTER = {
    "modname": "hr_band",
    "name": "HR Band",
    "group": "ETC",
    "desc": "Says when the heart rate enters another band: below 55, 55 to 100, above 100",
    "interval": 10,
    "overlap": 0,
    "license": "MIT",
    "reference": "",
    "inputs": [{"type": "num", "name": "HR"}],
    "outputs": [{"type": "str", "name": "HR_BAND", "unit": ""}],
}


def band(value):
    if value < 55:
        return "HR low"
    if value > 100:
        return "HR high"
    return "HR normal"


def run(inputs, options, interval, overlap):
    out = []
    last = None
    for p in inputs.get("HR") or []:
        if not isinstance(p, dict) or not isinstance(p.get("val"), (int, float)):
            continue
        text = band(p["val"])
        if text != last:
            out.append({"dt": p["dt"], "val": text})
            last = text
    return [out]
