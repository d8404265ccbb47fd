// One HTTP/1.1 request read from bytes, whatever slices they come in: the
// head through Beast's parser within the head limit, the body by its
// Content-Length or through the chunked decoder, its trailer held to what
// the head left of the head limit. No socket and no clock: the connection
// feeds what it read and keeps the deadlines, and the fuzz target feeds
// the same code any split of any bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "mcp-server/transport/http/message.hpp"

namespace qx::server::http {

struct Http1ReadLimits {
  // The head, and the trailer of a chunked body with it.
  std::size_t max_head_bytes = 0;
  std::size_t max_body_bytes = 0;
};

enum class Http1ReadState {
  head,     // the head goes on
  body,     // the head is in; its body goes on
  done,     // the request is whole: take_request()
  refused,  // answered with refusal() and the connection's end
};

struct Http1Request {
  // Everything but the peer, the bound address and the stop token, which
  // only the connection knows.
  HttpRequest request;
  bool keep_alive = false;
};

class Http1RequestReader {
 public:
  explicit Http1RequestReader(Http1ReadLimits limits);
  ~Http1RequestReader();
  Http1RequestReader(const Http1RequestReader&) = delete;
  Http1RequestReader& operator=(const Http1RequestReader&) = delete;

  // Starts the next request, at `head`.
  void start();
  // Takes bytes of the part being read and returns how many it took; bytes
  // of a head it has not found the end of stay with the caller, to be
  // given again with more. A head stops at its end, so that the caller may
  // answer Expect and time the body before any of it is read; a body stops
  // at its end, the rest being the next request's.
  std::size_t feed(std::string_view bytes);

  Http1ReadState state() const;
  // At `body`: the client waits for "100 Continue" before it sends it.
  bool expects_continue() const;
  // The memory the body read so far holds, by either framing.
  std::size_t body_room() const;
  // At `refused`: 400 or 431.
  int refusal() const;
  // At `done`.
  Http1Request take_request();

 private:
  struct Parse;
  std::unique_ptr<Parse> parse_;
};

}  // namespace qx::server::http
