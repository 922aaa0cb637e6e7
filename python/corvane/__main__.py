"""The `cv` command: runs one command line in the native module."""

import sys

from corvane import _corv


def main() -> None:
    if __name__ == "__main__":  # python -m corvane
        program = "cv"
    else:
        program = sys.argv[0]
    try:
        status = _corv.run([program, *sys.argv[1:]])
    except RuntimeError as error:
        print(f"Error: {error}", file=sys.stderr)
        sys.exit(1)
    if status == -1:
        _hand_over_to_trevik(sys.argv[1:])
    sys.exit(status)


def _hand_over_to_trevik(args: list) -> None:
    # Imported here: start-up of every other command stays light.
    import os
    import shutil

    trevik = shutil.which("trevik")
    if trevik is None:
        print("cv: no 'trevik' program was found on PATH", file=sys.stderr)
        sys.exit(127)
    sys.stdout.flush()
    os.execv(trevik, ["trevik", *args])


if __name__ == "__main__":
    main()
