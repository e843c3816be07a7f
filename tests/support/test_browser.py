#!/usr/bin/env python3
"""Plays the user's browser in the sign-in tests: quillet starts it through $BROWSER with the
provider's authorization address. It asks for that address, takes the redirect the identity
provider answers with (without following it), and then requests the redirect, which reaches
quillet's one-time listener on 127.0.0.1 as a browser's request would.

QUILLET_TEST_BROWSER_STATE, when set, replaces the state of the redirect (a forged answer).
QUILLET_TEST_BROWSER_LOG, when set, names a file that gets the authorization address.
"""

import os
import sys
import urllib.error
import urllib.parse
import urllib.request


class KeepRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def main():
    url = sys.argv[1]
    log = os.environ.get("QUILLET_TEST_BROWSER_LOG")
    if log:
        with open(log, "w", encoding="utf-8") as f:
            f.write(url + "\n")
    try:
        urllib.request.build_opener(KeepRedirect).open(url, timeout=10)
        return 1  # an authorization that does not redirect
    except urllib.error.HTTPError as reply:
        if reply.code != 302:
            return 1
        location = reply.headers["Location"]
    forged = os.environ.get("QUILLET_TEST_BROWSER_STATE")
    if forged:
        parts = urllib.parse.urlsplit(location)
        query = [(k, forged if k == "state" else v)
                 for k, v in urllib.parse.parse_qsl(parts.query, keep_blank_values=True)]
        location = urllib.parse.urlunsplit(parts._replace(query=urllib.parse.urlencode(query)))
    try:
        urllib.request.urlopen(location, timeout=10).read()
    except urllib.error.HTTPError:
        pass  # quillet's page for a refused answer; the program reports it
    return 0


if __name__ == "__main__":
    sys.exit(main())
