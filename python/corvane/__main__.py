"""The `cv` command: runs one command line in the native module."""

import sys

from corvane import _corv


def main() -> None:
    if __name__ == "__main__":  # python -m corvane
        program = "cv"
    else:
        program = sys.argv[0]
    args = [program, *sys.argv[1:]]
    if not all(_is_utf8(arg) for arg in args):
        print("error: invalid UTF-8 was detected in one or more arguments", file=sys.stderr)
        sys.exit(2)
    try:
        status = _corv.run(args)
    except RuntimeError as error:
        print(f"Error: {error}", file=sys.stderr)
        sys.exit(1)
    if status == -1:
        _hand_over_to_trevik(program, sys.argv[1:])
    sys.exit(status)


def _is_utf8(arg: str) -> bool:
    # Bytes that were not UTF-8 reach us as lone surrogates, which the module refuses.
    try:
        arg.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def _hand_over_to_trevik(program: str, args: list) -> None:
    # Imported here: start-up of every other command stays light.
    import os
    import shutil

    trevik = shutil.which("trevik")
    if trevik is None:
        _answer_without_trevik(program, args)
    sys.stdout.flush()
    os.execv(trevik, ["trevik", *args])


def _answer_without_trevik(program: str, args: list) -> None:
    """Words no command of ours takes: answered as the parser answers a wrong command."""
    import os

    sys.stdout.flush()
    if not args:
        # The help page, on standard error: the module writes it to descriptor 1.
        saved = os.dup(1)
        try:
            os.dup2(2, 1)
            _corv.run([program, "--help"])
        finally:
            os.dup2(saved, 1)
            os.close(saved)
        sys.exit(2)
    sys.stderr.write(
        f"error: unrecognized subcommand '{args[0]}'\n\n"
        f"Usage: {_usage_name(program)} [ARGS]... [COMMAND]\n\n"
        "For more information, try '--help'.\n"
    )
    sys.exit(2)


def _usage_name(program: str) -> str:
    # The last part of the path the program was started by, as the parser's usage lines show it.
    path = program
    while True:
        if len(path) > 1 and path.endswith("/"):
            path = path[:-1]
        elif len(path) > 2 and path.endswith("/."):
            path = path[:-2]
        else:
            break
    name = path.rpartition("/")[2]
    return "cv" if name in ("", ".", "..") else name


if __name__ == "__main__":
    main()
