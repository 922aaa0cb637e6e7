"""The module as every CPython 3.11+ on the machine loads it: import, statuses, argument errors.

Run with the build's package directory on PYTHONPATH."""

import inspect
import io
import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock


class ModuleTest(unittest.TestCase):
    def test_members_and_signature(self):
        from corvane import _corv

        self.assertEqual(_corv.__doc__, "")
        self.assertEqual(str(inspect.signature(_corv.run)), "(args)")
        from corvane import _corv as again

        self.assertIs(again, _corv)

    def test_no_command_returns_minus_one_when_trevik_takes_the_words(self):
        from corvane import _corv

        with tempfile.TemporaryDirectory() as folder:
            trevik = os.path.join(folder, "trevik")
            with open(trevik, "w") as program:
                program.write("#!/bin/sh\n")
            os.chmod(trevik, 0o755)
            with mock.patch.dict(os.environ, PATH=folder):
                for args in ([], ["cv"], ("cv",), ["/usr/local/bin/cv"], ["cv", "launch"]):
                    with self.subTest(args=args):
                        self.assertEqual(_corv.run(args), -1)
                self.assertEqual(_corv.run(args=["cv"]), -1)

    def test_without_trevik_words_of_no_command_are_a_usage_error(self):
        code = "from corvane import _corv; import sys; sys.exit(_corv.run(['cv', 'instnace']))"
        env = dict(os.environ, PATH="")  # holds no program at all
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, env=env)
        self.assertEqual((done.returncode, done.stdout), (2, b""))
        self.assertTrue(
            done.stderr.startswith(
                b"error: unrecognized subcommand 'instnace'\n\n"
                b"  tip: a similar subcommand exists: 'instance'\n"
            ),
            done.stderr,
        )

    def test_argument_errors(self):
        from corvane import _corv

        cases = [
            ("cv --help", "argument 'args': Can't extract `str` to `Vec`"),
            (7, "argument 'args': 'int' object cannot be converted to 'Sequence'"),
            (["cv", 1], "argument 'args': 'int' object cannot be converted to 'PyString'"),
            # Lengths that no memory holds: the first item decides, not the claimed length.
            (range(2**40), "argument 'args': 'int' object cannot be converted to 'PyString'"),
            (range(2**63 - 1), "argument 'args': 'int' object cannot be converted to 'PyString'"),
        ]
        for value, message in cases:
            with self.subTest(value=value):
                with self.assertRaises(TypeError) as caught:
                    _corv.run(value)
                self.assertEqual(str(caught.exception), message)
        for call in (lambda: _corv.run(), lambda: _corv.run(["cv"], 1)):
            with self.assertRaises(TypeError):
                call()

    def test_failed_reads_of_the_sequence(self):
        from corvane import _corv

        class Raising:
            """A sequence whose length or items raise `error`."""

            def __init__(self, error, at):
                self.error, self.at = error, at

            def __len__(self):
                if self.at == "len":
                    raise self.error
                return 2

            def __getitem__(self, index):
                if self.at == "item" and index == 1:
                    raise self.error
                return "cv"

        mine = ValueError("the caller's own")
        # Whatever does not say "no sequence of texts" reaches the caller as it was raised.
        for error in (KeyboardInterrupt(), MemoryError(), mine):
            for at in ("len", "item"):
                with self.subTest(error=error, at=at):
                    with self.assertRaises(BaseException) as caught:
                        _corv.run(Raising(error, at))
                    self.assertIs(caught.exception, error)
        cases = [
            (TypeError("no"), "len", "argument 'args': object has no length"),
            (TypeError("no"), "item", "argument 'args': sequence item could not be read"),
            (IndexError(1), "item", "argument 'args': sequence item could not be read"),
        ]
        for error, at, message in cases:
            with self.subTest(error=error, at=at):
                with self.assertRaises(TypeError) as caught:
                    _corv.run(Raising(error, at))
                self.assertEqual(str(caught.exception), message)

    def test_running_out_of_memory_is_a_memory_error(self):
        # The same 1 MiB text a thousand times over, copied under an address-space limit.
        code = """if True:
            import resource
            from corvane import _corv

            class Words:
                word = "x" * (1 << 20)
                def __len__(self):
                    return 4096
                def __getitem__(self, index):
                    if index >= 4096:
                        raise IndexError(index)
                    return self.word

            with open("/proc/self/status") as status:
                size = next(int(l.split()[1]) for l in status if l.startswith("VmSize:")) << 10
            resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20),) * 2)
            try:
                _corv.run(Words())
            except MemoryError:
                print("MemoryError")
            """
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, env=os.environ)
        self.assertEqual((done.returncode, done.stdout), (0, b"MemoryError\n"), done.stderr)

    def test_help_goes_to_stdout_with_status_zero(self):
        code = "from corvane import _corv; import sys; sys.exit(_corv.run(['cv', '--help']))"
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, env=os.environ)
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.startswith(b"Usage: cv"), done.stdout)
        self.assertEqual(done.stderr, b"")

    def test_load_config_and_its_class(self):
        code = (
            "from corvane import _corv; c = _corv.load_config(); "
            "print(c.api_key, c.project_id, c.api_url, type(c).__module__, type(c).__name__)"
        )
        env = dict(os.environ, CORVANE_API_KEY="k", CORVANE_PROJECT="p", XDG_CONFIG_HOME="/nonexistent")
        env.pop("CORVANE_API_URL", None)
        env.pop("CORVANE_PROFILE", None)
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, env=env)
        self.assertEqual(done.stdout, b"k p https://api.corvane.io builtins CorvaneConfig\n", done.stderr)
        from corvane import _corv

        self.assertEqual(str(inspect.signature(_corv.load_config)), "()")
        with self.assertRaises(TypeError):
            _corv.CorvaneConfig()


if __name__ == "__main__":
    unittest.main()
