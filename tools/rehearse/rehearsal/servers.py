"""The servers a rehearsal starts, on loopback only: Debian's nginx serving the release, and the
log server of tools/localservers. Both end with stop(), and localservers also ends by itself when
the rehearsal's process does."""
import os
import re
import secrets
import shutil
import socket
import subprocess
import threading
import time
import urllib.request

# The log report reverses the four numbers of update.ini's address: this one reads the same both
# ways, so the handsets' report reaches it whatever the order.
LOG_ADDRESS = "127.24.24.127"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# What every nginx of the rehearsal answers at this path: a token only the one started knows, so
# that a server found on the port is taken for it only when it is that nginx.
TOKEN_PATH = "/.rehearsal-server"


def nginx_conf(work, listen, token, http, server, connections=1024):
    """An nginx configuration that keeps everything under `work` (logs/, tmp/, its pid file),
    listens on `listen` ("ADDRESS:PORT"), answers TOKEN_PATH with `token`, and has the lines
    `http` in its http block and `server` in its server block."""
    # As root, nginx would run its worker as an unprivileged user who can't read a rehearsal under a
    # private folder: the worker stays with the rehearsal's user, as it does for anyone else.
    user = "user root root;\n" if os.geteuid() == 0 else ""
    temp = "".join(f"  {k}_temp_path {work}/tmp/{k};\n" for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return (f"daemon off;\n{user}worker_processes 1;\npid {work}/nginx.pid;\nerror_log {work}/logs/error.log;\n"
            f"events {{ worker_connections {connections}; }}\nhttp {{\n{http}{temp}  server {{\n"
            f"    listen {listen};\n{server}"
            f"    location = {TOKEN_PATH} {{ access_log off; return 200 \"{token}\"; }}\n  }}\n}}\n")


def start_nginx(work, conf_text):
    """nginx running the configuration `conf_text` (written to work/nginx.conf), in a session of
    its own; work/logs and work/tmp are made."""
    for sub in ("logs", "tmp"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(conf_text)
    return subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-p", work,
                             "-e", os.path.join(work, "logs", "error.log"), "-c", conf],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def nginx_answers(address, port, token):
    """Whether the server at address:port is the nginx that knows `token`."""
    # A direct request: no proxy from the environment may take it elsewhere.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(f"http://{address}:{port}{TOKEN_PATH}", timeout=1) as answer:
            return answer.read() == token.encode()
    except OSError:  # HTTPError included: a server that is not this nginx
        return False


def stop_process(process):
    """Ends `process` gently (nginx's worker ends with it), then for sure."""
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def _release_conf(work, www, port, token):
    # Each handset's base URLs start with /h/<index>/, so that the access log tells which handset
    # asked; the prefix is cut before the file is looked up.
    http = (f"  log_format rehearsal '$msec $status $bytes_sent $request_uri';\n"
            f"  access_log {work}/logs/access.log rehearsal;\n"
            "  sendfile on;\n  disable_symlinks on;\n  types { }\n  default_type application/octet-stream;\n")
    server = f"    root {www};\n    location /h/ {{ rewrite ^/h/[0-9]+/(.*)$ /$1 break; }}\n"
    return nginx_conf(work, f"127.0.0.1:{port}", token, http, server, connections=4096)


_REQUEST = re.compile(rb"^([0-9.]+) ([0-9]+) ([0-9]+) /h/([0-9]+)(/\S*)$")


class AccessLog:
    """nginx's access log, read as it grows: each handset asks for its own requests when it is
    judged, and a fleet of thousands must not read the whole log once per handset. Thread-safe;
    after a fork each process reads on with its own copy."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.found = {}
        self.lock = threading.Lock()

    def requests(self, index=None):
        """The requests made so far by handset `index` (every handset's: None), as
        {index: [[time, status, bytes, path under the release]]}."""
        with self.lock:
            try:
                with open(self.path, "rb") as f:
                    f.seek(self.offset)
                    data = f.read()
            except OSError:
                data = b""
            # A line nginx is still writing is read once it is whole.
            whole = data.rfind(b"\n") + 1
            self.offset += whole
            for line in data[:whole].splitlines():
                m = _REQUEST.match(line)
                if m:
                    self.found.setdefault(int(m.group(4)), []).append(
                        [float(m.group(1)), int(m.group(2)), int(m.group(3)),
                         m.group(5).decode("utf-8", "replace")])
            wanted = self.found if index is None else {index: self.found[index]} if index in self.found else {}
            return {i: [list(r) for r in rows] for i, rows in wanted.items()}


def requests_of(access_log, index=None):
    """The requests in nginx's access log made by handset `index` (every handset's: None)."""
    return AccessLog(access_log).requests(index)


class Servers:
    def __init__(self, work, localservers):
        self.work = work
        self.localservers = localservers
        self.nginx = None
        self.logs = None
        self.update_port = None
        self.log_port = None
        self.access_log = os.path.join(work, "nginx", "logs", "access.log")
        self.log_record = os.path.join(work, "log-entries.txt")

    def start(self, www):
        nginx_work = os.path.join(self.work, "nginx")
        empty = os.path.join(self.work, "empty")
        os.makedirs(empty, exist_ok=True)
        ports = os.path.join(self.work, "ports")
        open(self.log_record, "w").close()
        self.logs = subprocess.Popen([self.localservers, "--root", empty, "--log-address", LOG_ADDRESS,
                                      "--log-record", self.log_record, "--ports-file", ports],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.work, "localservers.txt"), "w"),
                                     start_new_session=True)
        # The port is free when it is chosen, but another program may take it before nginx binds
        # it: nginx then ends, and whatever else answers there is not taken for it. Another port
        # is tried then.
        deadline = time.monotonic() + 30
        for _ in range(5):
            outcome = self._start_nginx(nginx_work, www, ports, deadline)
            if outcome == "ready":
                return
            if outcome == "failed":
                break
        self.stop()
        raise RuntimeError(f"the servers did not start; see {nginx_work}/logs/error.log and {self.work}/localservers.txt")

    def _start_nginx(self, nginx_work, www, ports, deadline):
        """Starts nginx on a free port: "ready" once it and the log server answer, "taken" when
        nginx ended (its port was taken), "failed" when the log server ended or time ran out."""
        self.update_port = free_port()
        token = secrets.token_hex(16)
        self.nginx = start_nginx(nginx_work, _release_conf(nginx_work, www, self.update_port, token))
        while time.monotonic() < deadline:
            if self.log_port is None and os.path.exists(ports):
                values = dict(line.strip().split("=", 1) for line in open(ports) if "=" in line)
                self.log_port = int(values.get("log_port", 0)) or None
            if self.log_port and nginx_answers("127.0.0.1", self.update_port, token):
                return "ready"
            if self.logs.poll() is not None:
                return "failed"
            if self.nginx.poll() is not None:
                self.nginx = None
                return "taken"
            time.sleep(0.05)
        return "failed"

    def stop(self):
        for process in (self.nginx, self.logs):
            stop_process(process)
        self.nginx = self.logs = None
