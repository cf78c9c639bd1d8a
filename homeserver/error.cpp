/*
 * Reads a homeserver's JSON error object and words request failures as text. The parsed record
 * keeps the server's strings raw; error codes, messages and status lines pass through
 * terminal::Escape only when the text is built.
 */
#include "homeserver/error.h"

#include "modules/terminal/terminal.h"

namespace homeserver {

std::string ServerErrorBody::Text() const { return terminal::Escape(Errcode) + ": " + terminal::Escape(Error); }

ServerErrorBody ParseServerErrorBody(std::string_view body) {
  ServerErrorBody out;
  auto parsed = json::Parse(body);
  if (!parsed || !parsed.value().IsObject()) return out;
  // Moved before the lookups, so the pointers Find returns refer to the record's own object.
  out.AllMembers = std::move(parsed).value();
  if (const json::Value* v = out.AllMembers.Find("errcode"); v && v->IsString()) out.Errcode = v->AsString();
  if (const json::Value* v = out.AllMembers.Find("error"); v && v->IsString()) out.Error = v->AsString();
  return out;
}

std::string HomeserverError::Text() const {
  if (Cause) return Message.value_or("") + ": " + *Cause;
  std::string method = Request ? Request->Method : "";
  std::string path = Request ? Request->Path : "";
  if (ServerError) {
    // A server error without a Reply prints as HTTP 0.
    int code = Reply ? Reply->StatusCode : 0;
    return "failed to " + method + " " + path + ": " + terminal::Escape(ServerError->Errcode) + " (HTTP " +
           std::to_string(code) + "): " + terminal::Escape(ServerError->Error);
  }
  return "failed to " + method + " " + path + ": " + (Reply ? terminal::Escape(Reply->Status) : "");
}

}  // namespace homeserver
