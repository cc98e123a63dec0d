"""Entry point: python -m pymedra [--port N] [filters folder]"""

import sys

from pymedra.server import main

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
