/*
 * Reads JSON-RPC requests, checks what stateless MCP requests must carry, and writes the replies.
 * A request's text is read either through the record described below or by a stricter single pass
 * that gives up on whatever it does not settle. The checks hand back a JsonRpcError, which
 * error_envelope turns into reply text. Results go the other way: they are decorated with the
 * members a stateless reply needs, then written by one of the result_envelope functions. The
 * checks do not call one another, so a caller has to run each one it relies on.
 */
#include "mcp-types/protocol/protocol.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/json/json_writer.hpp"

namespace qx::types {

// The pointer has no name and only picks the overload, so its value does not matter. The record
// refers to the fields and is returned by reference, so both have to be static.
const json::Record& describe(const JsonRpcRequest*) {
  static constexpr json::Field fields[] = {
      json::field<&JsonRpcRequest::jsonrpc>("jsonrpc"),
      json::field<&JsonRpcRequest::id>("id"),
      json::field<&JsonRpcRequest::method>("method"),
      json::defaulted<&JsonRpcRequest::params>("params"),
  };
  static constexpr json::Record record{"JsonRpcRequest", fields};
  return record;
}

const json::Record& describe(const JsonRpcError*) {
  static constexpr json::Field fields[] = {
      json::field<&JsonRpcError::code>("code"),
      json::field<&JsonRpcError::message>("message"),
      json::field<&JsonRpcError::data>("data"),
  };
  static constexpr json::Record record{"JsonRpcError", fields};
  return record;
}

qx::Result<JsonRpcRequest, DecodeError> decode_json_rpc_request(std::string_view text) {
  return json::from_text<JsonRpcRequest>(text);
}

// No value means only that this pass does not settle the text, not that the text is invalid. For
// example, {"jsonrpc":"2.0","method":"ping","extra":1} is sound JSON, yet the pass gives up at
// "extra".
std::optional<JsonRpcRequest> read_plain_json_rpc_request(std::string_view text,
                                                          RepeatedNames* repeated) {
  static const std::string kId = "id";
  static const std::string kParams = "params";
  enum Member : std::uint8_t { jsonrpc, id, method, params, other };
  JsonReader in(text);
  in.set_repeated_names(repeated);
  // The object spends a level of the nesting budget, as it does on both
  // readings, so its members fail exactly where they would there.
  if (in.peek_ws() != '{' || !in.enter()) return std::nullopt;
  in.eat();
  JsonRpcRequest out;
  // One slot for each known name, as `other` comes last in the enum and so equals their count. A
  // new name has to go before it. `other` itself must not be used as an index, which is why it is
  // tested before seen[m] below.
  bool seen[other] = {};
  for (bool first = true;; first = false) {
    std::string_view key;
    const JsonReader::MemberStep step = in.next_member(first, key);
    if (step == JsonReader::MemberStep::End) break;
    if (step != JsonReader::MemberStep::Member) return std::nullopt;
    // Decided before the value is read: the name's view may be the
    // reader's scratch, which the next string reuses.
    const Member m = key == "jsonrpc"  ? jsonrpc
                     : key == "id"     ? id
                     : key == "method" ? method
                     : key == "params" ? params
                                       : other;
    // A name of another kind or given twice: the record reads it otherwise
    // than parse_json, so the two readings judge it.
    if (m == other || seen[m]) return std::nullopt;
    seen[m] = true;
    // Only the kind of value is settled here: a jsonrpc of "1.0" is read like any other string,
    // and validate_stateless_request is what compares it with "2.0". The text is copied out at
    // once, since the view may not outlast the next string read.
    if (m == jsonrpc || m == method) {
      if (in.peek_ws() != '"') return std::nullopt;
      in.eat();
      std::string_view value;
      if (!in.string(value)) return std::nullopt;
      (m == jsonrpc ? out.jsonrpc : out.method).assign(value);
      continue;
    }
    nlohmann::json value;
    if (!in.member_value(m == id ? kId : kParams, value)) return std::nullopt;
    // A null params is kept as a JSON null, while a null id leaves out.id as it was built, so
    // "id":null reads the same as no id at all.
    if (m == params) {
      out.params = JsonValue(std::move(value));
    } else if (!value.is_null()) {
      out.id = JsonValue(std::move(value));
    }
  }
  in.leave();
  // The id and params may be missing, but jsonrpc and method may not.
  if (!seen[jsonrpc] || !seen[method] || !in.finish()) return std::nullopt;
  return out;
}

namespace {

// An id that is not there is written as null rather than left out, so the reply has an id member
// either way.
nlohmann::json envelope(const nlohmann::json* id) {
  nlohmann::json out = nlohmann::json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id != nullptr ? *id : nlohmann::json();
  return out;
}

JsonRpcError rpc_error(std::int32_t code, std::string message) {
  return JsonRpcError{code, std::move(message), std::nullopt};
}

// Gives null both for a missing member and for a value that is not an object, so callers can look
// up without testing first. A member whose value is JSON null still gives a pointer. The pointer
// leads into `object` and is good only while that lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A _meta that is not an object counts as missing.
const nlohmann::json* meta_of(const nlohmann::json& params) {
  const nlohmann::json* meta = member(params, "_meta");
  return meta != nullptr && meta->is_object() ? meta : nullptr;
}

bool non_empty_text(const nlohmann::json* value) {
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

std::string key_message(std::string_view before, std::string_view key, std::string_view after) {
  std::string out(before);
  out.append(key).append(after);
  return out;
}

// The members of envelope() in byte order, around the result.
constexpr std::string_view kResultHead = R"({"id":)";
// With the id 7 the text starts {"id":7,"jsonrpc":"2.0","result": and the result follows. These
// pieces are written by hand, so a change to the members envelope() sets has to be made here too.
constexpr std::string_view kResultMiddle = R"(,"jsonrpc":"2.0","result":)";

// The null is static because a reference to it is returned.
const nlohmann::json& id_or_null(const nlohmann::json* id) {
  static const nlohmann::json null_id;
  return id != nullptr ? *id : null_id;
}

}  // namespace

std::string result_envelope(const nlohmann::json* id, const nlohmann::json& result) {
  // Written around the result rather than through a copy of it: a result
  // can be as large as the service's reply it carries.
  std::string out(kResultHead);
  json::write_value(out, id_or_null(id));
  out.append(kResultMiddle);
  json::write_value(out, result);
  out.push_back('}');
  return out;
}

// Stops at the first put that returns false and returns false itself, by which time part of the
// envelope may have been handed over. The head and the closing brace are put whole, whatever
// `chunk` is.
bool result_envelope_in_chunks(const nlohmann::json* id, const nlohmann::json& result,
                               std::size_t chunk, const json::ChunkSink& put) {
  std::string head(kResultHead);
  json::write_value(head, id_or_null(id));
  head.append(kResultMiddle);
  return put(head) && json::write_value_in_chunks(result, chunk, put) && put("}");
}

std::string error_envelope(const nlohmann::json* id, const JsonRpcError& error) {
  nlohmann::json body = nlohmann::json::object();
  body["code"] = error.code;
  body["message"] = error.message;
  // The first star opens the optional, the second the JSON value in it. Without data the member is
  // left out, not written as null.
  if (error.data) body["data"] = **error.data;
  nlohmann::json out = envelope(id);
  out["error"] = std::move(body);
  return json::dump(out);
}

std::string error_envelope(const nlohmann::json* id, std::int32_t code, std::string_view message) {
  return error_envelope(id, rpc_error(code, std::string(message)));
}

// True for a version of any kind, even null or a number, where meta_protocol_version gives none.
// The two together tell a malformed version from a missing one.
bool has_meta_protocol_version(const nlohmann::json& params) {
  const nlohmann::json* meta = meta_of(params);
  return meta != nullptr && meta->contains(kMetaProtocolVersion);
}

std::optional<std::string> meta_protocol_version(const nlohmann::json& params) {
  const nlohmann::json* meta = meta_of(params);
  if (meta == nullptr) return std::nullopt;
  const nlohmann::json* version = member(*meta, kMetaProtocolVersion);
  if (version == nullptr || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

qx::Result<void, JsonRpcError> validate_stateless_request(std::string_view jsonrpc,
                                                          const nlohmann::json* id,
                                                          std::string_view method) {
  if (jsonrpc != "2.0") return qx::err(rpc_error(kInvalidRequest, "jsonrpc must be exactly '2.0'"));
  if (method.empty()) {
    return qx::err(rpc_error(kInvalidRequest, "method must be a non-empty string"));
  }
  // A null pointer and a JSON null are both refused, as are booleans, arrays and objects. An empty
  // string passes.
  if (id == nullptr || !(id->is_number() || id->is_string())) {
    return qx::err(
        rpc_error(kInvalidRequest, "stateless MCP requests require a string or number id"));
  }
  return {};
}

// Stops at the first fault. The version is judged before the capabilities, so a client of another
// version learns which one is supported rather than that some member is missing.
qx::Result<StatelessRequestMeta, JsonRpcError> check_request_meta(const nlohmann::json& params) {
  const nlohmann::json* meta = meta_of(params);
  if (meta == nullptr) {
    return qx::err(rpc_error(kInvalidParams, "Missing required params._meta object"));
  }
  const nlohmann::json* version = member(*meta, kMetaProtocolVersion);
  if (!non_empty_text(version)) {
    return qx::err(rpc_error(kInvalidParams, key_message("Missing required params._meta['",
                                                         kMetaProtocolVersion, "'] string")));
  }
  // Refers into params, which outlives the call's use of it.
  const auto& requested = version->get_ref<const std::string&>();
  if (requested != kStatelessProtocolVersion) {
    nlohmann::json data = nlohmann::json::object();
    data["requested"] = requested;
    data["supported"] = nlohmann::json::array({std::string(kStatelessProtocolVersion)});
    return qx::err(
        JsonRpcError{kUnsupportedProtocolVersion, "Unsupported protocol version", std::move(data)});
  }
  const nlohmann::json* capabilities = member(*meta, kMetaClientCapabilities);
  if (capabilities == nullptr || !capabilities->is_object()) {
    return qx::err(rpc_error(kInvalidParams, key_message("Missing required params._meta['",
                                                         kMetaClientCapabilities, "'] object")));
  }
  StatelessRequestMeta out{requested, *capabilities, std::nullopt};
  // Client info may be left out, but once given it must be complete: {"name":"x"} is refused for
  // its missing version, and so is a null.
  if (const nlohmann::json* info = member(*meta, kMetaClientInfo); info != nullptr) {
    if (!info->is_object() || !non_empty_text(member(*info, "name")) ||
        !non_empty_text(member(*info, "version"))) {
      return qx::err(rpc_error(kInvalidParams,
                               key_message("params._meta['", kMetaClientInfo,
                                           "'] must contain non-empty name and version strings")));
    }
    out.client_info = *info;
  }
  return out;
}

// Methods other than the two tools ones pass unchecked.
qx::Result<void, JsonRpcError> parse_tools_request_params(std::string_view method,
                                                          const nlohmann::json& params) {
  if (method == "tools/list") {
    // Only a cursor that is there is judged: params that are not an object have none and pass,
    // while "cursor":null is present and is refused.
    const nlohmann::json* cursor = member(params, "cursor");
    if (cursor != nullptr && !cursor->is_string()) {
      return qx::err(rpc_error(kInvalidParams, "tools/list params.cursor must be a string"));
    }
    return {};
  }
  if (method != "tools/call") return {};
  if (!non_empty_text(member(params, "name"))) {
    return qx::err(rpc_error(kInvalidParams, "tools/call params.name must be a non-empty string"));
  }
  // The members from here on are optional, but an explicit null does not count as left out and is
  // refused.
  if (const auto* arguments = member(params, "arguments"); arguments && !arguments->is_object()) {
    return qx::err(rpc_error(kInvalidParams, "tools/call params.arguments must be an object"));
  }
  if (const auto* responses = member(params, "inputResponses");
      responses && !responses->is_object()) {
    return qx::err(rpc_error(kInvalidParams, "tools/call params.inputResponses must be an object"));
  }
  if (const auto* state = member(params, "requestState"); state && !state->is_string()) {
    return qx::err(rpc_error(kInvalidParams, "tools/call params.requestState must be a string"));
  }
  return {};
}

// Makes an object of whatever it is given: 5 becomes {"value":5} before the other members are
// added.
nlohmann::json decorate_stateless_result(nlohmann::json result) {
  if (!result.is_object()) {
    nlohmann::json wrapped = nlohmann::json::object();
    wrapped["value"] = std::move(result);
    result = std::move(wrapped);
  }
  // A resultType the result already has is kept.
  if (!result.contains("resultType")) result["resultType"] = "complete";
  // Indexing adds a null _meta when there is none, and the next line turns that, or any other
  // value that is not an object, into an empty object. The other members of an existing _meta
  // stay, but its server info is overwritten.
  nlohmann::json& meta = result["_meta"];
  if (!meta.is_object()) meta = nlohmann::json::object();
  nlohmann::json server_info = nlohmann::json::object();
  server_info["name"] = kServerName;
  server_info["version"] = kServerVersion;
  meta[std::string(kMetaServerInfo)] = std::move(server_info);
  return result;
}

// Decorating comes first because it ensures an object: setting a member by name on an array or a
// number would throw. A ttlMs or cacheScope already in the result is replaced.
nlohmann::json decorate_cacheable_result(nlohmann::json result, std::uint64_t ttl_ms) {
  nlohmann::json out = decorate_stateless_result(std::move(result));
  out["ttlMs"] = ttl_ms;
  out["cacheScope"] = "private";
  return out;
}

}  // namespace qx::types
