#!/usr/bin/python3
"""A capturing SMTP server on 127.0.0.1 for the e-mail tests (Debian python3-aiosmtpd; run it with
/usr/bin/python3, whose packages hold aiosmtpd).

Usage: smtp_capture_server.py <out-folder> <cert.pem> <key.pem> <user> <password> <refused-address>

Two ports on 127.0.0.1, both found free by the script itself:
  smtps  implicit TLS from the first byte, AUTH (PLAIN/LOGIN) required;
  plain  no TLS at all (STARTTLS is not offered), AUTH offered without TLS but not required.
The first line of output is "ports <smtps> <plain>".

Every accepted message becomes <out-folder>/<n>.eml: "X-Envelope-From", "X-Envelope-To",
"X-Envelope-Port" (smtps or plain), "X-Envelope-Helo" and "X-Envelope-Login" (the user that
logged in, empty without AUTH) lines, then the message as it came. Every AUTH or STARTTLS command
is appended to <out-folder>/commands.log as "<port> <verb> <mechanism> <ok|failed|->". RCPT for the
refused address is answered "550 5.1.1 Mailbox unavailable". Ends on SIGTERM, or after 15 minutes.
"""
import itertools
import logging
import pathlib
import signal
import socket
import ssl
import sys
import threading
import time
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

warnings.filterwarnings("ignore")
logging.getLogger("mail.log").setLevel(logging.CRITICAL)
OUT = pathlib.Path(sys.argv[1])
CERT, KEY = sys.argv[2], sys.argv[3]
USER, PASSWORD = sys.argv[4].encode(), sys.argv[5].encode()
REFUSED = sys.argv[6].lower()
COUNTER = itertools.count(1)
LOCK = threading.Lock()


def note(line):
    with LOCK:
        with open(OUT / "commands.log", "a", encoding="utf-8") as f:
            f.write(line + "\n")


class Handler:
    def __init__(self, label):
        self.label = label

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() == REFUSED:
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        login = getattr(session.auth_data, "login", None) if session.authenticated else None
        login = login or b""
        if isinstance(login, str):
            login = login.encode()
        head = b"X-Envelope-From: %s\r\nX-Envelope-To: %s\r\nX-Envelope-Port: %s\r\nX-Envelope-Helo: %s\r\nX-Envelope-Login: %s\r\n" % (
            (envelope.mail_from or "").encode(), ",".join(envelope.rcpt_tos).encode(), self.label.encode(),
            (session.host_name or "").encode(), login)
        with LOCK:
            n = next(COUNTER)
        path = OUT / f"{n}.eml"
        temp = OUT / f"{n}.eml.part"
        temp.write_bytes(head + envelope.original_content)
        temp.rename(path)
        return "250 Message accepted"


def make_authenticator(label):
    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and (auth_data.login, auth_data.password) == (USER, PASSWORD)
        note(f"{label} AUTH-RESULT {mechanism} {'ok' if ok else 'failed'}")
        # handled=False: a refusal is answered with 535 instead of silence
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)
    return authenticator


class RecordingSMTP(SMTP):
    def __init__(self, *args, label="", **kwargs):
        super().__init__(*args, **kwargs)
        self.label = label

    async def smtp_AUTH(self, arg):
        note(f"{self.label} AUTH {(arg or '').split(' ')[0].upper()} -")
        return await super().smtp_AUTH(arg)

    async def smtp_STARTTLS(self, arg):
        note(f"{self.label} STARTTLS - -")
        return await super().smtp_STARTTLS(arg)


class RecordingController(Controller):
    def __init__(self, label, *args, **kwargs):
        self.label = label
        super().__init__(*args, **kwargs)

    def factory(self):
        return RecordingSMTP(self.handler, label=self.label, **self.SMTP_kwargs)


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start(make):
    # A port found free may be taken by another test before the server binds it: try again.
    for _ in range(10):
        port = free_port()
        controller = make(port)
        try:
            controller.start()
            return controller, port
        except Exception:
            try:
                controller.stop()
            except Exception:
                pass
    raise SystemExit("no free port")


ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(CERT, KEY)
secure, secure_port = start(lambda port: RecordingController(
    "smtps", Handler("smtps"), hostname="127.0.0.1", port=port, ssl_context=ctx,
    authenticator=make_authenticator("smtps"), auth_required=True, auth_require_tls=False))
plain, plain_port = start(lambda port: RecordingController(
    "plain", Handler("plain"), hostname="127.0.0.1", port=port,
    authenticator=make_authenticator("plain"), auth_required=False, auth_require_tls=False))
sys.stdout.write(f"ports {secure_port} {plain_port}\n")
sys.stdout.flush()


def stop(*_):
    raise KeyboardInterrupt


signal.signal(signal.SIGTERM, stop)
try:
    time.sleep(900)
except KeyboardInterrupt:
    pass
finally:
    for c in (secure, plain):
        c.stop()
