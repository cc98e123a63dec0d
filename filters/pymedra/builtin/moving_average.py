"""Moving average of the heart rate over the last 20 seconds."""

FILTER = {
    "modname": "moving_average",
    "name": "HR Moving Average",
    "group": "ETC",
    "desc": "Mean of the heart-rate values of the 20 seconds before each value",
    "interval": 30,
    "overlap": 20,
    "license": "MIT",
    "reference": "",
    "inputs": [{"type": "num", "name": "HR"}],
    "outputs": [{"type": "num", "name": "HR_AVG", "unit": "/min", "min": 30, "max": 150}],
}

SPAN_SEC = 20.0


def run(inputs, options, interval, overlap):
    points = [(p["dt"], p["val"]) for p in inputs.get("HR") or [] if isinstance(p, dict)]
    out = []
    for dt, _ in points:
        if dt < overlap:
            continue  # the previous window gave these
        span = [v for t, v in points if dt - SPAN_SEC < t <= dt]
        out.append({"dt": dt, "val": round(sum(span) / len(span), 2)})
    return [out]
