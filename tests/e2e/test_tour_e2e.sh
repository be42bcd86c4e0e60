#!/usr/bin/env bash
# End to end: the real app under Xvfb, signed in as the administrator, walks the main screens —
# login, browser, viewer, todo lists, kanban, synchronisation, administration — and keeps a
# settled screenshot of each. With CORVANE_SCREENSHOTS set (scripts/screenshots does), the
# screenshots go to that folder instead of the test artifacts: docs/ keeps them for the README.
set -euo pipefail
source "$(dirname "$0")/e2e_lib.sh"
[ "${1:-}" = "--inside-xvfb" ] || e2e_enter_xvfb
shots="${CORVANE_SCREENSHOTS:-$CORVANE_ARTIFACTS/tour}"

# ---- a server with something to show ----------------------------------------------------------
files="$work/data/files"
mkdir -p "$files/Projekt" "$files/Rapporter"
cat >"$files/Välkommen.md" <<'MD'
# Välkommen

Det här är **serverns** gemensamma dokument. Läs, skriv och spara direkt i appen.

- Mappar och filer i *filträdet* till vänster
- Versioner av varje dokument under **Historik**
- Att-göra-listor och kanbantavlor som alla i gruppen ser

| Dag | Vad |
|---|---|
| Måndag | Planering |
| Fredag | Demo |
MD
printf 'Mål för kvartalet\n\n1. Ny klient\n2. Snabbare synk\n' >"$files/Projektplan.txt"
start_server

token="$(curl -s -H 'Content-Type: application/json' \
    -d "{\"username\":\"admin\",\"password\":\"$admin_password\"}" "$url/api/auth/login" \
    | sed -n 's/.*"token" *: *"\([^"]*\)".*/\1/p')"
[ -n "$token" ] || fail "no token for seeding"
api() { curl -sf -o /dev/null -H "Authorization: Bearer $token" "$@"; }
api -H 'Content-Type: application/json' -d '{"name":"Veckan"}' "$url/api/todo/create" \
    || fail "no todo list"
printf '[ ] Skriv release notes\n[ ] Boka demo med kunden\n[ ] Granska synkloggen\n[x] Uppdatera ikonen\n' \
    | api -H 'Content-Type: text/plain; charset=utf-8' --data-binary @- "$url/api/todo/Veckan" \
    || fail "no todo content"
api -H 'Content-Type: application/json' -d '{"name":"Lansering"}' "$url/api/kanban/create" \
    || fail "no board"
api -H 'Content-Type: application/json' "$url/api/kanban/Lansering" --data-binary @- <<'JSON' \
    || fail "no board content"
{"title":"Lansering","columns":[
 {"id":"col_1","title":"Att göra","cards":[
  {"id":"card_1","title":"Paketet","description":"Bygg .deb och testa installationen"},
  {"id":"card_2","title":"Skärmbilder","description":""}]},
 {"id":"col_2","title":"Pågår","cards":[
  {"id":"card_3","title":"Snabbare listning","description":"100 000 filer under en sekund"}]},
 {"id":"col_3","title":"Klart","cards":[
  {"id":"card_4","title":"Ikon","description":""}]}]}
JSON
api -H 'Content-Type: application/json' -d '{"name":"Redaktionen","description":"Texter och bilder"}' \
    "$url/api/groups/create" || fail "no group"

for user in "anna read-write" "bertil read-only"; do
    set -- $user
    api --data-urlencode "username=$1" --data-urlencode "password=secret-$1" \
        --data-urlencode "role=$2" "$url/users/create" || fail "no user $1"
done

# Waits until a request matching $2 came after line $1 of the server's log.
wait_request() {
    wait_for 300 bash -c "tail -n +$(($1 + 1)) '$work/server.log' | grep -qE '$2'" \
        || fail "no request $2"
}
log_lines() { wc -l <"$work/server.log"; }
click_at() { xdotool mousemove --window "$window" "$1" "$2" click "${3:-1}"; }

# ---- the walk ---------------------------------------------------------------------------------
start_app
wait_for 300 painted loginScreen || fail "the login screen was not shown"
screenshot_settled "$shots/login.png"
sign_in_by_typing
wait_for 300 painted "file table" || fail "the file table was not drawn"
screenshot_settled "$shots/browser.png"

# The rows from the top (44 px each): Projekt, Rapporter, Users, Groups are folders; then the
# files Projektplan.txt and Välkommen.md.
mark="$(log_lines)"
xdotool mousemove --window "$window" 500 340 click --repeat 2 1
wait_request "$mark" '^GET /api/file/V%C3%A4lkommen.md 200$'
screenshot_settled "$shots/viewer.png"
xdotool key Escape

# The sidebar's rows shift as sections open. In the browser: synchronisation at 192, todo lists
# at 128. In the todo screen its list and "new list" rows follow, so kanban is at 220. The kanban
# screen's sidebar has no synchronisation row; its administration panel row is at 390.
click_at 92 192
wait_for 100 painted syncScreen || fail "the sync screen was not shown"
screenshot_settled "$shots/sync.png"
click_at 600 400 8 # the mouse's back button

mark="$(log_lines)"
click_at 118 128
wait_request "$mark" '^GET /api/todo/Veckan 200$'
screenshot_settled "$shots/todo.png"

mark="$(log_lines)"
click_at 96 220
wait_request "$mark" '^GET /api/kanban/Lansering 200$'
screenshot_settled "$shots/kanban.png"

mark="$(log_lines)"
click_at 110 390
wait_request "$mark" '^GET /api/users 200$'
screenshot_settled "$shots/admin.png"
stop_app

echo "PASS: walked login, browser, viewer, todo, kanban, sync and admin"
echo "screenshots: $shots"
