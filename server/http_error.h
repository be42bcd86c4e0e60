#pragma once

// An error answer: the status and the Swedish text that goes into {"error": ...}. Handlers throw
// it; the dispatcher turns it into the answer.

#include <stdexcept>
#include <string>

namespace refserver {

struct HttpError : std::runtime_error
{
    HttpError(int status, const std::string &message)
        : std::runtime_error(message)
        , status(status)
    { }
    int status;
};

namespace msg {
inline const char *const badPath = "Ogiltig sökväg";
inline const char *const badName = "Ogiltigt namn";
inline const char *const badJson = "Ogiltig JSON";
inline const char *const badRequest = "Ogiltig begäran";
inline const char *const notLoggedIn = "Inte inloggad";
inline const char *const wrongLogin = "Fel användarnamn eller lösenord";
inline const char *const forbidden = "Behörighet saknas";
inline const char *const notFound = "Hittades inte";
inline const char *const fileNotFound = "Filen hittades inte";
inline const char *const folderNotFound = "Mappen hittades inte";
inline const char *const exists = "Det finns redan en fil eller mapp med det namnet";
inline const char *const tooLarge = "Begäran är för stor";
inline const char *const internal = "Internt serverfel";
} // namespace msg

} // namespace refserver
