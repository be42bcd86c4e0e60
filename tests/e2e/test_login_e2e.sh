#!/usr/bin/env bash
# End to end: the real app under Xvfb signs in to the reference server by typed input and shows
# the browser at the home folder; started again, it restores the session from the keyring and
# opens the browser without signing in again. A screenshot of the first run is kept.
set -euo pipefail
source "$(dirname "$0")/e2e_lib.sh"
[ "${1:-}" = "--inside-xvfb" ] || e2e_enter_xvfb

start_server
# The administrator's home is the server root: GET /api/browse/ (with or without a query).
home_browse='^GET /api/browse/(\?[^ ]*)? [0-9]+$'

# ---- first run: sign in by typing -------------------------------------------------------------
start_app
sign_in_by_typing
wait_for 300 more_than "$home_browse" 0 || fail "the browser did not list the home folder"
[ "$(count "$login_post")" -eq 1 ] || fail "expected one login request"
grep -qE "${login_post}200$" "$work/server.log" || fail "the login was not accepted"
wait_for 300 painted "file table" || fail "the file table was not drawn"
screenshot_settled "$CORVANE_ARTIFACTS/login_e2e.png"
stop_app

# ---- second run: the session comes back from the keyring ---------------------------------------
browses_before="$(count "$home_browse")"
start_app
wait_for 300 more_than "$home_browse" "$browses_before" \
    || fail "the restored session did not open the browser"
[ "$(count "$login_post")" -eq 1 ] || fail "the second start signed in again"
stop_app

echo "PASS: signed in by typing, browser at home, session restored without a login request"
echo "screenshot: $CORVANE_ARTIFACTS/login_e2e.png"
