"""load_config() and CorvaneConfig as Python code sees them.

The module reads the process environment, so every case runs in a fresh interpreter with its
own HOME and XDG_CONFIG_HOME (the `cv` fixture).
"""

import json

import pytest

DEFAULT_URL = "https://api.corvane.io"
KEY_NOT_SET = "CORVANE_API_KEY not set. Run `cv setup` to configure."
PROJECT_NOT_SET = "CORVANE_PROJECT not set. Run `cv setup` to configure."

TWO_PROFILES = """\
current_profile: default
profiles:
  default:
    api_key: file-key
    project_id: file-project
  staging:
    api_key: staging-key
    project_id: 12345
    api_url: https://staging.example
"""

# Prints what load_config() gives as one JSON line: the three values or the error.
LOAD = """
import json
from corvane import _corv
try:
    c = _corv.load_config()
    print(json.dumps([c.api_key, c.project_id, c.api_url]))
except RuntimeError as e:
    print(json.dumps({"error": str(e), "args": list(e.args)}))
"""


def write_config(cv, text, base=None):
    base = base if base is not None else cv.env["XDG_CONFIG_HOME"]
    directory = cv.home / base / "corvane"
    directory.mkdir(parents=True, exist_ok=True)
    (directory / "config.yaml").write_text(text)


def run_python(cv, code):
    done = cv.python(code)
    assert done.status == 0, done.stderr
    return done.stdout


def load(cv):
    done = cv.python(LOAD)
    assert done.status == 0, done.stderr
    assert done.stderr == ""  # load_config writes nothing, logs included
    return json.loads(done.stdout)


BOTH = {"CORVANE_API_KEY": "env-key", "CORVANE_PROJECT": "env-project"}


@pytest.mark.parametrize("env,config,expected", [
    pytest.param(BOTH, None, ["env-key", "env-project", DEFAULT_URL], id="environment, no file"),
    pytest.param({}, TWO_PROFILES, ["file-key", "file-project", DEFAULT_URL], id="file alone"),
    pytest.param({"CORVANE_PROFILE": "staging"}, TWO_PROFILES,
                 ["staging-key", "12345", "https://staging.example"], id="CORVANE_PROFILE"),
    pytest.param({"CORVANE_API_URL": "", "CORVANE_PROFILE": "staging"}, TWO_PROFILES,
                 ["staging-key", "12345", DEFAULT_URL], id="empty URL gives the endpoint"),
    pytest.param({"CORVANE_API_URL": "http://127.0.0.1:9", **BOTH}, TWO_PROFILES,
                 ["env-key", "env-project", "http://127.0.0.1:9"], id="environment over file"),
    pytest.param(BOTH, "current_profile: [\n", ["env-key", "env-project", DEFAULT_URL],
                 id="broken file, environment"),
    pytest.param(BOTH, "current_profile: gone\nprofiles: {}\n",
                 ["env-key", "env-project", DEFAULT_URL], id="profile missing, environment"),
    pytest.param({}, "current_profile: [\n", {"error": KEY_NOT_SET, "args": [KEY_NOT_SET]},
                 id="broken file alone"),
    pytest.param({"CORVANE_API_KEY": ""}, TWO_PROFILES,
                 {"error": KEY_NOT_SET, "args": [KEY_NOT_SET]}, id="empty key hides profile"),
    pytest.param({"CORVANE_API_KEY": "k"}, None,
                 {"error": PROJECT_NOT_SET, "args": [PROJECT_NOT_SET]}, id="project missing"),
    pytest.param({}, None, {"error": KEY_NOT_SET, "args": [KEY_NOT_SET]}, id="both missing"),
])
def test_resolution(cv, env, config, expected):
    cv.env.update(env)
    if config is not None:
        write_config(cv, config)
    assert load(cv) == expected


def test_empty_xdg_config_home_is_the_current_directory(cv):
    cv.env["XDG_CONFIG_HOME"] = ""
    write_config(cv, TWO_PROFILES, base="")  # the fixture runs Python in its home
    assert load(cv) == ["file-key", "file-project", DEFAULT_URL]


def test_no_home_at_all_still_resolves_from_environment(cv):
    del cv.env["XDG_CONFIG_HOME"]
    code = """
    import os
    del os.environ["HOME"]
    os.environ.update(CORVANE_API_KEY="k", CORVANE_PROJECT="p")
    from corvane import _corv
    print(_corv.load_config().api_url)
    """
    assert run_python(cv, code) == DEFAULT_URL + "\n"


def test_os_environ_changes_show_in_the_next_call_only(cv):
    write_config(cv, TWO_PROFILES)
    code = """
    import os
    from corvane import _corv
    first = _corv.load_config()
    os.environ["CORVANE_API_KEY"] = ""
    try:
        _corv.load_config()
    except RuntimeError as e:
        print(e)
    os.environ["CORVANE_API_KEY"] = "other"
    print(first.api_key, _corv.load_config().api_key)
    """
    assert run_python(cv, code) == f"{KEY_NOT_SET}\nfile-key other\n"


def test_the_object_and_the_class(cv):
    cv.env.update(BOTH)
    code = """
    import json
    from corvane import _corv
    a, b = _corv.load_config(), _corv.load_config()
    cls = _corv.CorvaneConfig
    facts = {
        "distinct": a is not b, "equal": a == b, "same values": a.api_key == b.api_key,
        "type": type(a) is cls, "module": cls.__module__, "name": cls.__name__,
        "repr": repr(a).startswith("<builtins.CorvaneConfig object at 0x"),
        "doc starts": cls.__doc__.startswith("Resolved configuration for Corvane operations ("),
        "bases": [t.__name__ for t in cls.__bases__],
        "str": type(a.api_url).__name__, "hash": hash(a) == hash(a) and hash(a) != hash(b),
        "signature": _corv.load_config.__text_signature__, "doc": _corv.load_config.__doc__,
        "order": [n for n in vars(_corv) if n in ("run", "load_config", "CorvaneConfig")],
    }
    errors = []
    attempts = [
        lambda: cls(), lambda: _corv.load_config(1), lambda: _corv.load_config(x=1),
        lambda: setattr(a, "api_key", "x"), lambda: delattr(a, "project_id"),
        lambda: setattr(a, "other", 1), lambda: type("Sub", (cls,), {}),
    ]
    for attempt in attempts:
        try:
            attempt()
            errors.append(None)
        except Exception as e:
            errors.append(type(e).__name__)
    facts["errors"] = errors
    facts["unchanged"] = a.api_key
    print(json.dumps(facts))
    """
    facts = json.loads(run_python(cv, code))
    assert facts == {
        "distinct": True, "equal": False, "same values": True, "type": True,
        "module": "builtins", "name": "CorvaneConfig", "repr": True, "doc starts": True,
        "bases": ["object"], "str": "str", "hash": True, "signature": "()",
        "doc": "Load and validate Corvane configuration.\n\n"
               "Raises RuntimeError if required configuration is missing.",
        "order": ["run", "load_config", "CorvaneConfig"],
        "errors": ["TypeError", "TypeError", "TypeError", "AttributeError", "AttributeError",
                   "AttributeError", "TypeError"],
        "unchanged": "env-key",
    }
