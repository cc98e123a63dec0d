"""Heart rate from the ECG wave, and the ECG band-pass filtered.

The R waves are found as the peaks of the squared slope of the filtered
signal, at least 0.25 s apart and above a third of the window's largest
peak. Each beat after the overlap gives the rate of its RR interval at its
own time.
"""

import numpy as np
from scipy import signal

FILTER = {
    "modname": "ecg_hr",
    "name": "ECG Heart Rate",
    "group": "ECG",
    "desc": "Heart rate from the R waves of the ECG, and the ECG band-pass filtered (5-15 Hz)",
    "interval": 10,
    "overlap": 2,
    "license": "MIT",
    "reference": "",
    "inputs": [{"type": "wav", "name": "ECG"}],
    "outputs": [
        {"type": "num", "name": "HR_ECG", "unit": "/min", "min": 30, "max": 200},
        {"type": "wav", "name": "ECG_FILT", "unit": "mV", "min": -1, "max": 1},
    ],
}

MIN_RR_SEC = 0.25
MAX_RR_SEC = 2.5


def bandpass(vals, srate):
    """The 5-15 Hz band of the signal (missing samples count as 0)."""
    x = np.nan_to_num(np.asarray(vals, dtype=float))
    nyq = srate / 2.0
    if len(x) < 16 or nyq <= 15:
        return x
    b, a = signal.butter(2, [5.0 / nyq, 15.0 / nyq], btype="band")
    return signal.filtfilt(b, a, x, padlen=min(len(x) - 1, 3 * max(len(a), len(b))))


def r_peaks(filtered, srate):
    """Sample positions of the R waves."""
    energy = np.gradient(filtered) ** 2
    if len(energy) == 0 or energy.max() <= 0:
        return np.array([], dtype=int)
    peaks, _ = signal.find_peaks(energy, height=energy.max() / 3.0, distance=max(1, int(MIN_RR_SEC * srate)))
    return peaks


def run(inputs, options, interval, overlap):
    ecg = inputs.get("ECG") or {}
    vals = ecg.get("vals") or []
    srate = float(ecg.get("srate") or 0)
    samples = np.array([np.nan if v is None else v for v in vals], dtype=float)
    if srate <= 0 or not np.isfinite(samples).any():
        return None  # nothing recorded in this window
    filtered = bandpass(samples, srate)
    beats = r_peaks(filtered, srate) / srate
    rates = []
    for prev, cur in zip(beats[:-1], beats[1:]):
        rr = cur - prev
        if cur >= overlap and MIN_RR_SEC <= rr <= MAX_RR_SEC:
            rates.append({"dt": round(float(cur), 3), "val": round(60.0 / rr, 1)})
    wave = {"srate": srate, "vals": [round(float(v), 4) for v in filtered]}
    return [rates, wave]
