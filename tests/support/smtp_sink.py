#!/usr/bin/env python3
"""An SMTP server for Quillet's receipt tests, on 127.0.0.1, that keeps what it is sent.

Two listeners: one in the clear that offers STARTTLS (and takes a login only after it), one
with TLS from the first byte, both with the test CA's server certificate. A login is
required before MAIL: AUTH PLAIN or LOGIN with the one user and password given, or XOAUTH2
with an access token that the test identity provider confirms (RFC 7662 introspection) for
that user. RCPT TO an address whose local part starts with "refuse-" is refused with 550.

    python3 smtp_sink.py --plain-port N --tls-port N --cert C --key K --spool DIR \\
        --user U --password P --idp-url URL --ready-file FILE

Each accepted message becomes DIR/<n>.json: {"mail_from", "rcpt_tos", "login",
"mechanism", "tls", "data"}, written under a temporary name and renamed, so that a reader
never sees half a message. Passwords and tokens are never written anywhere.
"""

import argparse
import asyncio
import base64
import itertools
import json
import os
import ssl
import sys
import urllib.parse
import urllib.request

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Login:
    def __init__(self, login, mechanism):
        self.login, self.mechanism = login, mechanism


class Sink:
    def __init__(self, spool, user, password, idp_url):
        self.spool, self.user, self.password, self.idp_url = spool, user, password, idp_url
        self.counter = itertools.count(1)

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = (auth_data.login.decode() == self.user and
              auth_data.password.decode() == self.password)
        return AuthResult(success=ok, handled=False,
                          auth_data=Login(self.user, mechanism) if ok else None)

    def token_user(self, token):
        body = urllib.parse.urlencode({"token": token}).encode()
        with urllib.request.urlopen(self.idp_url + "/introspect", body, timeout=10) as reply:
            answer = json.load(reply)
        return answer.get("username") if answer.get("active") else None

    async def auth_XOAUTH2(self, server, args):
        # The initial response on the AUTH line (SASL-IR), or after an empty challenge.
        if len(args) >= 2:
            try:
                response = base64.b64decode(args[1])
            except ValueError:
                return AuthResult(success=False, handled=False)
        else:
            response = await server.challenge_auth("")
            if not isinstance(response, bytes):
                return AuthResult(success=False, handled=False)
        try:
            fields = response.decode().split("\x01")
        except ValueError:
            return AuthResult(success=False, handled=False)
        user = next((f[5:] for f in fields if f.startswith("user=")), "")
        bearer = next((f[12:] for f in fields if f.startswith("auth=Bearer ")), "")
        loop = asyncio.get_running_loop()
        print("XOAUTH2 for %r" % user, file=sys.stderr, flush=True)
        confirmed = await loop.run_in_executor(None, self.token_user, bearer)
        if user != self.user or confirmed != self.user:
            return AuthResult(success=False, handled=False)
        return AuthResult(success=True, auth_data=Login(user, "XOAUTH2"))

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.split("@")[0].startswith("refuse-"):
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        login = session.auth_data if isinstance(session.auth_data, Login) else None
        record = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                  "login": login.login if login else None,
                  "mechanism": login.mechanism if login else None,
                  "tls": server.transport.get_extra_info("ssl_object") is not None,
                  "data": envelope.original_content.decode("utf-8", "replace")}
        n = next(self.counter)
        temporary = os.path.join(self.spool, ".%d.tmp" % n)
        with open(temporary, "w") as out:
            json.dump(record, out)
        os.rename(temporary, os.path.join(self.spool, "%d-%d.json" % (os.getpid(), n)))
        return "250 Message accepted"


def main():
    parser = argparse.ArgumentParser()
    for name in ("plain-port", "tls-port"):
        parser.add_argument("--" + name, type=int, required=True)
    for name in ("cert", "key", "spool", "user", "password", "idp-url", "ready-file"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    os.makedirs(args.spool, exist_ok=True)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    sink = Sink(args.spool, args.user, args.password, args.idp_url)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    plain = loop.run_until_complete(loop.create_server(
        lambda: SMTP(sink, hostname="sink.quillet.test", tls_context=context,
                     auth_required=True, auth_require_tls=True, authenticator=sink.authenticate),
        "127.0.0.1", args.plain_port))
    tls = loop.run_until_complete(loop.create_server(
        lambda: SMTP(sink, hostname="sink.quillet.test", auth_required=True,
                     auth_require_tls=False, authenticator=sink.authenticate),
        "127.0.0.1", args.tls_port, ssl=context))
    with open(args.ready_file, "w") as ready:
        ready.write("ready\n")
    print("smtp sink on %d (STARTTLS) and %d (TLS)" % (args.plain_port, args.tls_port),
          file=sys.stderr, flush=True)
    try:
        loop.run_forever()
    finally:
        plain.close()
        tls.close()


if __name__ == "__main__":
    main()
