#!/usr/bin/env bash
# Private Dovecot POP3 servers for the integration tests, on 127.0.0.1 (and ::1 where the
# loopback has it), with their own configuration, state, logs, users and test certificate
# authority under one folder.
#
#   bash scripts/test-servers.sh start   # prints `export NAME=value` lines for eval
#   bash scripts/test-servers.sh stop
#   bash scripts/test-servers.sh status
#
# Several instances run side by side because Dovecot takes one server certificate and one set
# of TLS settings per instance:
#   main       plain POP3 (offering STLS) and POP3 over implicit TLS, certificate for localhost /
#              127.0.0.1 / ::1 from the test CA (trusted by the tests through SSL_CERT_FILE)
#   untrusted  POP3 over implicit TLS with a certificate from a second CA that nobody trusts
#   wrongname  POP3 over implicit TLS with a certificate from the test CA for another host name
#   tls13      POP3 over implicit TLS that speaks TLS 1.3 only
#   weak       POP3 over implicit TLS 1.2 that offers AES256-SHA alone (no forward secrecy)
#   nostls     plain POP3 without TLS, so without STLS
# The main instance also takes OAuth 2.0 bearer tokens (SASL XOAUTH2 and OAUTHBEARER), which
# it checks with the test identity provider (tests/support/identity_provider.py), started
# here as well at 127.0.0.1: on plain http for Dovecot, on https with a certificate from the
# test CA for the program, and on https with one from the CA nobody trusts and with one for
# another host name; password logins stay as they are.
# The SMTP sink (tests/support/smtp_sink.py, on Debian's python3-aiosmtpd) takes the
# receipts: STARTTLS on one port, implicit TLS on another, the test CA's certificate, a
# login by password or by an XOAUTH2 token of the identity provider. Without aiosmtpd it is
# left out with a note, and the tests that need it skip.
#
# Only the export lines go to standard output; everything else goes to standard error.
# Works as root (mail is then owned by "nobody", since Dovecot refuses mail access as root)
# and as an ordinary user (everything runs as that user).
set -euo pipefail

DIR=${QUILLET_SERVERS_DIR:-/tmp/quillet-dovecot}
INSTANCES=(main untrusted wrongname tls13 weak nostls)
MAIL_USER=pilot
IDP_SCRIPT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/support/identity_provider.py
SINK_SCRIPT=$(dirname "$IDP_SCRIPT")/smtp_sink.py
# Debian's interpreter, which has Debian's aiosmtpd (another python3 on the PATH may not).
SINK_PYTHON=/usr/bin/python3

log() { echo "test-servers: $*" >&2; }
die() {
  log "$*"
  exit 1
}

dovecot_bin() {
  local d
  for d in /usr/sbin/dovecot /usr/local/sbin/dovecot; do
    [ -x "$d" ] && {
      echo "$d"
      return
    }
  done
  command -v dovecot || die "dovecot is not installed (scripts/install-deps.sh --tests installs it)"
}

master_pid() { cat "$DIR/run/$1/master.pid" 2>/dev/null || true; }

# True when the process numbered $1 is alive and is ours: its command line names $2, a path
# under $DIR (a stale pid file may name a process that has nothing to do with these servers).
ours_running() {
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null &&
    tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -qF "$2"
}

instance_running() { ours_running "$(master_pid "$1")" "$DIR/conf/$1.conf"; }

idp_pid() { cat "$DIR/run/idp/pid" 2>/dev/null || true; }
idp_running() { ours_running "$(idp_pid)" "$DIR/run/idp/port"; }

sink_pid() { cat "$DIR/run/smtp/pid" 2>/dev/null || true; }
sink_running() { ours_running "$(sink_pid)" "$DIR/smtp-spool"; }

sink_available() { "$SINK_PYTHON" -c 'import aiosmtpd' 2>/dev/null; }

all_running() {
  local i
  for i in "${INSTANCES[@]}"; do instance_running "$i" || return 1; done
  if sink_available; then sink_running || return 1; fi
  idp_running && [ -s "$DIR/env" ]
}

# TERM, up to five seconds to go, then KILL.
end_process() {
  local pid=$1 n
  kill -TERM "$pid" 2>/dev/null || true
  for n in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
}

# wait_for_file FILE PID: up to twenty seconds for a process to write FILE, as long as it
# lives; true when the file has something in it.
wait_for_file() {
  local n
  for n in $(seq 1 200); do
    [ -s "$1" ] && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$1" ]
}

# stop_recorded PID_FILE MARKER: ends the process the file names when it is ours (see
# ours_running), and forgets the file.
stop_recorded() {
  local pid
  pid=$(cat "$1" 2>/dev/null || true)
  [ -n "$pid" ] || return 0
  if ours_running "$pid" "$2"; then end_process "$pid"; fi
  rm -f "$1"
}

stop_instance() { stop_recorded "$DIR/run/$1/master.pid" "$DIR/conf/$1.conf"; }
stop_idp() { stop_recorded "$DIR/run/idp/pid" "$DIR/run/idp/port"; }
stop_sink() { stop_recorded "$DIR/run/smtp/pid" "$DIR/smtp-spool"; }

do_stop() {
  local i
  for i in "${INSTANCES[@]}"; do stop_instance "$i"; done
  stop_idp
  stop_sink
}

# Starts the SMTP sink on two free ports and sets SMTP_PORT, SMTPS_PORT and SMTP_PASSWORD;
# leaves them empty, with a note, when aiosmtpd is not installed.
start_sink() {
  SMTP_PORT="" SMTPS_PORT="" SMTP_PASSWORD=""
  if ! sink_available; then
    log "python3-aiosmtpd is not installed: no SMTP sink, the receipt tests skip"
    return 0
  fi
  mkdir -p "$DIR/run/smtp" "$DIR/smtp-spool"
  SMTP_PASSWORD=$(openssl rand -hex 12)
  local attempt
  # A free port may be taken by another program before the sink binds it: new ports then.
  for attempt in 1 2 3 4 5; do
    SMTP_PORT=$(free_port)
    SMTPS_PORT=$(free_port)
    [ "$SMTPS_PORT" = "$SMTP_PORT" ] && continue
    rm -f "$DIR/run/smtp/ready"
    "$SINK_PYTHON" "$SINK_SCRIPT" --plain-port "$SMTP_PORT" --tls-port "$SMTPS_PORT" \
      --cert "$DIR/pki/server.crt" --key "$DIR/pki/server.key" --spool "$DIR/smtp-spool" \
      --user "$MAIL_USER" --password "$SMTP_PASSWORD" --idp-url "http://127.0.0.1:$IDP_PORT" \
      --ready-file "$DIR/run/smtp/ready" </dev/null >>"$DIR/log/smtp.log" 2>&1 &
    echo $! >"$DIR/run/smtp/pid"
    wait_for_file "$DIR/run/smtp/ready" "$(sink_pid)" && sink_running && return 0
    log "SMTP sink attempt $attempt failed, trying other ports"
    stop_sink
  done
  tail -n 20 "$DIR/log/smtp.log" >&2 || true
  die "the SMTP sink did not start; its log is $DIR/log/smtp.log"
}

# Starts the identity provider on ports of its own choosing and sets IDP_PORT (plain),
# IDP_HTTPS_PORT, IDP_UNTRUSTED_PORT and IDP_WRONGNAME_PORT.
start_idp() {
  local python
  python=$(command -v python3) || die "python3 is not installed (scripts/install-deps.sh --tests installs it)"
  mkdir -p "$DIR/run/idp"
  # Standard output too goes to the log: callers read ours to its end (see start_instance).
  "$python" "$IDP_SCRIPT" --port 0 --port-file "$DIR/run/idp/port" \
    --https "$DIR/pki/server.crt" "$DIR/pki/server.key" "$DIR/run/idp/https-port" \
    --https "$DIR/pki/untrusted.crt" "$DIR/pki/untrusted.key" "$DIR/run/idp/untrusted-port" \
    --https "$DIR/pki/wrongname.crt" "$DIR/pki/wrongname.key" "$DIR/run/idp/wrongname-port" \
    </dev/null >>"$DIR/log/idp.log" 2>&1 &
  echo $! >"$DIR/run/idp/pid"
  wait_for_file "$DIR/run/idp/port" "$(idp_pid)" || true
  IDP_PORT=$(cat "$DIR/run/idp/port" 2>/dev/null || true)
  IDP_HTTPS_PORT=$(cat "$DIR/run/idp/https-port" 2>/dev/null || true)
  IDP_UNTRUSTED_PORT=$(cat "$DIR/run/idp/untrusted-port" 2>/dev/null || true)
  IDP_WRONGNAME_PORT=$(cat "$DIR/run/idp/wrongname-port" 2>/dev/null || true)
  if [ -z "$IDP_PORT" ] || [ -z "$IDP_HTTPS_PORT" ] || [ -z "$IDP_UNTRUSTED_PORT" ] ||
    [ -z "$IDP_WRONGNAME_PORT" ] || ! idp_running; then
    tail -n 20 "$DIR/log/idp.log" >&2 || true
    die "the identity provider did not start; its log is $DIR/log/idp.log"
  fi
}

# The IPv6 loopback address when the loopback interface has it (containers may not), for
# the tests that reach a server by an IPv6 literal.
ipv6_loopback() {
  if grep -q '^00000000000000000000000000000001 ' /proc/net/if_inet6 2>/dev/null; then
    echo '::1'
  fi
}

# True when something accepts connections on 127.0.0.1:$1.
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Picks a port in the dynamic range that nothing listens on (the system Dovecot, if it runs,
# holds 110 and 995, far below this range).
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 30000))
    port_in_use "$p" || break
  done
  echo "$p"
}

make_pki() {
  local pki=$DIR/pki
  mkdir -p "$pki"
  chmod 755 "$pki"
  local cnf=$pki/openssl.cnf
  cat >"$cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = placeholder
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[localhost]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
[wrongname]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:wrong-host.quillet.test
EOF
  local ssl="openssl"
  # Two certificate authorities: the test CA that the tests trust and one that nobody trusts.
  for ca in ca rogue-ca; do
    $ssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -config "$cnf" -extensions ca \
      -subj "/CN=Quillet $ca" -keyout "$pki/$ca.key" -out "$pki/$ca.crt" 2>/dev/null
  done
  # name, issuing CA, extension section, subject
  local entry name ca ext cn
  for entry in "server:ca:localhost:localhost" "untrusted:rogue-ca:localhost:localhost" \
    "wrongname:ca:wrongname:wrong-host.quillet.test"; do
    IFS=: read -r name ca ext cn <<<"$entry"
    $ssl req -newkey rsa:2048 -nodes -sha256 -config "$cnf" -subj "/CN=$cn" \
      -keyout "$pki/$name.key" -out "$pki/$name.csr" 2>/dev/null
    $ssl x509 -req -in "$pki/$name.csr" -CA "$pki/$ca.crt" -CAkey "$pki/$ca.key" \
      -CAcreateserial -days 30 -sha256 -extfile "$cnf" -extensions "$ext" \
      -out "$pki/$name.crt" 2>/dev/null
    rm -f "$pki/$name.csr"
  done
  # Keys are read by the Dovecot config process, which runs as the user who starts it.
  chmod 600 "$pki"/*.key
  chmod 644 "$pki"/*.crt
}

# write_config NAME CERT LISTENERS [SETTINGS]: SETTINGS come last and win over the common ones.
write_config() {
  local name=$1 cert=$2 listeners=$3 settings=${4:-}
  local conf=$DIR/conf/$name.conf
  mkdir -p "$DIR/run/$name" "$DIR/state/$name"
  chmod 755 "$DIR/run/$name"
  {
    cat <<EOF
# Generated by scripts/test-servers.sh; used with dovecot -c, never the system configuration.
instance_name = quillet-$name
base_dir = $DIR/run/$name
state_dir = $DIR/state/$name
log_path = $DIR/log/$name.log
info_log_path = $DIR/log/$name.log
debug_log_path = $DIR/log/$name.log
protocols = pop3
listen = 127.0.0.1${HOST6:+, $HOST6}
shutdown_clients = yes

ssl = yes
ssl_cert = <$DIR/pki/$cert.crt
ssl_key = <$DIR/pki/$cert.key
ssl_min_protocol = TLSv1.2

disable_plaintext_auth = no
auth_mechanisms = plain
# Only for password mechanisms: a bearer token must never be taken for the password.
passdb {
  driver = passwd-file
  mechanisms = plain login
  args = scheme=PLAIN username_format=%u $DIR/users
}
userdb {
  driver = static
  args = uid=$MAIL_UID gid=$MAIL_GID home=$DIR/mail/%u
}
mail_location = maildir:~/Maildir
first_valid_uid = 1
first_valid_gid = 0
pop3_uidl_format = %08Xu%08Xv

default_internal_user = $INTERNAL_USER
default_internal_group = $INTERNAL_GROUP
default_login_user = $LOGIN_USER

$settings
service pop3-login {
$listeners
}
service imap-login {
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    port = 0
  }
}
EOF
    if [ "$(id -u)" -ne 0 ]; then
      # An ordinary user can neither chroot nor switch users.
      cat <<EOF
service pop3-login {
  chroot =
}
service anvil {
  chroot =
}
service auth-worker {
  user = \$default_internal_user
}
EOF
    fi
  } >"$conf"
}

start_instance() {
  local name=$1
  rm -f "$DIR/log/$name.log"
  # The daemon must not inherit our standard output: callers read it to its end with
  # $(...), which would then wait for the server to exit.
  if ! "$DOVECOT" -c "$DIR/conf/$name.conf" </dev/null >"$DIR/log/$name.start" 2>&1; then
    log "dovecot ($name) did not start: $(cat "$DIR/log/$name.start")"
    [ -f "$DIR/log/$name.log" ] && tail -n 20 "$DIR/log/$name.log" >&2
    return 1
  fi
}

wait_for_port() {
  local p=$1 n
  for n in $(seq 1 100); do
    port_in_use "$p" && return 0
    sleep 0.1
  done
  return 1
}

do_start() {
  if all_running; then
    cat "$DIR/env"
    return 0
  fi
  do_stop
  rm -rf "$DIR"
  mkdir -p "$DIR/conf" "$DIR/log" "$DIR/run" "$DIR/state" "$DIR/mail"
  # Dovecot's login and mail processes run as other users and must reach their sockets.
  chmod 755 "$DIR" "$DIR/run" "$DIR/mail"
  DOVECOT=$(dovecot_bin)

  if [ "$(id -u)" -eq 0 ]; then
    MAIL_UID=$(id -u nobody) MAIL_GID=$(id -g nobody)
    INTERNAL_USER=dovecot INTERNAL_GROUP=dovecot LOGIN_USER=dovenull
    id dovecot >/dev/null 2>&1 || INTERNAL_USER=nobody INTERNAL_GROUP=$(id -gn nobody)
    id dovenull >/dev/null 2>&1 || LOGIN_USER=nobody
  else
    MAIL_UID=$(id -u) MAIL_GID=$(id -g)
    INTERNAL_USER=$(id -un) INTERNAL_GROUP=$(id -gn) LOGIN_USER=$(id -un)
  fi

  make_pki
  start_idp
  # Dovecot asks the identity provider about each token (RFC 7662 introspection) and takes
  # the user name from its answer; a token for another user than the one logging in fails.
  cat >"$DIR/conf/oauth2.conf.ext" <<EOF
introspection_mode = post
introspection_url = http://127.0.0.1:$IDP_PORT/introspect
username_attribute = username
active_attribute = active
active_value = true
timeout_msecs = 10000
EOF
  chmod 644 "$DIR/conf/oauth2.conf.ext"
  local oauth2="auth_mechanisms = plain xoauth2 oauthbearer
passdb {
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = $DIR/conf/oauth2.conf.ext
}"

  local password
  password=$(openssl rand -hex 12)
  printf '%s:%s\n' "$MAIL_USER" "$password" >"$DIR/users"
  # The auth process reads the user file as the internal user.
  chmod 644 "$DIR/users"

  local maildir=$DIR/mail/$MAIL_USER/Maildir
  mkdir -p "$maildir/new" "$maildir/cur" "$maildir/tmp"
  chown -R "$MAIL_UID:$MAIL_GID" "$DIR/mail/$MAIL_USER"
  chmod -R 700 "$DIR/mail/$MAIL_USER"

  HOST6=$(ipv6_loopback)
  # The weak instance's TLS library is capped at 1.2 through its configuration file, since
  # Dovecot itself sets no upper version.
  cat >"$DIR/conf/weak-openssl.cnf" <<'EOF2'
openssl_conf = quillet_weak
[quillet_weak]
ssl_conf = quillet_weak_ssl
[quillet_weak_ssl]
system_default = quillet_weak_default
[quillet_weak_default]
MaxProtocol = TLSv1.2
CipherString = AES256-SHA
EOF2
  chmod 644 "$DIR/conf/weak-openssl.cnf"

  local attempt plain pop3s untrusted wrongname tls13 weak nostls ok
  for attempt in 1 2 3 4 5; do
    plain=$(free_port) pop3s=$(free_port) untrusted=$(free_port) wrongname=$(free_port)
    tls13=$(free_port) weak=$(free_port) nostls=$(free_port)
    # Each pick is made on its own, so two of them may coincide.
    if [ "$(printf '%s\n' "$plain" "$pop3s" "$untrusted" "$wrongname" "$tls13" "$weak" "$nostls" |
      sort -u | wc -l)" -ne 7 ]; then
      continue
    fi
    write_config main server "$(
      printf '  inet_listener pop3 {\n    port = %s\n  }\n' "$plain"
      printf '  inet_listener pop3s {\n    port = %s\n    ssl = yes\n  }' "$pop3s"
    )" "$oauth2"
    write_config untrusted untrusted "$(
      printf '  inet_listener pop3 {\n    port = 0\n  }\n'
      printf '  inet_listener pop3s {\n    port = %s\n    ssl = yes\n  }' "$untrusted"
    )"
    write_config wrongname wrongname "$(
      printf '  inet_listener pop3 {\n    port = 0\n  }\n'
      printf '  inet_listener pop3s {\n    port = %s\n    ssl = yes\n  }' "$wrongname"
    )"
    write_config tls13 server "$(
      printf '  inet_listener pop3 {\n    port = 0\n  }\n'
      printf '  inet_listener pop3s {\n    port = %s\n    ssl = yes\n  }' "$tls13"
    )" "ssl_min_protocol = TLSv1.3"
    write_config weak server "$(
      printf '  inet_listener pop3 {\n    port = 0\n  }\n'
      printf '  inet_listener pop3s {\n    port = %s\n    ssl = yes\n  }' "$weak"
    )" "ssl_cipher_list = AES256-SHA
import_environment = TZ OPENSSL_CONF=$DIR/conf/weak-openssl.cnf"
    write_config nostls server "$(
      printf '  inet_listener pop3 {\n    port = %s\n  }\n' "$nostls"
      printf '  inet_listener pop3s {\n    port = 0\n  }'
    )" "ssl = no"
    ok=1
    for i in "${INSTANCES[@]}"; do start_instance "$i" || {
      ok=0
      break
    }; done
    if [ $ok = 1 ]; then
      for p in "$plain" "$pop3s" "$untrusted" "$wrongname" "$tls13" "$weak" "$nostls"; do
        wait_for_port "$p" || ok=0
      done
    fi
    [ $ok = 1 ] && break
    log "attempt $attempt failed, trying other ports"
    do_stop
  done
  [ $ok = 1 ] || die "could not start the servers; logs are in $DIR/log"
  start_sink

  cat >"$DIR/env" <<EOF
export QUILLET_SERVERS_DIR='$DIR'
export QUILLET_POP3_HOST='127.0.0.1'
export QUILLET_POP3_HOST6='$HOST6'
export QUILLET_POP3_PORT='$plain'
export QUILLET_POP3S_PORT='$pop3s'
export QUILLET_POP3S_UNTRUSTED_PORT='$untrusted'
export QUILLET_POP3S_WRONGNAME_PORT='$wrongname'
export QUILLET_POP3S_TLS13_PORT='$tls13'
export QUILLET_POP3S_WEAK_PORT='$weak'
export QUILLET_POP3_NOSTLS_PORT='$nostls'
export QUILLET_POP3_USER='$MAIL_USER'
export QUILLET_POP3_PASSWORD='$password'
export QUILLET_POP3_MAILDIR='$maildir'
export QUILLET_TEST_CA_FILE='$DIR/pki/ca.crt'
export QUILLET_TEST_SERVER_CERT='$DIR/pki/server.crt'
export QUILLET_TEST_SERVER_KEY='$DIR/pki/server.key'
export SSL_CERT_FILE='$DIR/pki/ca.crt'
export QUILLET_TEST_IDP_URL='https://127.0.0.1:$IDP_HTTPS_PORT'
export QUILLET_TEST_IDP_HTTP_URL='http://127.0.0.1:$IDP_PORT'
export QUILLET_TEST_IDP_UNTRUSTED_URL='https://127.0.0.1:$IDP_UNTRUSTED_PORT'
export QUILLET_TEST_IDP_WRONGNAME_URL='https://127.0.0.1:$IDP_WRONGNAME_PORT'
export QUILLET_TEST_IDP_SCRIPT='$IDP_SCRIPT'
export QUILLET_SMTP_HOST='${SMTP_PORT:+127.0.0.1}'
export QUILLET_SMTP_PORT='$SMTP_PORT'
export QUILLET_SMTPS_PORT='$SMTPS_PORT'
export QUILLET_SMTP_USER='${SMTP_PORT:+$MAIL_USER}'
export QUILLET_SMTP_PASSWORD='$SMTP_PASSWORD'
export QUILLET_SMTP_SPOOL='${SMTP_PORT:+$DIR/smtp-spool}'
EOF
  chmod 600 "$DIR/env"
  cat "$DIR/env"
}

case "${1:-}" in
  start) do_start ;;
  stop) do_stop ;;
  status)
    for i in "${INSTANCES[@]}"; do
      if instance_running "$i"; then log "$i running"; else log "$i stopped"; fi
    done
    if idp_running; then log "idp running"; else log "idp stopped"; fi
    if sink_running; then log "smtp sink running"; else log "smtp sink stopped"; fi
    all_running
    ;;
  *)
    echo "usage: $0 start|stop|status" >&2
    exit 2
    ;;
esac
