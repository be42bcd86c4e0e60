#!/usr/bin/env bash
# End to end: the real app under Xvfb signs in to the reference server by typed input and shows
# the browser at the home folder; started again, it restores the session from the keyring and
# opens the browser without signing in again. A screenshot of the first run is kept.
#
# Needs the Secret Service of scripts/with-secret-service (the suite runs inside it) and
# CORVANE_APP, CORVANE_REFSERVER and CORVANE_ARTIFACTS from CTest.
set -euo pipefail

if [ "${1:-}" != "--inside-xvfb" ]; then
    : "${CORVANE_APP:?}" "${CORVANE_REFSERVER:?}" "${CORVANE_ARTIFACTS:?}"
    if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
        echo "SKIPPED: no D-Bus session bus, so no Secret Service to sign in with;" \
             "run the suite through scripts/with-secret-service (scripts/test does)."
        exit 77
    fi
    for tool in xvfb-run xdotool import; do
        command -v "$tool" >/dev/null \
            || { echo "SKIPPED: missing tool: $tool (see scripts/setup)"; exit 77; }
    done
    # -noreset: without it Xvfb resets when its last client leaves (the first app run), and the
    # second start can meet a display that refuses connections meanwhile.
    exec xvfb-run -a -s "-screen 0 1280x900x24 -noreset" bash "$0" --inside-xvfb
fi

# ---- inside Xvfb -------------------------------------------------------------------------------
unset QT_QPA_PLATFORM # the app runs on xcb here
work="$(mktemp -d)"
server_pid=""
app_pid=""
stop() {
    if [ -n "$1" ]; then
        kill "$1" 2>/dev/null || true
        wait "$1" 2>/dev/null || true
    fi
}
cleanup() {
    stop "$app_pid"
    stop "$server_pid"
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "--- server log" >&2; cat "$work/server.log" >&2 || true
    for log in "$work"/app*.log; do echo "--- $log" >&2; cat "$log" >&2 || true; done
    exit 1
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
    local tenths=$1; shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

admin_password="e2e-admin-secret"
CORVANE_ADMIN_PASSWORD="$admin_password" "$CORVANE_REFSERVER" --host 127.0.0.1 --port 0 \
    --data "$work/data" --log-requests >"$work/server.log" 2>&1 &
server_pid=$!
wait_for 150 grep -q '^listening on http://' "$work/server.log" || fail "the server did not start"
url="$(grep -m1 '^listening on ' "$work/server.log" | sed 's/^listening on //')"

count() { grep -cE "$1" "$work/server.log" || true; }
# The administrator's home is the server root: GET /api/browse/ (with or without a query).
home_browse='^GET /api/browse/(\?[^ ]*)? [0-9]+$'
login_post='^POST /api/auth/login '

find_window() {
    window="$(xdotool search --onlyvisible --name '^corvane$' 2>/dev/null | head -n1)"
    [ -n "$window" ]
}
more_than() { [ "$(count "$1")" -gt "$2" ]; }

start_app() {
    "$CORVANE_APP" >"$work/app$1.log" 2>&1 &
    app_pid=$!
    wait_for 300 find_window || fail "no window titled corvane (run $1)"
}

stop_app() {
    stop "$app_pid"
    app_pid=""
}

# ---- first run: sign in by typing -------------------------------------------------------------
start_app 1
# The start-up screen stays at least 1.5 s; then the login screen opens with the focus in the
# URL field and its text selected. Keys typed before that are lost, so the form is typed again
# while no login request has come (each field's text is replaced, so typing again is harmless).
# A new attempt first clicks into the URL field (centred in the 1200x800 window), in case the
# screen opened halfway through the keys.
sign_in() {
    xdotool windowfocus --sync "$window"
    [ "$1" -gt 1 ] && xdotool mousemove --window "$window" 600 395 click 1
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 "$url"
    xdotool key Tab
    xdotool type --delay 15 admin
    xdotool key Tab
    xdotool type --delay 15 "$admin_password"
    xdotool key Return
}
sleep 2
signed_in=""
for attempt in 1 2 3 4; do
    sign_in "$attempt"
    if wait_for 60 more_than "$login_post" 0; then signed_in=yes; break; fi
done
[ -n "$signed_in" ] || fail "no login request came from the typed form"

wait_for 300 more_than "$home_browse" 0 || fail "the browser did not list the home folder"
[ "$(count "$login_post")" -eq 1 ] || fail "expected one login request"
grep -qE "${login_post}200$" "$work/server.log" || fail "the login was not accepted"
sleep 1 # let the listing draw
mkdir -p "$CORVANE_ARTIFACTS"
import -window "$window" "$CORVANE_ARTIFACTS/login_e2e.png" || fail "no screenshot"
[ -s "$CORVANE_ARTIFACTS/login_e2e.png" ] || fail "empty screenshot"
stop_app

# ---- second run: the session comes back from the keyring ---------------------------------------
browses_before="$(count "$home_browse")"
start_app 2
wait_for 300 more_than "$home_browse" "$browses_before" \
    || fail "the restored session did not open the browser"
[ "$(count "$login_post")" -eq 1 ] || fail "the second start signed in again"
stop_app

echo "PASS: signed in by typing, browser at home, session restored without a login request"
echo "screenshot: $CORVANE_ARTIFACTS/login_e2e.png"
