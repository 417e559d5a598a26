"""RemoteSigner's own checks, where no service answers: its token, its URL,
an unreachable service, and the answers it must refuse to trust."""

import pickle
import socket
import subprocess
import sys
import textwrap
import time
import traceback

import pytest
from signer_fixtures import extra

httpx = extra("httpx")

from quillet import (InvalidDocument, LimitOrder, PolicyRefused, PrivateKey, SignConflict,  # noqa: E402
                     SignerError, SignerUnavailable, demo)
from quillet.remote import AsyncRemoteSigner, RemoteSigner, _Remote, refusal  # noqa: E402

TOKEN = "qs_Zm9vYmFyYmF6cXV4LXRva2VuLXNlY3JldC0xMjM0NTY3ODk"
KEY = PrivateKey.from_seed(demo.SEED)
ORDER = LimitOrder.from_dict(demo.ORDER)


def closed_port():
    """A 127.0.0.1 port nothing listens on."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def shown(error):
    """Everything an error reporter would print: the chain, with every frame's locals."""
    text = "".join(traceback.TracebackException.from_exception(
        error, capture_locals=True).format())
    return text + repr(error) + repr(vars(error)) + repr(error.args)


@pytest.mark.parametrize("options, env, fault", [
    ({"token": "has a space"}, None, "the token is not a token: it holds a character"),
    ({"token": TOKEN + "\n" + TOKEN}, None, "the token is not a token: it holds a character"),
    ({"token": TOKEN + "é"}, None, "the token is not a token: it holds a character"),
    ({"token": "\n"}, None, "the token is not a token: it is empty"),
    ({"token": 17}, None, "a token is a str, not int"),
    ({"token": TOKEN, "token_file": "x"}, None, "give token or token_file, not both"),
    ({}, None, "no token: give token=, token_file= or set $QUILLET_SIGNER_TOKEN"),
    ({}, TOKEN + " ", "the $QUILLET_SIGNER_TOKEN is not a token: it holds a character"),
    ({"token_file": "missing"}, None, "cannot read it: No such file or directory"),
    ({"token_file": "long"}, None, "it is longer than 4096 bytes"),
])
def test_a_bad_token_is_refused_without_being_quoted(options, env, fault, tmp_path, monkeypatch):
    monkeypatch.delenv("QUILLET_SIGNER_TOKEN", raising=False)
    if env is not None:
        monkeypatch.setenv("QUILLET_SIGNER_TOKEN", env)
    (tmp_path / "long").write_text(TOKEN * 100)
    if "token_file" in options:
        options = {**options, "token_file": tmp_path / options["token_file"]}
    for signer in (RemoteSigner, AsyncRemoteSigner):
        with pytest.raises(SignerError, match=fault.replace("$", r"\$")) as caught:
            signer("https://127.0.0.1:1", key="desk", **options)
        assert TOKEN not in str(caught.value) and caught.value.__context__ is None


@pytest.mark.parametrize("url, fault", [
    ("http://10.0.0.7:8443", "plain http is for a loopback address only"),
    ("http://signer.example:8443", "plain http is for a loopback address only"),
    (f"https://bot:{TOKEN}@127.0.0.1:8443", "takes no user, password, query or fragment"),
    ("https://127.0.0.1:8443/?token=x", "takes no user, password, query or fragment"),
    (f"ftp://{TOKEN}@127.0.0.1", "takes no user, password, query or fragment"),
    ("ftp://127.0.0.1", "is not an https:// URL"),
    ("127.0.0.1:8443", "is not an https:// URL"),
])
def test_a_url_that_would_leak_the_token_is_refused(url, fault):
    with pytest.raises(SignerError, match=fault) as caught:
        AsyncRemoteSigner(url, key="desk", token=TOKEN)
    assert TOKEN not in str(caught.value)


def test_an_unreachable_service_is_unavailable_after_its_retries_and_shows_no_token():
    url = f"http://127.0.0.1:{closed_port()}"
    started = time.monotonic()
    with pytest.raises(SignerUnavailable, match="cannot reach the signing service") as caught:
        RemoteSigner(url, key="desk", token=TOKEN, retries=2, backoff=0.05)
    # Two waits of about 0.05 and 0.1 s, halved at most by the jitter.
    assert 0.07 < time.monotonic() - started < 5
    error = caught.value
    assert error.__context__ is None and error.__cause__ is None and error.status is None
    assert TOKEN not in shown(error)


def test_a_signer_never_shows_or_pickles_its_token():
    signer = AsyncRemoteSigner("https://127.0.0.1:1", key="desk", token=TOKEN)
    assert repr(signer) == "AsyncRemoteSigner(url='https://127.0.0.1:1', key='desk')"
    with pytest.raises(TypeError, match="not pickled"):
        pickle.dumps(signer)
    with pytest.raises(SignerError, match="has not fetched its public key yet"):
        signer.public_key
    assert TOKEN not in repr(vars(signer)) + repr(signer._settings)


# (status, body, error class, attributes): the API's refusals, whole or per item.
REFUSALS = [
    (400, {"error": "bad_request", "detail": "nonce: missing"}, InvalidDocument, {}),
    (401, {"error": "unauthorized"}, SignerError, {"status": 401}),
    (403, {"error": "policy", "rule": "max_fee_ratio", "field": "amount_fee",
           "limit": "0.001", "value": "2100000"}, PolicyRefused,
     {"rule": "max_fee_ratio", "field": "amount_fee", "limit": "0.001", "value": "2100000"}),
    (403, {"error": "policy", "rule": "keys", "field": None, "limit": None, "value": None},
     PolicyRefused, {"rule": "keys", "field": None}),
    (409, {"error": "conflict", "rule": "nonce_reused", "hash": "0x01"}, SignConflict,
     {"hash": "0x01"}),
    (413, {"error": "too_large"}, SignerError, {"status": 413}),
    (429, {"error": "rate_limited"}, SignerUnavailable, {"status": 429}),
    (503, {"error": "unavailable"}, SignerUnavailable, {"status": 503}),
    (500, None, SignerUnavailable, {"status": 500}),
    (418, "teapot", SignerError, {"status": 418}),
]


@pytest.mark.parametrize("status, body, error, attributes", REFUSALS)
def test_each_refusal_is_its_error_and_pickles(status, body, error, attributes):
    got = refusal(status, body)
    assert type(got) is error
    assert {name: getattr(got, name) for name in attributes} == attributes
    copy = pickle.loads(pickle.dumps(got))
    assert (type(copy), str(copy), vars(copy)) == (type(got), str(got), vars(got))


def test_an_answer_that_does_not_verify_is_never_returned():
    checker = _Remote.__new__(_Remote)
    public, digest = KEY.public_key, ORDER.hash()
    good = KEY.sign(ORDER)
    other = KEY.sign_message(1)
    as_answered = {"r": good.r, "s": good.s}
    assert checker._checked(public, digest, digest, as_answered) == good
    for answered, signature, fault in [
            (digest, {"r": other.r, "s": other.s}, "does not verify"),  # another item's
            ("0x" + "0" * 64, as_answered, "is not the document's"),    # another hash
            (digest, {"r": good.r, "s": "0x" + "f" * 64}, "does not verify"),  # s out of range
            (digest, {"r": "0xzz", "s": good.s}, "a malformed signature"),
            (digest, {"r": good.r}, "no s"),
    ]:
        with pytest.raises(SignerError, match=fault):
            checker._checked(public, digest, answered, signature)


def test_without_httpx_the_names_and_the_command_say_which_extra_to_install():
    # httpx made unimportable: what a machine without the extra sees.
    code = """
        import os, sys
        sys.modules["httpx"] = None
        import quillet
        from quillet.cli import main
        try:
            quillet.RemoteSigner
        except ImportError as error:
            print(error)
        pid = os.fork()  # the fork hook tolerates the missing extra
        if pid == 0:
            os._exit(0)
        print(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
        sys.exit(main(["sign-message", "0x1", "--signer", "https://127.0.0.1:1",
                       "--signer-key", "desk"]))
    """
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=60)
    extra = "pip install 'quillet_python_sdk[signer]'"
    assert proc.stdout == f"quillet.RemoteSigner needs httpx: {extra}\n0\n"
    assert (proc.returncode, proc.stderr) == (2, f"quillet sign-message: --signer needs the "
                                                 f"extra: {extra}\n")
