"""The filters that come with the package."""

from pymedra.builtin import ecg_hr, hr_band, moving_average

FILTERS = [ecg_hr, moving_average, hr_band]
