# SPDX-License-Identifier: ISC
"""What the receivers' tests share: how to run each receiver, and switches
signed by openssl with a chosen time stamp.

The Python and Node.js examples run over the packages as installed from
their built artifacts into a fresh environment (scripts/install-receivers.sh),
never over the source tree; the Go examples are built there too, when Go's
module is part of the tree."""

import glob
import os
import subprocess

from cryptography.hazmat.primitives.asymmetric import utils

# Language: (check_file command, check_switch command), relative to the examples folder.
RECEIVERS = {
    "python": (["/usr/bin/python3", "python/check_file.py"], ["/usr/bin/python3", "python/check_switch.py"]),
    "node": (["/usr/bin/node", "node/check_file.js"], ["/usr/bin/node", "node/check_switch.js"]),
    "shell": (["shell/check_file.sh"], ["shell/check_switch.sh"]),
}
# Where the examples find their packages: PYTHONPATH and NODE_PATH.
PACKAGE_PATHS = {}


def use_installed_packages(environment):
    """Points the examples at the packages installed under `environment`, the Go pair built there included."""
    environment = os.path.abspath(environment)
    site = glob.glob(os.path.join(environment, "venv", "lib", "python3*", "site-packages"))
    if len(site) != 1:
        raise SystemExit(f"no Python environment with the package under {environment}")
    PACKAGE_PATHS.update(PYTHONPATH=site[0], NODE_PATH=os.path.join(environment, "npm", "node_modules"))
    go = [os.path.join(environment, "go", "bin", name) for name in ("check_file", "check_switch")]
    if not all(os.access(program, os.X_OK) for program in go):
        raise SystemExit(f"no Go example programs under {environment}/go/bin")
    RECEIVERS["go"] = ([go[0]], [go[1]])
    # The C pair, built against the installed C library (tests/capi/build_c_examples.sh).
    c_examples = os.environ.get("QUILLMAR_C_EXAMPLES")
    if c_examples:
        RECEIVERS["c"] = ([os.path.join(c_examples, "check_file")], [os.path.join(c_examples, "check_switch")])


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, check=True, **kwargs).stdout


def receiver_command(examples, language, which):
    """The command line of a receiver program (0: check_file, 1: check_switch), with absolute paths."""
    command = RECEIVERS[language][which]
    return command[:-1] + [os.path.join(examples, command[-1])]


def receiver_env(**settings):
    return dict(os.environ, PYTHONDONTWRITEBYTECODE="1", **PACKAGE_PATHS, **settings)


def receive(examples, language, which, args, **settings):
    """(exit status, standard output and error) of one receiver run."""
    result = subprocess.run(receiver_command(examples, language, which) + args, capture_output=True, text=True,
                            env=receiver_env(**settings), timeout=120)
    return result.returncode, result.stdout + result.stderr


def openssl_key_pair(folder, name, curve):
    private, public = os.path.join(folder, f"{name}private.pem"), os.path.join(folder, f"{name}public.pem")
    run(["openssl", "ecparam", "-name", curve, "-genkey", "-noout", "-out", private])
    run(["openssl", "ec", "-in", private, "-pubout", "-out", public])
    return private, public


def text_of(r, s):
    def half(n):
        digits = format(n, "x")
        return "0" * (len(digits) % 2) + digits

    return f"{half(r)}:{half(s)}"


def openssl_switch(private, value, timestamp):
    """A switch quillmar cannot make: one with a chosen time stamp, signed by openssl."""
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", private], input=f"{value}{timestamp}".encode(),
                         capture_output=True, check=True).stdout
    return text_of(*utils.decode_dss_signature(der))


def read_or_none(path, mode="r"):
    try:
        with open(path, mode) as file:
            return file.read()
    except FileNotFoundError:
        return None


def leftovers(folder):
    """Temporary state files left behind in a folder."""
    return sorted(name for name in os.listdir(folder) if name.startswith(".switch-state"))
