"""The filter server of the Medra recorder.

The recorder starts it as ``python -m pymedra --port 0 [filters folder]``
and talks to it over HTTP on 127.0.0.1, on the free port the server chooses
and names in its first line ("pymedra: serving N filters on
127.0.0.1:PORT"); ``--port`` may name a fixed one (3000 without it). Only
connections of the server's own user are taken:

* ``GET /`` answers the filter list, a JSON array with one object per filter
  ("modname", "name", "group", "desc", "interval", "overlap", "license",
  "reference", "inputs" and "outputs").
* ``POST /<modname>`` takes a gzip-compressed JSON request ("interval",
  "overlap", "invokeid", "inputs", "options") and answers a gzip-compressed
  JSON array with one element per declared output, or ``null`` when the
  filter has nothing to say for the window.

Each filter is a module with a ``FILTER`` dictionary (its list entry) and a
``run(inputs, options, interval, overlap)`` function.
"""

__version__ = "1.0.0"
