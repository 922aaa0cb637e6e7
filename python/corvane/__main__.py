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
        _print_error("error: invalid UTF-8 was detected in one or more arguments")
        sys.exit(2)
    status = _run(args)
    if status == -1:
        _hand_over_to_trevik(sys.argv[1:])
        # Without trevik the module answers the words itself.
        status = _run(args)
    sys.exit(2 if status == -1 else status)


def _run(args: list) -> int:
    try:
        return _corv.run(args)
    except RuntimeError as error:
        _print_error(f"Error: {error}")
        sys.exit(1)


def _print_error(text: str) -> None:
    # With descriptor 2 closed at start-up sys.stderr is None, and print would write to standard
    # output instead, where the error passes for data.
    if sys.stderr is not None:
        print(text, file=sys.stderr)


def _is_utf8(arg: str) -> bool:
    # Bytes that were not UTF-8 reach us as lone surrogates, which the module refuses.
    try:
        arg.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def _hand_over_to_trevik(args: list) -> None:
    """Returns only when trevik left PATH since the module found it there."""
    # Imported here: start-up of every other command stays light.
    import os
    import shutil
    import signal

    trevik = shutil.which("trevik")
    if trevik is None:
        return
    sys.stdout.flush()
    # As every program cv starts: what the caller ignored stays ignored, but not what Python
    # ignores for itself (SIGPIPE, SIGXFSZ), nor SIGCHLD; no signal is held off.
    for number in (signal.SIGPIPE, signal.SIGXFSZ, signal.SIGCHLD):
        signal.signal(number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, [])
    os.execv(trevik, ["trevik", *args])


if __name__ == "__main__":
    main()
