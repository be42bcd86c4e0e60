#pragma once

// Answer and request helpers shared by the endpoint units.

#include "fs_util.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace refserver {

using nlohmann::json;

inline const char *const jsonType = "application/json; charset=utf-8";
inline const char *const textType = "text/plain; charset=utf-8";
inline const char *const htmlType = "text/html; charset=utf-8";

// JSON text; names that are not valid UTF-8 (made by hand on disk) are repaired, never fatal.
std::string dumpJson(const json &value);
void sendJson(httplib::Response &res, const json &value, int status = 200);
void sendOk(httplib::Response &res); // {"ok": true}
void sendError(httplib::Response &res, int status, const std::string &message);

// The content of a file as the answer, read from the file in pieces while it is sent (the file
// is opened now and read as it was then). Throws std::runtime_error when it cannot be opened.
void sendFileContent(httplib::Response &res, const fs::path &file, const std::string &type);
// Sends a successful answer's body as it is, never compressed (see the definition for why).
void sendUncompressed(const httplib::Request &req, httplib::Response &res);

// The body as a JSON object; anything else is 400.
json jsonObjectBody(const httplib::Request &req);
// A text member of a JSON object, or 400.
std::string jsonText(const json &object, const char *key);

using Form = std::map<std::string, std::string>;
// An application/x-www-form-urlencoded body ("+" is a space, as in HTML forms). 400 when a value
// is not valid percent-encoding.
Form parseForm(std::string_view body);
std::optional<std::string> formValue(const Form &form, const std::string &key);
std::string requiredFormValue(const Form &form, const std::string &key); // 400 when missing

// The raw path of the request target (without the query) and its decoded query parameters.
std::string rawPath(const httplib::Request &req);
std::map<std::string, std::string> queryOf(const httplib::Request &req);

std::string contentTypeForName(std::string_view name);
std::string htmlEscape(std::string_view text);

} // namespace refserver
