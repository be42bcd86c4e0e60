#!/usr/bin/env bash
# The reference server's command line and raw paths, with curl as a second client: the first
# start creates the administrator and prints a generated password once; paths with "..", encoded
# separators and the like are refused exactly as sent (--path-as-is); an upload and its download
# agree byte for byte; TLS serves https.
# Env: CORVANE_REFSERVER = the server binary.
set -uo pipefail

server_bin="${CORVANE_REFSERVER:?CORVANE_REFSERVER must name the server binary}"
work="$(mktemp -d)"
pids=()
failures=0

cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { # check <description> <expected> <actual>
    if [ "$2" = "$3" ]; then echo "ok: $1"; else fail "$1: expected '$2', got '$3'"; fi
}

# start <name> <args...>: starts the server with stdout in $work/<name>.out; sets $base.
start() {
    local name="$1"; shift
    "$server_bin" --port 0 "$@" >"$work/$name.out" 2>"$work/$name.err" &
    local pid=$!
    pids+=("$pid")
    for _ in $(seq 100); do
        if head -n1 "$work/$name.out" 2>/dev/null | grep -q '^listening on '; then
            base="$(head -n1 "$work/$name.out" | sed 's/^listening on //')"
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    fail "server $name did not start: $(cat "$work/$name.err")"
    exit 1
}
stop_last() { local pid="${pids[-1]}"; kill "$pid"; wait "$pid" 2>/dev/null; unset 'pids[-1]'; }

login() { # login <user> <password> [curl options] -> token or nothing
    local user="$1" password="$2"; shift 2
    curl -s "$@" -H 'Content-Type: application/json' \
        -d "{\"username\":\"$user\",\"password\":\"$password\"}" "$base/api/auth/login" |
        sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p'
}
status() { # status <token> <curl args...>
    local token="$1"; shift
    curl -s --path-as-is -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" "$@"
}

# --- First start: a generated administrator password, printed once ---------------------------
unset CORVANE_ADMIN_PASSWORD
start first --data "$work/data" --admin chef
password="$(sed -n 's/.*created administrator "chef" with password: \([^ ]*\).*/\1/p' "$work/first.out")"
[ -n "$password" ] || fail "no generated password printed: $(cat "$work/first.out")"
token="$(login chef "$password")"
[ -n "$token" ] || fail "the printed password does not log in"
check "wrong password is refused" "401" \
    "$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
        -d '{"username":"chef","password":"guess"}' "$base/api/auth/login")"
stop_last
start second --data "$work/data"
check "a second start prints no password" "0" "$(grep -c password "$work/second.out")"
check "the token survives the restart" "200" "$(status "$token" "$base/api/browse/")"

# --- Raw paths, exactly as sent --------------------------------------------------------------
curl -s -o /dev/null -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d '{"content":"hemligt"}' "$base/api/file/Users/chef/a.md"
for target in \
    "/api/file/Users/chef/../../../state/users.json" \
    "/api/file/../state/users.json" \
    "/api/browse/.." \
    "/api/file/Users/chef/%2e%2e/%2e%2e/%2e%2e/state/users.json" \
    "/api/file/Users%2Fchef%2Fa.md" \
    "/api/file/Users/chef/a.md%00" \
    "/api/file/Users/chef\\a.md" \
    "/api/file//etc/passwd" \
    "/history/Users/chef/../chef/a.md"; do
    check "refused: $target" "400" "$(status "$token" "$base$target")"
done
check "the same file by its plain path" "hemligt" \
    "$(curl -s -H "Authorization: Bearer $token" "$base/api/file/Users/chef/a.md")"
check "upload with a path as file name" "400" \
    "$(status "$token" -F "files=@$work/first.out;filename=../../x.txt" "$base/upload/Users/chef")"
[ ! -e "$work/data/x.txt" ] && [ ! -e "$work/data/files/x.txt" ] || fail "a file was written outside"
check "PUT is not served" "1" \
    "$(curl -s -X PUT "$base/api/file/x" | grep -c '"error"')"

# --- Transfers: curl's multipart upload arrives exactly, answers are never compressed -----
head -c 5000000 /dev/urandom >"$work/big.bin"
check "upload of 5 MB" "200" "$(status "$token" -F "files=@$work/big.bin" "$base/upload/Users/chef")"
curl -s -H "Authorization: Bearer $token" -o "$work/back.bin" "$base/api/file/Users/chef/big.bin"
if cmp -s "$work/big.bin" "$work/back.bin"; then echo "ok: the download gives the same bytes"
else fail "the download differs from the upload"; fi
check "no content coding for a client that accepts br and gzip" "" \
    "$(curl -s -o /dev/null -D - -H "Authorization: Bearer $token" -H 'Accept-Encoding: br, gzip' \
        "$base/api/file/Users/chef/a.md" | grep -i '^content-encoding')"
stop_last

# --- Command line ----------------------------------------------------------------------------
"$server_bin" --port 0 >/dev/null 2>&1
check "--data is required" "2" "$?"
"$server_bin" --data "$work/data" --tls-cert only.pem >/dev/null 2>&1
check "--tls-cert without --tls-key" "2" "$?"

# --- TLS -------------------------------------------------------------------------------------
if command -v openssl >/dev/null; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=127.0.0.1" \
        -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
    CORVANE_ADMIN_PASSWORD=tls-pw start tls --data "$work/tls" --tls-cert "$work/cert.pem" \
        --tls-key "$work/key.pem"
    case "$base" in https://127.0.0.1:*) echo "ok: https address" ;; *) fail "address $base" ;; esac
    [ -n "$(login admin tls-pw --cacert "$work/cert.pem")" ] || fail "login over https"
    stop_last
else
    echo "skipped: TLS (the openssl command is not installed)"
fi

[ "$failures" -eq 0 ] && echo "all passed" || echo "$failures failed" >&2
exit "$failures"
