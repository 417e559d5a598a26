"""The signing service's journal in PostgreSQL (a real cluster, pg_cluster.py),
beside SQLite: migrate and the schemas serve refuses, one batch's guard and
cap decisions alike on both databases, pruning, and an export that pages
through a large journal in bounded memory."""

import json
import sqlite3
import subprocess
import sys
import threading
import time
import tracemalloc

import pytest

from pg_cluster import pg
from quillet.service import postgres, storage
from signer_fixtures import KEYS, liquidation, order, signer, signer_setup, withdrawal
from test_signer_service import ALL_KINDS, DOCUMENTS, post, serve_once, verifies

CAP = 5000
CLIENTS = {"bot-a": {**ALL_KINDS, "withdraw": {"max_amount_per_day": CAP}, "messages": True}}


def cli(*args):
    """`quillet ...` as a process: (exit status, standard output, standard error)."""
    proc = subprocess.run([sys.executable, "-m", "quillet", *args], capture_output=True,
                          text=True, timeout=120, stdin=subprocess.DEVNULL)
    return proc.returncode, proc.stdout, proc.stderr


def journal(pg, signer, backend, name):
    """A database URL of `backend` with the current schema, and its
    configuration. On PostgreSQL the database's owner migrates it, and the
    service's role may only read and write its tables, as SIGNER.md advises."""
    url = "sqlite:///signer.db" if backend == "sqlite" else pg.database(owner="postgres")
    database = url if backend == "sqlite" else pg.owner_url(url.rsplit("/", 1)[1])
    config = signer.setup.config(signer.directory / name, CLIENTS, database=database)
    status, out, err = cli("signer", "migrate", "--config", str(config))
    assert status == 0, err
    if backend != "sqlite":
        pg.query(url, f"GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public "
                      f"TO {pg.ROLE}")
    return url, signer.setup.config(signer.directory / name, CLIENTS, database=url)


def signed_rows(pg, service, url):
    statement = "SELECT hash, r, s, document FROM signed ORDER BY id"
    if url.startswith("sqlite"):
        return sqlite3.connect(service.directory / "signer.db").execute(statement).fetchall()
    return pg.query(url, statement)


def test_migrate_makes_the_journal_and_serve_refuses_any_other_database(pg, signer):
    url = pg.database()
    config = signer.setup.config(signer.directory / "a", CLIENTS, database=url)
    shown = url.replace(pg.password, "***")
    outputs = []

    def serve_fails(problem):
        status, error = serve_once(config)
        outputs.append(error)
        assert status == 2 and problem in error, error

    # An empty database: serve never creates a journal (the wrong database
    # must not start signing); migrate does, once, even when two instances
    # run it at the same time.
    serve_fails(f"server.database: {shown}: it holds no journal: run quillet signer migrate")
    barrier, found = threading.Barrier(4), []

    def migrate():
        barrier.wait()
        try:
            found.append(postgres.migrate(url)[0])
        except Exception as error:  # noqa: BLE001  # the assertion below shows it
            found.append(error)

    racers = [threading.Thread(target=migrate) for _ in range(4)]
    for thread in racers:
        thread.start()
    for thread in racers:
        thread.join(60)
    assert sorted(found, key=str) == [1, 1, 1, None], found
    status, out, err = cli("signer", "migrate", "--config", str(config))
    outputs.append(out + err)
    assert (status, json.loads(out)) == (0, {"database": shown, "from": 1, "to": 1})
    # Another application's database, a newer schema, no server there.
    other = pg.database()
    pg.query(other, "CREATE TABLE orders (id integer)")
    config.write_text(config.read_text().replace(url, other))
    serve_fails("it is not a signer journal (no meta table)")
    status, out, err = cli("signer", "migrate", "--config", str(config))
    outputs.append(out + err)
    assert status == 2 and "it is not a signer journal (no meta table)" in err
    config.write_text(config.read_text().replace(other, url))
    pg.query(url, "UPDATE meta SET value = '99' WHERE name = 'schema_version'")
    serve_fails("its schema version is 99, this version runs 1: this version cannot run it")
    pg.query(url, "UPDATE meta SET value = '1' WHERE name = 'schema_version'")
    closed = url.replace(f":{pg.port}/", ":1/")
    config.write_text(config.read_text().replace(url, closed))
    serve_fails("server.database: postgresql://quillet:***@127.0.0.1:1/")
    assert not [text for text in outputs if pg.password in text]


@pytest.mark.parametrize("backend", ["sqlite", "postgresql"])
def test_one_batch_is_decided_alike_on_both_databases(pg, signer, backend):
    url, _ = journal(pg, signer, backend, "one")
    service = signer.start(CLIENTS, name="one", database=url)
    with service.client("bot-a") as http:
        for kind, make in DOCUMENTS:
            document = make(timestamp=1767225600) if kind == "signed_oracle_price" else \
                make(nonce=100) if kind == "liquidate" else make(nonce=1)
            status, body = post(http, "/v1/keys/desk/sign", {"kind": kind, "document": document})
            assert status == 200 and verifies("desk", kind, document, body), (kind, body)
        first = post(http, "/v1/keys/desk/sign", {"kind": "limit_order",
                                                  "document": order(nonce=2)})
        # A liquidation carrying another order under that nonce is refused.
        assert post(http, "/v1/keys/desk/sign", {"kind": "liquidate", "document": liquidation(
            liquidator_order=order(nonce=2, amount_fee="501"))}) == \
            (409, {"error": "conflict", "rule": "nonce_reused", "hash": first[1]["hash"]})
        # The cap (5000 a day, 1000 of it signed above) and the guard within
        # one batch, in its order: a nonce whose first document the cap
        # refused is free for the next.
        amounts = [(10, 2000), (11, 3000), (11, 2000), (11, 2000), (10, 1000), (12, 1)]
        results = http.post("/v1/keys/desk/sign-many", json={
            "kind": "withdraw", "documents": [withdrawal(nonce=n, amount=str(a),
                                                         expiration_timestamp="4000000000")
                                              for n, a in amounts]}).json()["results"]
        statuses = [result.get("status", 200) for result in results]
        assert statuses == [200, 403, 200, 200, 409, 403]
        assert results[1]["error"]["value"] == "6000" and results[5]["error"]["value"] == "5001"
        assert results[2] == results[3] and results[4]["error"]["hash"] == results[0]["hash"]
        assert post(http, "/v1/keys/desk/sign-message", {"message": "0x99"})[0] == 200
    rows = {row[0]: row[1:3] for row in signed_rows(pg, service, url)}
    assert len(rows) == 9  # five kinds, an order, two withdrawals, a message
    for body in [first[1], results[0], results[2]]:
        assert rows[body["hash"]] == (body["signature"]["r"], body["signature"]["s"])
    status, out, err = cli("signer", "journal", "--config", str(service.config))
    assert status == 0 and len(out.splitlines()) == 8  # the message is not a document
    exported = service.directory / "journal.ndjson"
    exported.write_text(out)
    status, out, err = cli("audit", str(exported))
    assert status == 0 and json.loads(out)["outcomes"]["valid"] == 8, out + err


@pytest.mark.parametrize("backend", ["sqlite", "postgresql"])
def test_prune_keeps_the_guard_and_its_signatures(pg, signer, backend):
    url, config = journal(pg, signer, backend, "prune")
    service = signer.start(CLIENTS, name="prune", database=url)
    document = {"kind": "limit_order", "document": order(nonce=7)}
    with service.client("bot-a") as http:
        signed = post(http, "/v1/keys/desk/sign", document)
        assert post(http, "/v1/keys/desk/sign", {"kind": "limit_order",
                                                 "document": order(nonce="x")})[0] == 400
        future = time.time() + 3600
        status, out, err = cli("signer", "prune", "--config", str(config), "--before",
                               str(future))
        assert status == 2 and "is in the future" in err
        time.sleep(0.05)
        status, out, err = cli("signer", "prune", "--config", str(config), "--before",
                               str(time.time()))
        assert status == 0, err
        assert (json.loads(out)["refused_deleted"], json.loads(out)["documents_deleted"]) == (1, 1)
        # The document is gone from the journal and its export; the guard still
        # answers the retry with the signature, and refuses another document.
        assert signed_rows(pg, service, url) == [(signed[1]["hash"], signed[1]["signature"]["r"],
                                                  signed[1]["signature"]["s"], None)]
        assert cli("signer", "journal", "--config", str(config))[1] == ""
        assert post(http, "/v1/keys/desk/sign", document) == signed
        assert post(http, "/v1/keys/desk/sign", {
            "kind": "limit_order", "document": order(nonce=7, amount_fee="1")})[0] == 409


@pytest.mark.parametrize("backend", ["sqlite", "postgresql"])
def test_a_large_journal_exports_in_bounded_memory_and_prunes_in_batches(pg, signer, backend,
                                                                         tmp_path):
    rows, page = 20000, 250
    document = json.dumps({"nonce": "1", "padding": "x" * 200}, separators=(",", ":"))
    # Ten rows share each time: pages end within runs of equal times.
    fill = ("INSERT INTO signed (time, client, key, public_key, kind, guard, nonce, hash, "
            "document, r, s) SELECT 1000 + (n / 10), 'bot-a', 'desk', '0xk', 'limit_order', "
            "'limit_order', n, '0x' || n, {doc}, '0x1', '0x2' FROM {series}")
    if backend == "sqlite":
        path = tmp_path / "big.db"
        storage.open_database(path, 5.0)[0].close()
        with sqlite3.connect(path) as db:
            db.execute(fill.format(doc="?", series=f"(WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL "
                                   f"SELECT n + 1 FROM s WHERE n < {rows - 1}) SELECT n FROM s)"),
                       (document,))
        lines = storage.export(path, since=1001, page=page)
        journal, database = storage, path
    else:
        url = pg.database()
        postgres.migrate(url)
        pg.query(url, fill.format(doc="%s", series=f"generate_series(0, {rows - 1}) AS n"),
                 (document,))
        lines = postgres.export(url, since=1001, page=page)
        journal, database = postgres, url
    assert json.loads(next(lines))["document"] == json.loads(document)
    tracemalloc.start()
    try:
        expected, size = 11, 0  # from time 1001 on: every row once, in order
        for line in lines:
            assert json.loads(line)["hash"] == f"0x{expected}"
            expected, size = expected + 1, size + len(line)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert expected == rows
    assert peak < size / 10, (peak, size)
    # Pruning the documents before time 1800 (8,000 rows: two batches).
    assert journal.prune(database, 1800) == {"refused": 0, "documents": 8000}
    assert json.loads(next(journal.export(database)))["time"] == "1970-01-01T00:30:00.000000Z"


def test_a_cap_locked_elsewhere_gives_503_fast_and_signs_nothing(pg, signer):
    url, _ = journal(pg, signer, "postgresql", "held")
    service = signer.start(CLIENTS, name="held", database=url, server={"database_timeout": 0.5})
    sign = "/v1/keys/desk/sign"
    with service.client("bot-a") as http:
        assert post(http, sign, {"kind": "withdraw", "document": withdrawal(nonce=5)})[0] == 200
        # Another session holds the cap's row: the transaction fails on its
        # lock timeout, past which nothing of it commits.
        with pg.admin(url.rsplit("/", 1)[1]) as conn, conn.transaction():
            conn.execute("SELECT 1 FROM cap_lock FOR UPDATE")
            started = time.monotonic()
            assert post(http, sign, {"kind": "withdraw", "document": withdrawal(nonce=6)}) == \
                (503, {"error": "unavailable"})
            assert time.monotonic() - started < 5
            # What no cap counts is signed meanwhile; the database answers.
            assert post(http, sign, {"kind": "limit_order", "document": order(nonce=9)})[0] == 200
            assert http.get("/v1/health").status_code == 200
        assert sorted(pg.query(url, "SELECT nonce FROM signed")) == [("5",), ("9",)]
        assert post(http, sign, {"kind": "withdraw", "document": withdrawal(nonce=6)})[0] == 200
