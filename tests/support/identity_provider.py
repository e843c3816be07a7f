#!/usr/bin/env python3
"""An OAuth 2.0 authorization server for Quillet's tests, at 127.0.0.1.

It plays the identity provider that the sign-in code talks to (authorization code with PKCE
and a loopback or fixed redirect, device authorization, refresh) and answers the token
introspection requests of the private Dovecot, which accepts its access tokens for
XOAUTH2 and OAUTHBEARER. Every authorization is approved at once, except device codes,
which wait for a test to approve or deny them through /control/.

    python3 identity_provider.py --port 0 --port-file FILE   # 0: pick a free port
        [--https CERT KEY PORT_FILE] ...                     # more listeners, over TLS

All listeners share one state: a token issued over one is good at the others. The plain
one serves Dovecot's introspection; the https ones are what a client is given: one with a
certificate it trusts, the others with a certificate it must refuse. The plain
port goes to standard output; each port goes to its file once the server listens. Tokens
never appear in the log: it records the method and path of each request only.

Registered clients: "quillet-test" (public, no secret) and "quillet-secret" (confidential,
secret "s3cret", in the form body or with HTTP Basic). A test that changes how the provider
behaves makes a client of its own (POST /control/client with the options below) and gets
its id back, so tests that run at the same time do not see each other's changes:

    rotation         off: a refresh answers without a refresh token (as Google does);
                     on: a new one each time, the old one revoked; same: the old one again
    conformant       1: as an OpenID provider, a refresh token only for offline_access, which
                     is granted only with prompt=consent
    access_lifetime  seconds an access token lasts
    token_redirect   an address: the token endpoint answers 307 to it
    slow_down_step   seconds a device poll that came too early adds to the interval

A token is for the user named by login_hint at /authorize or /device, else for "pilot".
"""

import argparse
import base64
import copy
import hashlib
import json
import os
import re
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_USER = "pilot"
DEFAULT_SCOPE = "mail"
ACCESS_LIFETIME = 3600
CODE_LIFETIME = 600
DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code"
# Form fields whose values are credentials: the statistics show their length only.
SECRET_FIELDS = {"code", "code_verifier", "refresh_token", "device_code", "client_secret",
                 "token", "password", "assertion"}
VERIFIER = re.compile(r"[A-Za-z0-9._~-]{43,128}")
USER_CODE_LETTERS = "BCDFGHJKLMNPQRSTVWXZ"  # no vowels, so no words; no look-alikes
OFFLINE = "offline_access"
# What a client may change about the provider, with the values of the registered clients.
CLIENT_OPTIONS = {"rotation": "off", "conformant": False, "access_lifetime": ACCESS_LIFETIME,
                  "token_redirect": "", "slow_down_step": 5}


def option_value(name, value):
    """A control request's text as the option's type; ValueError when it is none."""
    if name == "rotation":
        value = value.lower()
        value = {"1": "on", "true": "on", "yes": "on", "0": "off", "false": "off",
                 "no": "off"}.get(value, value)
        if value not in ("off", "on", "same"):
            raise ValueError("rotation is off, on or same")
        return value
    if name == "conformant":
        return value.lower() in ("1", "true", "yes", "on")
    if name == "token_redirect":
        return value
    return int(value)


class OAuthError(Exception):
    def __init__(self, error, description, status=400):
        super().__init__(description)
        self.error, self.description, self.status = error, description, status


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def loopback_redirect(uri):
    """True for http://127.0.0.1[:port]/..., http://[::1]... and http://localhost...: only
    a program on this machine can receive the code there."""
    try:
        parts = urllib.parse.urlsplit(uri)
        parts.port  # raises on a malformed port
    except ValueError:
        return False
    return (parts.scheme == "http" and parts.hostname in ("127.0.0.1", "::1", "localhost")
            and not parts.fragment and not parts.username and not parts.password)


class State:
    """Everything the server knows; one lock guards all of it."""

    def __init__(self, interval):
        self.lock = threading.Lock()
        self.settings = {"rotation": "off", "device_interval": interval, "slow_down_step": 5,
                         "device_expires_in": 600, "authorize": "approve"}
        # client id -> {"secret": ..., "options": {...} or None (the settings above)}
        self.clients = {"quillet-test": {"secret": None, "options": None},
                        "quillet-secret": {"secret": "s3cret", "options": None}}
        self.codes = {}     # code -> {client_id, redirect_uri, challenge, scope, user, exp}
        self.access = {}    # access token -> {user, scope, client_id, exp, revoked, family}
        self.refresh = {}   # refresh token -> {user, scope, client_id, revoked, family}
        self.devices = {}   # device code -> {client_id, scope, user, user_code, exp, status, ...}
        self.last_user_code = None
        self.stats = {"authorizations": 0, "device_authorizations": 0, "introspections": 0,
                      "active_introspections": 0, "revocations": 0,
                      "token_requests": {}, "grants": {}, "by_user": {}, "by_client": {},
                      "captured": 0, "last_token_request": None}

    def option(self, client_id, name):
        options = self.clients[client_id]["options"]
        if options is None:
            return self.settings.get(name, CLIENT_OPTIONS[name])
        return options[name]

    def count_grant(self, grant, user, client_id):
        self.stats["grants"][grant] = self.stats["grants"].get(grant, 0) + 1
        per_client = self.stats["by_client"].setdefault(client_id, {"grants": {}})
        per_client["grants"][grant] = per_client["grants"].get(grant, 0) + 1
        per_user = self.stats["by_user"].setdefault(user, {"grants": {}, "introspections": 0})
        per_user["grants"][grant] = per_user["grants"].get(grant, 0) + 1

    def issue(self, client_id, user, scope, family=None, with_refresh=True):
        """New tokens; `family` ties access tokens to the refresh token chain they came from,
        so that revoking the chain revokes them too."""
        family = family or secrets.token_hex(8)
        access = secrets.token_urlsafe(32)
        lifetime = self.option(client_id, "access_lifetime")
        self.access[access] = {"user": user, "scope": scope, "client_id": client_id,
                               "exp": time.time() + lifetime, "revoked": False,
                               "family": family}
        reply = {"access_token": access, "token_type": "Bearer", "expires_in": lifetime,
                 "scope": scope}
        if with_refresh:
            refresh = secrets.token_urlsafe(32)
            self.refresh[refresh] = {"user": user, "scope": scope, "client_id": client_id,
                                     "revoked": False, "family": family}
            reply["refresh_token"] = refresh
        return reply

    def revoke_family(self, family):
        for record in list(self.access.values()) + list(self.refresh.values()):
            if record["family"] == family:
                record["revoked"] = True


class Handler(BaseHTTPRequestHandler):
    server_version = "QuilletTestIdP/1"
    protocol_version = "HTTP/1.1"

    # --- plumbing -------------------------------------------------------------------------

    @property
    def state(self):
        return self.server.state

    def log_message(self, fmt, *args):
        # The default line holds the query string; the method and path carry no secrets.
        path = self.path.split("?", 1)[0]
        sys.stderr.write("idp: %s %s -> %s\n" % (self.command, path, args[1] if len(args) > 1
                                                   else "-"))

    def reply(self, status, body, headers=()):
        data = (json.dumps(body) if not isinstance(body, (bytes, str)) else body)
        data = data.encode("utf-8") if isinstance(data, str) else data
        self.send_response(status)
        is_json = not isinstance(body, (bytes, str))
        self.send_header("Content-Type", "application/json" if is_json
                         else "text/plain; charset=utf-8")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Pragma", "no-cache")
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def error(self, exc):
        headers = [("WWW-Authenticate", 'Basic realm="quillet-test"')] if exc.status == 401 else []
        self.reply(exc.status, {"error": exc.error, "error_description": exc.description}, headers)

    def form(self):
        """The form-encoded body; a field given twice is an error (RFC 6749 section 3.2)."""
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        ctype = (self.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if ctype == "application/json" and self.path.startswith("/control/"):
            body = json.loads(raw or "{}")
            return {k: v if isinstance(v, str) else json.dumps(v) for k, v in body.items()}
        pairs = urllib.parse.parse_qsl(raw, keep_blank_values=True)
        fields = {}
        for name, value in pairs:
            if name in fields:
                raise OAuthError("invalid_request", "parameter %s given more than once" % name)
            fields[name] = value
        return fields

    def client(self, fields):
        """The authenticated client id: HTTP Basic or client_id (+ client_secret) in the body."""
        client_id, secret = fields.get("client_id"), fields.get("client_secret")
        auth = self.headers.get("Authorization", "")
        if auth.lower().startswith("basic "):
            try:
                user, _, password = base64.b64decode(auth[6:]).decode().partition(":")
            except ValueError:
                raise OAuthError("invalid_client", "malformed Basic credentials", 401)
            client_id, secret = urllib.parse.unquote(user), urllib.parse.unquote(password)
        if client_id not in self.state.clients:
            raise OAuthError("invalid_client", "unknown client", 401)
        expected = self.state.clients[client_id]["secret"]
        if expected is not None and not (secret and secrets.compare_digest(secret, expected)):
            raise OAuthError("invalid_client", "client authentication failed", 401)
        return client_id

    # --- dispatch ---------------------------------------------------------------------------

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        with self.state.lock:
            if url.path == "/authorize":
                return self.authorize(query)
            if url.path == "/activate":
                return self.reply(200, "Enter the code %s here; tests approve it through "
                                       "/control/device-approve.\n" % query.get("user_code", ""))
            if url.path == "/control/stats":
                return self.control_stats({})
            if url.path == "/control/pending-device":
                return self.control_pending_device({})
            if url.path == "/control/settings":
                return self.reply(200, self.state.settings)
        self.reply(404, {"error": "not_found"})

    def do_POST(self):
        routes = {"/token": self.token, "/device": self.device, "/introspect": self.introspect,
                  "/revoke": self.revoke, "/control/expire-access": self.control_expire,
                  "/control/revoke-refresh": self.control_revoke,
                  "/control/device-approve": lambda f: self.control_device(f, "approved"),
                  "/control/device-deny": lambda f: self.control_device(f, "denied"),
                  "/control/settings": self.control_settings,
                  "/control/client": self.control_client,
                  "/capture": self.capture,
                  # Also as POST, for test code that only posts forms.
                  "/control/stats": self.control_stats,
                  "/control/pending-device": self.control_pending_device}
        try:
            fields = self.form()  # read even when unused: the connection stays usable
            route = routes.get(self.path.split("?", 1)[0])
            if route is None:
                return self.reply(404, {"error": "not_found"})
            with self.state.lock:
                route(fields)
        except OAuthError as exc:
            self.error(exc)
        except (ValueError, KeyError) as exc:
            self.error(OAuthError("invalid_request", "malformed request: %s" % exc))

    # --- authorization endpoint ----------------------------------------------------------------

    def authorize(self, q):
        client_id, redirect_uri = q.get("client_id", ""), q.get("redirect_uri", "")
        # Until client and redirect address are known good, errors go to the browser only.
        if client_id not in self.state.clients:
            return self.reply(400, "Unknown client_id.\n")
        if not loopback_redirect(redirect_uri):
            return self.reply(400, "redirect_uri must be an http address on the loopback "
                                   "interface.\n")

        def back(**params):
            if "state" in q:
                params["state"] = q["state"]
            sep = "&" if urllib.parse.urlsplit(redirect_uri).query else "?"
            self.reply(302, "", [("Location", redirect_uri + sep + urllib.parse.urlencode(params))])

        if q.get("response_type") != "code":
            return back(error="unsupported_response_type",
                        error_description="only response_type=code")
        if q.get("code_challenge_method") != "S256" or not q.get("code_challenge"):
            return back(error="invalid_request",
                        error_description="PKCE with code_challenge_method=S256 is required")
        if self.state.settings["authorize"] == "deny":
            return back(error="access_denied", error_description="the user declined")
        scope = q.get("scope") or DEFAULT_SCOPE
        if (self.state.option(client_id, "conformant")
                and "consent" not in q.get("prompt", "").split()):
            # OpenID Connect Core 11: offline access needs the user's consent, asked for.
            scope = " ".join(s for s in scope.split() if s != OFFLINE)
        code = secrets.token_urlsafe(24)
        self.state.codes[code] = {"client_id": client_id, "redirect_uri": redirect_uri,
                                  "challenge": q["code_challenge"],
                                  "scope": scope,
                                  "user": q.get("login_hint") or DEFAULT_USER,
                                  "exp": time.time() + CODE_LIFETIME, "issued": None}
        self.state.stats["authorizations"] += 1
        back(code=code)

    # --- token endpoint ------------------------------------------------------------------------

    def token(self, fields):
        grant = fields.get("grant_type", "")
        stats = self.state.stats
        stats["token_requests"][grant] = stats["token_requests"].get(grant, 0) + 1
        shown = {k: (len(v) if k in SECRET_FIELDS else v) for k, v in fields.items()}
        if "Authorization" in self.headers:
            shown["authorization"] = len(self.headers["Authorization"])
        stats["last_token_request"] = shown
        client_id = self.client(fields)
        redirect = self.state.option(client_id, "token_redirect")
        if redirect:
            return self.reply(307, {"error": "moved"}, [("Location", redirect)])
        handlers = {"authorization_code": self.grant_code, "refresh_token": self.grant_refresh,
                    DEVICE_GRANT: self.grant_device}
        if grant not in handlers:
            raise OAuthError("unsupported_grant_type", "grant_type %r is not supported" % grant)
        reply, user = handlers[grant](fields, client_id)
        self.state.count_grant(grant, user, client_id)
        self.reply(200, reply)

    def with_refresh(self, client_id, scope):
        """Whether a grant of scope comes with a refresh token."""
        return not self.state.option(client_id, "conformant") or OFFLINE in scope.split()

    def grant_code(self, f, client_id):
        record = self.state.codes.get(f.get("code", ""))
        if record is None or record["exp"] < time.time():
            raise OAuthError("invalid_grant", "unknown or expired authorization code")
        if record["issued"]:
            # A code presented twice may have been stolen: what it gave out is withdrawn.
            self.state.revoke_family(record["issued"])
            raise OAuthError("invalid_grant", "authorization code already used")
        if record["client_id"] != client_id:
            raise OAuthError("invalid_grant", "code was issued to another client")
        if f.get("redirect_uri") != record["redirect_uri"]:
            raise OAuthError("invalid_grant", "redirect_uri differs from the authorization request")
        verifier = f.get("code_verifier", "")
        if not VERIFIER.fullmatch(verifier):
            raise OAuthError("invalid_grant", "code_verifier missing or malformed")
        if not secrets.compare_digest(s256(verifier), record["challenge"]):
            raise OAuthError("invalid_grant", "code_verifier does not match the code_challenge")
        reply = self.state.issue(client_id, record["user"], record["scope"],
                                 with_refresh=self.with_refresh(client_id, record["scope"]))
        record["issued"] = self.state.access[reply["access_token"]]["family"]
        return reply, record["user"]

    def grant_refresh(self, f, client_id):
        token = f.get("refresh_token", "")
        record = self.state.refresh.get(token)
        if record is None or record["revoked"] or record["client_id"] != client_id:
            raise OAuthError("invalid_grant", "refresh token unknown, revoked or not this client's")
        scope = record["scope"]
        if f.get("scope"):
            if not set(f["scope"].split()) <= set(scope.split()):
                raise OAuthError("invalid_scope", "scope exceeds the original grant")
            scope = f["scope"]
        rotation = self.state.option(client_id, "rotation")
        rotate = rotation == "on"
        if rotate:
            record["revoked"] = True
        # Without rotation the reply carries no refresh_token (as Google does): the client keeps
        # the one it has.
        reply = self.state.issue(client_id, record["user"], scope, record["family"], rotate)
        if rotate:  # the new refresh token keeps the scope of the grant, not of this request
            self.state.refresh[reply["refresh_token"]]["scope"] = record["scope"]
        if rotation == "same":
            reply["refresh_token"] = token
        return reply, record["user"]

    def grant_device(self, f, client_id):
        record = self.state.devices.get(f.get("device_code", ""))
        if record is None or record["client_id"] != client_id or record["status"] == "used":
            raise OAuthError("invalid_grant", "unknown device_code")
        now = time.time()
        if record["exp"] < now:
            raise OAuthError("expired_token", "the device code has expired")
        last, record["last_poll"] = record["last_poll"], now
        # A little leeway: a client that sleeps the interval must not be told to slow down.
        if last is not None and now - last < record["interval"] * 0.9:
            record["interval"] += self.state.option(client_id, "slow_down_step")
            raise OAuthError("slow_down", "polling too fast; interval is now %d s"
                             % record["interval"])
        if record["status"] == "denied":
            raise OAuthError("access_denied", "the user declined")
        if record["status"] == "pending":
            raise OAuthError("authorization_pending", "waiting for the user")
        record["status"] = "used"
        reply = self.state.issue(client_id, record["user"], record["scope"],
                                 with_refresh=self.with_refresh(client_id, record["scope"]))
        return reply, record["user"]

    # --- device authorization, introspection, revocation ------------------------------------------

    def device(self, f):
        client_id = self.client(f)
        user_code = "".join(secrets.choice(USER_CODE_LETTERS) for _ in range(8))
        user_code = user_code[:4] + "-" + user_code[4:]
        device_code = secrets.token_urlsafe(32)
        interval = self.state.settings["device_interval"]
        lifetime = self.state.settings["device_expires_in"]
        self.state.devices[device_code] = {
            "client_id": client_id, "scope": f.get("scope") or DEFAULT_SCOPE,
            "user": f.get("login_hint") or DEFAULT_USER, "user_code": user_code,
            "exp": time.time() + lifetime, "status": "pending", "last_poll": None,
            "interval": interval}
        self.state.last_user_code = user_code
        self.state.stats["device_authorizations"] += 1
        base = "%s://127.0.0.1:%d/activate" % (self.server.scheme, self.server.server_address[1])
        self.reply(200, {"device_code": device_code, "user_code": user_code,
                         "verification_uri": base,
                         "verification_uri_complete": base + "?user_code=" + user_code,
                         "expires_in": lifetime, "interval": interval})

    def introspect(self, f):
        stats = self.state.stats
        stats["introspections"] += 1
        record = self.state.access.get(f.get("token", ""))
        if record is None or record["revoked"] or record["exp"] < time.time():
            return self.reply(200, {"active": False})
        stats["active_introspections"] += 1
        per_user = stats["by_user"].setdefault(record["user"], {"grants": {}, "introspections": 0})
        per_user["introspections"] += 1
        self.reply(200, {"active": True, "username": record["user"], "scope": record["scope"],
                         "client_id": record["client_id"], "token_type": "Bearer",
                         "exp": int(record["exp"])})

    def revoke(self, f):
        token = f.get("token", "")
        record = self.state.refresh.get(token) or self.state.access.get(token)
        if "client_id" in f or "Authorization" in self.headers:
            client_id = self.client(f)
            if record is not None and record["client_id"] != client_id:
                raise OAuthError("unauthorized_client", "token belongs to another client")
        if token in self.state.refresh:
            self.state.revoke_family(record["family"])
        elif record is not None:
            record["revoked"] = True
        self.state.stats["revocations"] += 1
        # An unknown token is no error (RFC 7009 section 2.2): the outcome is the same.
        self.reply(200, {})

    # --- test control ------------------------------------------------------------------------

    def selected(self, table, f):
        """The records a control request means: one token, one user's, or all."""
        if f.get("token"):
            record = table.get(f["token"])
            return [record] if record else []
        return [r for r in table.values() if not f.get("user") or r["user"] == f["user"]]

    def control_expire(self, f):
        records = [r for r in self.selected(self.state.access, f) if r["exp"] >= time.time()]
        for record in records:
            record["exp"] = time.time() - 1
        self.reply(200, {"expired": len(records)})

    def control_revoke(self, f):
        records = [r for r in self.selected(self.state.refresh, f) if not r["revoked"]]
        for record in records:
            record["revoked"] = True
        self.reply(200, {"revoked": len(records)})

    def control_stats(self, f):
        self.reply(200, self.state.stats)

    def control_pending_device(self, f):
        if not self.state.last_user_code:
            return self.reply(404, {"error": "no device authorization yet"})
        self.reply(200, {"user_code": self.state.last_user_code})

    def control_device(self, f, status):
        code = f.get("user_code", "").upper()
        for record in self.state.devices.values():
            if record["user_code"] == code and record["status"] == "pending":
                record["status"] = status
                return self.reply(200, {"user_code": code, "status": status})
        self.reply(404, {"error": "no pending device authorization with that user_code"})

    def control_settings(self, f):
        settings = self.state.settings
        for name, value in f.items():
            if name not in settings:
                raise OAuthError("invalid_request", "unknown setting %s" % name)
            if name == "rotation":
                settings[name] = option_value(name, value)
            elif name == "authorize":
                if value not in ("approve", "deny"):
                    raise OAuthError("invalid_request", "authorize is approve or deny")
                settings[name] = value
            else:
                settings[name] = int(value)
        self.reply(200, settings)


    def control_client(self, f):
        options = copy.deepcopy(CLIENT_OPTIONS)
        for name, value in f.items():
            if name not in options:
                raise OAuthError("invalid_request", "unknown client option %s" % name)
            options[name] = option_value(name, value)
        client_id = "quillet-" + secrets.token_hex(6)
        self.state.clients[client_id] = {"secret": None, "options": options}
        self.reply(200, {"client_id": client_id, "options": options})

    def capture(self, f):
        """Where a redirected token request lands: counted, never answered with a token."""
        self.state.stats["captured"] += 1
        self.reply(400, {"error": "invalid_request", "error_description": "captured"})


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, state, port, tls=None):
        super().__init__(("127.0.0.1", port), Handler)
        self.state, self.scheme = state, "http"
        if tls:
            cert, key = tls
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            # The handshake runs in the request's thread: a client that gives up on the
            # certificate holds up no one else.
            self.socket = context.wrap_socket(self.socket, server_side=True,
                                              do_handshake_on_connect=False)
            self.scheme = "https"

    def handle_error(self, request, client_address):
        # A refused certificate ends the handshake: one line, not a traceback.
        sys.stderr.write("idp: connection ended: %s\n" % (sys.exc_info()[1],))


def write_port(path, port):
    # Written whole under another name first, so a reader never sees half a number.
    with open(path + ".tmp", "w") as out:
        out.write("%d\n" % port)
    os.replace(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", help="write the port here once listening")
    parser.add_argument("--interval", type=int, default=1, help="device polling interval, s")
    parser.add_argument("--https", nargs=3, action="append", default=[],
                        metavar=("CERT", "KEY", "PORT_FILE"),
                        help="another listener, over TLS with this certificate, on a free port")
    args = parser.parse_args()
    state = State(args.interval)
    server = Server(state, args.port)
    listeners = [(Server(state, 0, (cert, key)), port_file)
                 for cert, key, port_file in args.https]
    for tls_server, port_file in listeners:
        threading.Thread(target=tls_server.serve_forever, daemon=True).start()
        write_port(port_file, tls_server.server_address[1])
    port = server.server_address[1]
    if args.port_file:
        write_port(args.port_file, port)
    print(port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
