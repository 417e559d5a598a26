"""A throw-away PostgreSQL cluster for the tests: initdb and pg_ctl in a
temporary directory, as an unprivileged user (the `postgres` user when the
tests run as root: the server refuses root), listening on a free port of
127.0.0.1 with its socket inside that directory; stopped and removed at the
end of the session, also when tests fail.

Without the server's programs (Debian: `apt-get install postgresql`, which
scripts/bootstrap.sh does) or psycopg, the tests that need it fail under
CI (CI=true) and are skipped elsewhere: CI never passes without them.

    def test_x(pg):                    # the session's cluster
        url = pg.database("mine")      # a fresh database, owned by the service's role
"""

from __future__ import annotations

import glob
import os
import pwd
import secrets
import shutil
import socket
import subprocess
import tempfile
from collections.abc import Iterator
from pathlib import Path

import pytest


def _missing(what: str) -> None:
    message = f"PostgreSQL tests need {what}"
    if os.environ.get("CI") == "true":
        pytest.fail(message + " (CI runs them: scripts/bootstrap.sh installs it)")
    pytest.skip(message)


try:
    import psycopg
except ImportError:  # reported by the fixture, under CI as a failure
    psycopg = None


def server_programs() -> Path | None:
    """The directory of initdb and pg_ctl: on PATH, else Debian's newest."""
    found = shutil.which("pg_ctl")
    if found and shutil.which("initdb"):
        return Path(os.path.realpath(found)).parent
    candidates = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"),
                        key=lambda path: int(Path(path).parts[-3]))
    return Path(candidates[-1]).parent if candidates else None


def _free_port() -> int:
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return int(sock.getsockname()[1])


class Cluster:
    """A running cluster; `database` makes databases the service may use."""

    ROLE = "quillet"

    def __init__(self, programs: Path, root: Path, user: str | None,
                 durable: bool = False) -> None:
        self.programs = programs
        self.root = root
        self.data = root / "data"
        self.sockets = root / "sockets"
        self.log = root / "server.log"
        self.user = user  # run as this user (tests running as root), else as ourselves
        self.port = _free_port()
        self.password = secrets.token_urlsafe(16)  # the service role's; never in an output
        self.durable = durable  # fsync on, as in production (the benchmarks)
        self.databases = 0

    def run(self, *command: str | Path) -> subprocess.CompletedProcess[str]:
        argv = [str(part) for part in command]
        if self.user is not None:
            argv = ["runuser", "-u", self.user, "--", *argv]
        result = subprocess.run(argv, capture_output=True, text=True, timeout=120,
                                stdin=subprocess.DEVNULL)
        if result.returncode != 0:
            raise AssertionError(f"{' '.join(argv)}: {result.stdout}{result.stderr}")
        return result

    def init(self) -> None:
        self.sockets.mkdir()
        if self.user is not None:
            record = pwd.getpwnam(self.user)
            for path in (self.root, self.sockets):
                os.chown(path, record.pw_uid, record.pw_gid)
        # Local socket: trust (the tests' administration); TCP: passwords,
        # as a service connects.
        self.run(self.programs / "initdb", "-D", self.data, "-U", "postgres", "-E", "UTF8",
                 "--auth-local=trust", "--auth-host=scram-sha-256", "--no-sync")
        self.start()
        with self.admin() as conn:
            conn.execute(f"CREATE ROLE {self.ROLE} LOGIN PASSWORD '{self.password}'")

    def start(self) -> None:
        # fsync off for the tests: an immediate stop (a crash of the server,
        # not of the machine) loses nothing committed all the same, and they
        # run faster.
        options = (f"-c listen_addresses=127.0.0.1 -c port={self.port} "
                   f"-c unix_socket_directories={self.sockets} -c max_connections=200")
        if not self.durable:
            options += " -c fsync=off -c full_page_writes=off"
        self.run(self.programs / "pg_ctl", "-D", self.data, "-l", self.log, "-w", "-t", "60",
                 "-o", options, "start")

    def stop(self, mode: str = "fast") -> None:
        self.run(self.programs / "pg_ctl", "-D", self.data, "-m", mode, "-w", "stop")

    def admin(self, database: str = "postgres") -> psycopg.Connection:
        return psycopg.connect(host=str(self.sockets), port=self.port, user="postgres",
                               dbname=database, autocommit=True)

    def url(self, database: str) -> str:
        return f"postgresql://{self.ROLE}:{self.password}@127.0.0.1:{self.port}/{database}"

    def database(self, name: str | None = None, owner: str = ROLE) -> str:
        """A new empty database that `owner` owns: the service role's URL."""
        self.databases += 1
        name = name or f"journal{self.databases}"
        with self.admin() as conn:
            conn.execute(f"CREATE DATABASE {name} OWNER {owner}")
        return self.url(name)

    def owner_url(self, database: str) -> str:
        """The URL of the superuser, which owns the databases made with owner="postgres"."""
        return f"postgresql://postgres@/{database}?host={self.sockets}&port={self.port}"

    def query(self, url_or_name: str, statement: str, params: tuple = ()) -> list[tuple]:
        """Rows of `statement` in a database (by URL or name), as its owner reads them."""
        name = url_or_name.rsplit("/", 1)[-1]
        with self.admin(name) as conn:
            cursor = conn.execute(statement, params)
            return cursor.fetchall() if cursor.description else []


@pytest.fixture(scope="session")
def pg() -> Iterator[Cluster]:
    programs = server_programs()
    if programs is None:
        _missing("initdb and pg_ctl (apt-get install postgresql)")
    if psycopg is None:
        _missing("psycopg (pip install 'psycopg[binary]')")
    user = None
    if os.geteuid() == 0:
        try:
            user = pwd.getpwnam("postgres").pw_name
        except KeyError:
            _missing("an unprivileged user to run the server as (the `postgres` user)")
    root = Path(tempfile.mkdtemp(prefix="quillet-pg-"))
    cluster = Cluster(programs, root, user)
    try:
        cluster.init()
        yield cluster
    finally:
        try:
            if (cluster.data / "postmaster.pid").exists():
                cluster.stop("immediate")
        finally:
            shutil.rmtree(root, ignore_errors=True)
