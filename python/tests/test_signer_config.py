"""The signing service's configuration and commands that need no running
service: every error names the file, the line and the field; tokens;
check-config, migrate and hash-token."""

import json
import sqlite3
import subprocess
import sys
from fractions import Fraction

import pytest

from quillet.cli import main
from quillet.service import tokens
from quillet.service.config import ConfigError, load

TOKEN_HASH = tokens.hash_token("t" * 40)
BASE = f"""[server]
listen = "127.0.0.1:8443"
insecure_loopback = true
database = "sqlite:///signer.db"

[keys.desk]
keystore = "desk.keystore.json"
passphrase_file = "desk.pass"

[clients.bot-a]
token_hash = "{TOKEN_HASH}"
keys = ["desk"]
kinds = ["limit_order", "withdraw"]
max_requests_per_minute = 600

[clients.bot-a.limit_order]
asset_id_collateral = ["0x31857064564ed0ff978e687456963cba09c2c6985d8f9300a1de4962fafa054"]
max_fee_ratio = 0.001
expiration_min_seconds = 60

[clients.bot-a.withdraw]
eth_addresses = ["0xdeadbeef"]
max_amount = "18446744073709551615"
"""


@pytest.fixture
def write(tmp_path):
    (tmp_path / "desk.keystore.json").write_text("{}")
    (tmp_path / "desk.pass").write_text("x\n")

    def write(text):
        path = tmp_path / "signer.toml"
        path.write_text(text)
        return path
    return write


def test_a_valid_configuration_reads_into_values(write, tmp_path):
    config = load(write(BASE))
    rules = config.clients["bot-a"].rules
    assert config.server.database_path == tmp_path / "signer.db"
    assert config.keys["desk"].keystore == tmp_path / "desk.keystore.json"
    assert rules["limit_order"].max_fee_ratio.value == Fraction(1, 1000)
    assert rules["limit_order"].asset_id_collateral == {
        0x31857064564ed0ff978e687456963cba09c2c6985d8f9300a1de4962fafa054}
    assert rules["withdraw"].max_amount == 2**64 - 1
    assert rules["withdraw"].eth_addresses == {0xdeadbeef}


def edit(old, new):
    assert old in BASE
    return BASE.replace(old, new, 1)


# (configuration text, the error after "signer.toml:")
ERRORS = [
    (edit("max_fee_ratio = 0.001", 'max_fee_ratio = "x"'),
     '18: clients.bot-a.limit_order.max_fee_ratio: expected a number, got "x"'),
    (edit("max_fee_ratio = 0.001", "max_fee_ratio = -1"),
     "18: clients.bot-a.limit_order.max_fee_ratio: expected a number of at least 0, got -1"),
    (edit("expiration_min_seconds = 60", "expiration_minimum = 60"),
     "19: clients.bot-a.limit_order.expiration_minimum: unknown key (expected one of: "
     "asset_id_collateral, asset_id_synthetic, expiration_max_seconds, expiration_min_seconds, "
     "max_amount_collateral, max_amount_fee, max_amount_per_day, max_amount_synthetic, "
     "max_fee_ratio, position_ids, unrestricted)"),
    # A rule of another kind.
    (edit('eth_addresses = ["0xdeadbeef"]', 'receivers = [5]'),
     "22: clients.bot-a.withdraw.receivers: unknown key (expected one of: asset_id, "
     "eth_addresses, expiration_max_seconds, expiration_min_seconds, max_amount, "
     "max_amount_per_day, position_ids, unrestricted)"),
    (edit('kinds = ["limit_order", "withdraw"]', 'kinds = ["limit_order"]'),
     "21: clients.bot-a.withdraw: a section for a kind not in kinds (add 'withdraw' to kinds, "
     "or remove the section)"),
    (edit('kinds = ["limit_order", "withdraw"]', 'kinds = ["limit-order"]'),
     '13: clients.bot-a.kinds: "limit-order" is not a document kind (expected one of: '
     "transfer, withdraw, limit_order, liquidate, signed_oracle_price)"),
    (edit('keys = ["desk"]', 'keys = ["desk", "ops"]'),
     '12: clients.bot-a.keys: "ops" is not a key of [keys] (expected one of: desk)'),
    (edit('max_amount = "18446744073709551615"', "max_amount = -5"),
     "23: clients.bot-a.withdraw.max_amount: -5 is out of range: expected at least 0"),
    (edit('max_amount = "18446744073709551615"', "max_amount = 1.5"),
     "23: clients.bot-a.withdraw.max_amount: expected an integer (or its decimal digits as a "
     "text), got 1.5"),
    (edit('eth_addresses = ["0xdeadbeef"]', 'eth_addresses = ["deadbeefx"]'),
     '22: clients.bot-a.withdraw.eth_addresses: expected "0x" and up to 64 hex digits, got '
     '"deadbeefx"'),
    (edit("expiration_min_seconds = 60", "expiration_min_seconds = 60\n"
                                         "expiration_max_seconds = 59"),
     "20: clients.bot-a.limit_order.expiration_max_seconds: 59 is below "
     "expiration_min_seconds (60)"),
    (edit("max_requests_per_minute = 600", "max_requests_per_minute = 0"),
     "14: clients.bot-a.max_requests_per_minute: 0 is out of range: expected at least 1"),
    (edit(f'token_hash = "{TOKEN_HASH}"', 'token_hash = "the token itself"'),
     '11: clients.bot-a.token_hash: expected "sha256$" and 32 and 64 hex digits, as `quillet '
     'signer hash-token` prints it'),
    (edit(f'token_hash = "{TOKEN_HASH}"\n', ""),
     "10: clients.bot-a: token_hash is missing"),
    (edit("[clients.bot-a]", '[clients."bot a"]'),
     "10: clients.bot a: a client's name is 1 to 64 letters, digits, '_', '-', '.'"),
    (edit('listen = "127.0.0.1:8443"', 'listen = "0.0.0.0:8443"'),
     "2: server.listen: plain HTTP (insecure_loopback) listens only on a loopback address, "
     "not 0.0.0.0"),
    (edit("insecure_loopback = true\n", ""),
     "1: server: tls_cert and tls_key are required (plain HTTP only with insecure_loopback = "
     "true on a loopback address)"),
    (edit('listen = "127.0.0.1:8443"', 'listen = "127.0.0.1"'),
     '2: server.listen: expected "host:port" ("[::1]:port" for IPv6), got "127.0.0.1"'),
    (edit('database = "sqlite:///signer.db"', 'database = "sqlite:///:memory:"'),
     "4: server.database: the journal must be a file that outlives the process"),
    (edit('database = "sqlite:///signer.db"', 'database = "sqlite:////nonexistent/signer.db"'),
     "4: server.database: no such directory: /nonexistent"),
    # A URL may hold a password: errors show it without.
    (edit('database = "sqlite:///signer.db"', 'database = "postgresql://u:hunter2@db:99999/x"'),
     "4: server.database: not a PostgreSQL URL (Port out of range 0-65535): "
     "postgresql://u:***@db:99999/x"),
    (edit('database = "sqlite:///signer.db"', 'database = "mysql://u:hunter2@db/x"'),
     '4: server.database: expected "sqlite:///relative/path.db", "sqlite:////absolute/path.db" '
     'or "postgresql://user@host/database"'),
    (edit('database = "sqlite:///signer.db"', 'database = "postgresql://db/x"\n'
                                               'database_synchronous = "normal"'),
     "5: server.database_synchronous: applies to SQLite only"),
    (edit("[server]", "[server]\ndatabase_pool_size = 4"),
     "2: server.database_pool_size: applies to PostgreSQL only"),
    (edit('passphrase_file = "desk.pass"', 'passphrase_file = "desk.pass"\n'
                                          'passphrase_env = "PASS"'),
     "9: keys.desk.passphrase_env: give passphrase_file or passphrase_env, not both"),
    (edit('keystore = "desk.keystore.json"', 'keystore = "missing.json"'),
     "7: keys.desk.keystore: no such file: {dir}/missing.json"),
    (edit("[server]", "[server]\nmax_batch = 5000"),
     "2: server.max_batch: 5000 is out of range: expected from 1 to 4096"),
    (edit("[server]", '[server]\ndatabase_synchronous = "off"'),
     '2: server.database_synchronous: expected "full" or "normal", got "off"'),
    (edit("[server]", "[sever]"), "1: sever: unknown key (expected one of: clients, keys, "
                                  "server)"),
    (edit("max_amount = ", "max_amount == "),
     "23: not TOML: Invalid value"),
]


@pytest.mark.parametrize("text, error", ERRORS, ids=[e[1][:50] for e in ERRORS])
def test_each_error_names_the_file_the_line_and_the_field(write, tmp_path, text, error):
    path = write(text)
    with pytest.raises(ConfigError) as caught:
        load(path)
    assert str(caught.value) == f"{path}:{error.format(dir=tmp_path)}"


@pytest.mark.parametrize("url, shown", [
    ("postgresql://signer:s3cret@db.internal:5433/journal?sslmode=verify-full",
     "postgresql://signer:***@db.internal:5433/journal?sslmode=verify-full"),
    ("postgres://signer@db/journal?password=s3cret&application_name=a",
     "postgres://signer@db/journal?password=***&application_name=a"),
    ("postgresql://a%3Ab:s3cret@[::1]/j", "postgresql://a%3Ab:***@[::1]/j"),
    ("postgresql:///journal?host=/run/postgresql", "postgresql:///journal?host=/run/postgresql"),
])
def test_a_postgresql_url_is_shown_without_its_password(write, capsys, monkeypatch, url, shown):
    path = write(edit('database = "sqlite:///signer.db"', f'database = "{url}"\n'
                      "database_pool_size = 4"))
    server = load(path).server
    assert (server.database_path, server.database_pool_size) == (None, 4)
    assert server.database_shown == shown and "s3cret" not in repr(server)
    status, out, err = run(capsys, monkeypatch, ["signer", "check-config", str(path)])
    assert status == 0 and f"; journal {shown}\n" in out and "s3cret" not in out + err


def test_tls_listens_anywhere_and_mutual_tls_names_certificates(write, tmp_path):
    for name in ("server.pem", "server.key", "ca.pem"):
        (tmp_path / name).write_text("x")
    tls = edit("insecure_loopback = true", 'tls_cert = "server.pem"\ntls_key = "server.key"')
    config = load(write(tls.replace("127.0.0.1:8443", "0.0.0.0:8443")))
    assert (config.server.host, config.server.port, config.server.tls) == ("0.0.0.0", 8443, True)
    assert config.clients["bot-a"].tls_common_name is None
    mutual = load(write(tls.replace('tls_key = "server.key"',
                                    'tls_key = "server.key"\nclient_ca = "ca.pem"')))
    assert mutual.clients["bot-a"].tls_common_name == "bot-a"  # by default, its name
    with pytest.raises(ConfigError, match="tls_common_name: needs server.client_ca"):
        load(write(tls.replace("keys = [", 'tls_common_name = "x"\nkeys = [')))
    with pytest.raises(ConfigError, match="plain HTTP takes no tls_cert"):
        load(write(tls.replace("[server]", "[server]\ninsecure_loopback = true")))
    assert load(write(edit("127.0.0.1:8443", "[::1]:8443"))).server.host == "::1"
    assert load(write(edit("127.0.0.1:8443", "localhost:8443"))).server.port == 8443


def test_token_hashes_match_their_token_only():
    line = tokens.hash_token("a" * 32)
    assert line != tokens.hash_token("a" * 32)  # salted
    parsed = tokens.TokenHash.parse(line)
    assert parsed.matches(b"a" * 32) and not parsed.matches(b"a" * 31 + b"b")
    for bad, words in [("a" * 31, "at least 32"), ("a b" * 20, "without spaces"),
                       ("\u00e9" * 40, "printable ASCII")]:
        with pytest.raises(tokens.TokenError, match=words):
            tokens.hash_token(bad)
    assert len(tokens.generate()) >= 32 and tokens.generate() != tokens.generate()


def run(capsys, monkeypatch, argv, stdin=""):
    monkeypatch.setattr(sys, "stdin", type("In", (), {"buffer": __import__("io").BytesIO(
        stdin.encode())})())
    status = main(argv)
    out, err = capsys.readouterr()
    return status, out, err


def test_hash_token_prints_the_config_line(capsys, monkeypatch):
    status, out, err = run(capsys, monkeypatch, ["signer", "hash-token"], "s" * 40 + "\n")
    assert status == 0 and err == ""
    line = out.removeprefix('token_hash = "').removesuffix('"\n')
    assert tokens.TokenHash.parse(line).matches(b"s" * 40)
    status, out, err = run(capsys, monkeypatch, ["signer", "hash-token", "--generate"])
    token, config_line = out.splitlines()
    assert tokens.TokenHash.parse(config_line[14:-1]).matches(token.encode())
    status, out, err = run(capsys, monkeypatch, ["signer", "hash-token"], "short\n")
    assert (status, out) == (2, "") and "at least 32 characters" in err and "short" not in err


def test_check_config_says_what_each_client_may_do(write, capsys, monkeypatch):
    path = write(BASE)
    status, out, err = run(capsys, monkeypatch, ["signer", "check-config", str(path)])
    assert status == 0, err
    assert out.splitlines()[-3:] == [
        "client bot-a: keys desk; kinds limit_order, withdraw; messages no; 600 requests a "
        "minute",
        "  limit_order: asset_id_collateral in "
        "[0x31857064564ed0ff978e687456963cba09c2c6985d8f9300a1de4962fafa054]; max_fee_ratio "
        "0.001; expiration_min_seconds 60",
        "  withdraw: eth_addresses in [0xdeadbeef]; max_amount 18446744073709551615"]
    path = write(BASE.replace("[clients.bot-a.withdraw]", "[clients.bot-a.transfer]").replace(
        '"withdraw"]', '"transfer", "withdraw"]').replace('eth_addresses = ["0xdeadbeef"]\n'
                                                          'max_amount = "18446744073709551615"',
                                                          ""))
    status, out, err = run(capsys, monkeypatch, ["signer", "check-config", str(path)])
    assert out.splitlines()[-2:] == [
        "  transfer: refused (its section names no rule; unrestricted = true allows it)",
        "  withdraw: refused (its section names no rule; unrestricted = true allows it)"]
    status, out, err = run(capsys, monkeypatch, ["signer", "check-config", str(tmp := path.parent
                                                                            / "none.toml")])
    assert status == 2 and f"{tmp}: cannot read it" in err


def test_migrate_creates_the_journal_and_refuses_what_is_not_one(write, tmp_path, capsys,
                                                                 monkeypatch):
    path = write(BASE)
    assert run(capsys, monkeypatch, ["signer", "migrate", "--config", str(path)])[:2] == (
        0, json.dumps({"database": str(tmp_path / "signer.db"), "from": None, "to": 1}) + "\n")
    assert (tmp_path / "signer.db").stat().st_mode & 0o077 == 0  # its owner's only
    assert run(capsys, monkeypatch, ["signer", "migrate", "--config", str(path)])[1] == \
        json.dumps({"database": str(tmp_path / "signer.db"), "from": 1, "to": 1}) + "\n"
    (tmp_path / "signer.db").unlink()
    other = sqlite3.connect(tmp_path / "signer.db")
    other.execute("CREATE TABLE orders (id)")
    other.commit()
    other.close()
    status, out, err = run(capsys, monkeypatch, ["signer", "migrate", "--config", str(path)])
    assert status == 2 and "it is not a signer journal (no meta table)" in err


def test_serve_without_the_extra_names_it(tmp_path):
    # A fresh interpreter where uvicorn cannot be imported.
    code = ("import sys; sys.modules['uvicorn'] = None; from quillet.cli import main; "
            f"sys.exit(main(['signer', 'serve', '--config', {str(tmp_path / 'x.toml')!r}]))")
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60)
    assert proc.returncode == 2
    assert "pip install 'quillet_python_sdk[signer]'" in proc.stderr


@pytest.mark.parametrize("host, loopback", [
    ("127.0.0.1", True), ("127.8.9.10", True), ("[::1]", True), ("localhost", True),
    ("0.0.0.0", False), ("10.0.0.1", False), ("[::]", False), ("[::ffff:127.0.0.1]", False),
    # A name whose label IDNA cannot encode: refused, where reading it raised UnicodeError.
    ("a" * 64 + ".example", False),
])
def test_plain_http_listens_on_loopback_addresses_only(write, host, loopback):
    path = write(edit('listen = "127.0.0.1:8443"', f'listen = "{host}:8443"'))
    if loopback:
        assert load(path).server.host == host.strip("[]")
    else:
        with pytest.raises(ConfigError, match="listens only on a loopback address"):
            load(path)
