// The small editor page a desktop web browser opens at /edit/<path>. It is served without a token
// (the browser has none) and so carries no document data: it asks for name and password, signs in
// through the API, keeps the token in sessionStorage only, and loads and saves the document
// through the API with the Authorization header.

#include "endpoints.h"
#include "http_util.h"
#include "paths.h"

namespace refserver::endpoints {

namespace {

// load() runs at the start and after each sign-in: without a token, or on an error answer, it
// shows the login form, and a 401 also drops the token. data-path holds the URL-encoded path,
// which the script appends to /api/file/ as it stands. save() posts the text as the "content"
// member that saveFile() reads; on an error answer the text stays in the editor. The [hidden] rule
// needs !important, because display: flex on form would otherwise keep the login form visible.
const char *const pageTemplate = R"HTML(<!DOCTYPE html>
<html lang="sv">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>@NAME@ — Corvane</title>
<style>
  body { font-family: sans-serif; margin: 0; padding: 16px; background: #fafafa; color: #222; }
  header { display: flex; gap: 8px; align-items: center; margin-bottom: 12px; }
  h1 { font-size: 18px; margin: 0; flex: 1; overflow: hidden; text-overflow: ellipsis; }
  textarea { width: 100%; height: calc(100vh - 110px); box-sizing: border-box;
             font-family: monospace; font-size: 14px; padding: 8px; }
  form { display: flex; flex-direction: column; gap: 8px; max-width: 320px; }
  #status { min-height: 1.2em; color: #555; }
  #status.error { color: #b00020; }
  [hidden] { display: none !important; }
</style>
</head>
<body data-path="@PATH@">
<header>
  <h1>@NAME@</h1>
  <button id="save" hidden>Spara</button>
  <button id="logout" hidden>Logga ut</button>
</header>
<p id="status"></p>
<form id="login" hidden>
  <input id="username" autocomplete="username" placeholder="Användarnamn" required>
  <input id="password" type="password" autocomplete="current-password" placeholder="Lösenord" required>
  <button type="submit">Logga in</button>
</form>
<textarea id="editor" hidden spellcheck="false"></textarea>
<script>
(function () {
  'use strict';
  var fileUrl = '/api/file/' + document.body.dataset.path;
  var tokenKey = 'corvane-token';
  var $ = function (id) { return document.getElementById(id); };

  function status(text, isError) {
    $('status').textContent = text;
    $('status').className = isError ? 'error' : '';
  }
  function showEditor(shown) {
    $('login').hidden = shown;
    $('editor').hidden = !shown;
    $('save').hidden = !shown;
    $('logout').hidden = !shown;
  }
  function authHeaders(extra) {
    var headers = extra || {};
    headers['Authorization'] = 'Bearer ' + sessionStorage.getItem(tokenKey);
    return headers;
  }
  async function errorText(response) {
    try { return (await response.json()).error || response.statusText; }
    catch (e) { return response.statusText; }
  }
  async function load() {
    if (!sessionStorage.getItem(tokenKey)) { showEditor(false); return; }
    status('Laddar...');
    var response = await fetch(fileUrl, { headers: authHeaders(), cache: 'no-store' });
    if (response.status === 401) {
      sessionStorage.removeItem(tokenKey);
      showEditor(false);
      status('Logga in för att redigera dokumentet.');
      return;
    }
    if (!response.ok) { showEditor(false); status(await errorText(response), true); return; }
    $('editor').value = await response.text();
    showEditor(true);
    status('');
  }
  async function save() {
    status('Sparar...');
    var response = await fetch(fileUrl, {
      method: 'POST',
      headers: authHeaders({ 'Content-Type': 'application/json' }),
      body: JSON.stringify({ content: $('editor').value })
    });
    status(response.ok ? 'Sparad' : await errorText(response), !response.ok);
  }
  $('login').addEventListener('submit', async function (event) {
    event.preventDefault();
    var response = await fetch('/api/auth/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: $('username').value, password: $('password').value })
    });
    if (!response.ok) { status(await errorText(response), true); return; }
    sessionStorage.setItem(tokenKey, (await response.json()).token);
    $('password').value = '';
    load();
  });
  $('save').addEventListener('click', save);
  $('logout').addEventListener('click', async function () {
    await fetch('/api/auth/logout', { method: 'POST', headers: authHeaders() });
    sessionStorage.removeItem(tokenKey);
    $('editor').value = '';
    showEditor(false);
    status('Utloggad.');
  });
  load().catch(function (e) { status(String(e), true); });
})();
</script>
</body>
</html>
)HTML";

// The search resumes behind the inserted value, so a value that holds the placeholder is not
// expanded again and the loop ends: putting "x@NAME@" in place of "@NAME@" at 0 continues at 7.
// The placeholder must not be empty, since an empty one matches at every position.
void replaceAll(std::string &text, const std::string &placeholder, const std::string &value)
{
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

} // namespace

// Does not look at the disk or at call.user, so a path with no document gets the same page; the
// error shows up only when the page's load() asks the API.
void editPage(Call &call)
{
    const ServerPath path = ServerPath::fromUrl(call.rest);
    std::string page = pageTemplate;
    // The path first: the encoded path cannot hold a placeholder, a name could.
    replaceAll(page, "@PATH@", htmlEscape(path.urlEncoded()));
    // Fills both the title and the heading; escaping keeps a name with < or & as text.
    replaceAll(page, "@NAME@", htmlEscape(path.name()));
    // Nothing may load except what is listed: script and style stand inline in the page, and
    // fetch() reaches only this server. The login form is sent by fetch() after preventDefault(),
    // so form-action can be 'none'. No site may frame the page, and no base element can redirect
    // its /api/ addresses. An image or external script added to the template stays blocked until
    // it is listed here.
    call.res.set_header("Content-Security-Policy",
        "default-src 'none'; script-src 'unsafe-inline'; "
        "style-src 'unsafe-inline'; connect-src 'self'; form-action 'none'; "
        "frame-ancestors 'none'; base-uri 'none'");
    // The address holds the document's path, so it is not passed on as a referrer.
    call.res.set_header("Referrer-Policy", "no-referrer");
    call.res.set_content(page, htmlType);
}

} // namespace refserver::endpoints
