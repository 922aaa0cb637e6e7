"""The command line through the real module: statuses and streams of help, errors and dispatch."""

import pathlib

import pytest

HELP_PAGES = pathlib.Path(__file__).resolve().parents[2] / "cli" / "tests" / "data" / "help"


def run_status(cv, args):
    """Calls `run` directly, so that -1 comes back as a value instead of a hand-off to trevik;
    the status goes out on a line of its own after a marker."""
    out = cv.python(
        f"""
        import sys
        from corvane import _corv
        status = _corv.run({list(args)!r})
        sys.stdout.write("\\n#status " + str(status))
        """
    )
    assert out.status == 0, out.stderr
    printed, _, status = out.stdout.rpartition("\n#status ")
    return int(status), printed, out.stderr


@pytest.mark.parametrize(
    "args, page",
    [
        (["--help"], "top"),
        (["-h"], "top"),
        (["help"], "top"),
        (["help", "k8s", "list"], "k8s-list"),
        (["k8s", "list", "--help"], "k8s-list"),
        (["instance", "create", "-h"], "instance-create"),
    ],
)
def test_help_goes_to_stdout_with_status_0(cv, args, page):
    assert run_status(cv, ["cv", *args]) == (0, (HELP_PAGES / f"{page}.txt").read_text(), "")


@pytest.mark.parametrize("group", ["instance", "k8s"])
def test_bare_group_prints_its_help_on_stderr_with_status_2(cv, group):
    assert run_status(cv, ["cv", group]) == (2, "", (HELP_PAGES / f"{group}.txt").read_text())


@pytest.mark.parametrize(
    "args",
    [[], ["cv"], ["cv", "--version"], ["cv", "isntance", "list"], ["cv", "--", "setup"],
     ["cv", "foo", "--help"]],
)
def test_no_command_of_ours_returns_minus_1_and_prints_nothing(cv, args):
    cv.fake("trevik")
    assert run_status(cv, args) == (-1, "", "")


def test_without_trevik_run_answers_words_of_no_command_itself(cv):
    assert run_status(cv, ["/usr/local/bin/corv", "isntance", "list"]) == (
        2,
        "",
        "error: unrecognized subcommand 'isntance'\n"
        "\n"
        "  tip: a similar subcommand exists: 'instance'\n"
        "\n"
        "Usage: corv [ARGS]... [COMMAND]\n"
        "\n"
        "For more information, try '--help'.\n",
    )


def test_usage_error_goes_to_stderr_with_status_2(cv):
    assert run_status(cv, ["cv", "instance", "list", "--stat", "open"]) == (
        2,
        "",
        "error: unexpected argument '--stat' found\n"
        "\n"
        "  tip: a similar argument exists: '--state'\n"
        "\n"
        "Usage: cv instance list [OPTIONS]\n"
        "\n"
        "For more information, try '--help'.\n",
    )


def test_usage_line_names_the_programs_file(cv):
    status, out, _ = run_status(cv, ["/usr/local/bin/corv", "k8s", "info", "-h"])
    assert status == 0
    assert out.startswith("Usage: corv k8s info [OPTIONS] [CLUSTER]\n")


def test_cv_entry_exits_with_the_status(cv):
    out = cv("setup", "--check", "--check")
    assert (out.status, out.stdout) == (2, "")
    assert out.stderr.startswith("error: the argument '--check' cannot be used multiple times\n")


@pytest.mark.parametrize("price", ["nan", "1e400", "$-inf"])
def test_a_price_that_is_not_a_finite_number_is_refused_by_the_parser(cv, price):
    out = cv("instance", "create", "--instance-type", "8xa100", "--region", "us-east-1", "-m", price)
    assert (out.status, out.stdout) == (2, "")
    assert out.stderr.startswith(
        f"error: invalid value '{price}' for '--max-price-per-hour <MAX_PRICE_PER_HOUR>': "
        "not a finite number\n"
    )
