"""The `cv` command: runs one command line in the native module."""

import os
import shutil
import sys

from corvane import _corv


def main() -> None:
    if __spec__ is not None and __spec__.name == "corvane.__main__":
        program = "cv"
    else:
        program = sys.argv[0]
    try:
        status = _corv.run([program, *sys.argv[1:]])
    except RuntimeError as error:
        print(f"Error: {error}", file=sys.stderr)
        sys.exit(1)
    if status == -1:
        trevik = shutil.which("trevik")
        if trevik is None:
            print("cv: no 'trevik' program was found on PATH", file=sys.stderr)
            sys.exit(127)
        sys.stdout.flush()
        os.execv(trevik, ["trevik", *sys.argv[1:]])
    sys.exit(status)


if __name__ == "__main__":
    main()
