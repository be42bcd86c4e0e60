# Shared steps of the end-to-end scripts: sourced, never run by itself. The real app runs under
# Xvfb against the reference server; every wait is on a condition (a request in the server's log,
# a line in the app's log, a window, a screen that stopped changing), with a time limit.
#
# Needs CORVANE_APP, CORVANE_REFSERVER and CORVANE_ARTIFACTS from CTest.

# Re-runs the calling script under Xvfb, inside a Secret Service of its own (a fresh keyring, so
# no session stored by another script is found), or exits 77 (skipped) when it cannot run here.
e2e_enter_xvfb() {
    : "${CORVANE_APP:?}" "${CORVANE_REFSERVER:?}" "${CORVANE_ARTIFACTS:?}"
    for tool in xvfb-run xdotool import convert curl dbus-run-session gnome-keyring-daemon; do
        command -v "$tool" >/dev/null \
            || { echo "SKIPPED: missing tool: $tool (see scripts/setup)"; exit 77; }
    done
    # -noreset: without it Xvfb resets when its last client leaves (an app run that ended), and
    # the next start can meet a display that refuses connections meanwhile.
    exec "$(dirname "$0")/../../scripts/with-secret-service" \
        xvfb-run -a -s "-screen 0 1280x900x24 -noreset" bash "$0" --inside-xvfb
}

unset QT_QPA_PLATFORM # the app runs on xcb here
# The app writes "first frame: <name>" to its log when a screen (by its object name) or another
# marked widget is first painted.
export QT_LOGGING_RULES="corvane.startup.debug=true"
work="$(mktemp -d)"
server_pid=""
app_pid=""
app_run=0
admin_password="e2e-admin-secret"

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

# Starts the server on data that may have been laid out in $work/data beforehand.
start_server() {
    CORVANE_ADMIN_PASSWORD="$admin_password" "$CORVANE_REFSERVER" --host 127.0.0.1 --port 0 \
        --data "$work/data" --log-requests >"$work/server.log" 2>&1 &
    server_pid=$!
    wait_for 150 grep -q '^listening on http://' "$work/server.log" || fail "the server did not start"
    url="$(grep -m1 '^listening on ' "$work/server.log" | sed 's/^listening on //')"
}

count() { grep -cE "$1" "$work/server.log" || true; }
more_than() { [ "$(count "$1")" -gt "$2" ]; }
login_post='^POST /api/auth/login '

find_window() {
    window="$(xdotool search --onlyvisible --name '^corvane$' 2>/dev/null | head -n1)"
    [ -n "$window" ]
}

start_app() {
    app_run=$((app_run + 1))
    "$CORVANE_APP" >"$work/app$app_run.log" 2>&1 &
    app_pid=$!
    wait_for 300 find_window || fail "no window titled corvane (run $app_run)"
}

stop_app() {
    stop "$app_pid"
    app_pid=""
}

# The current run of the app has painted the named screen at least once.
painted() { grep -q "first frame: $1 " "$work/app$app_run.log"; }

# Types the sign-in form of the login screen shown now. A new attempt first clicks into the URL
# field (centred in the 1200x800 window), in case the form was not yet focused.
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

# Signs in by typing once the login screen is painted; tries again while no login request came.
sign_in_by_typing() {
    wait_for 300 painted loginScreen || fail "the login screen was not shown"
    local attempt
    for attempt in 1 2 3 4; do
        sign_in "$attempt"
        wait_for 60 more_than "$login_post" 0 && return 0
    done
    fail "no login request came from the typed form"
}

# Saves the window to $1 (PNG, without time stamps) once two screenshots in a row are the same:
# the screen has settled (loaded, no animation running).
screenshot_settled() {
    local previous="$work/settle-a.ppm" current="$work/settle-b.ppm"
    import -window "$window" "ppm:$previous" || fail "no screenshot"
    for _ in $(seq 60); do
        import -window "$window" "ppm:$current" || fail "no screenshot"
        if cmp -s "$previous" "$current"; then
            mkdir -p "$(dirname "$1")"
            convert "$current" -strip "png:$1" || fail "no screenshot"
            return 0
        fi
        mv "$current" "$previous"
    done
    fail "the screen did not settle for $1"
}
