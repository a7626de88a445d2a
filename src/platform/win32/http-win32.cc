#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <memory>

#include "platform/http.h"
#include "platform/win32/wide.h"

namespace quarvel::platform {
namespace {

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// Why WinHTTP gave no response, from the error it left; a refused
// connection is one that it cannot make.
HttpOutcome no_response() {
  switch (GetLastError()) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return {std::nullopt, HttpFailure::Unresolved};
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return {std::nullopt, HttpFailure::Refused};
    default:
      return {std::nullopt, HttpFailure::Other};
  }
}

}  // namespace

HttpOutcome http_request(HttpMethod method, const std::string& host, int port, const std::string& path,
                         std::chrono::milliseconds timeout) {
  // No proxy (the server is on this machine) and no user agent of ours.
  Internet session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return no_response();
  int ms = static_cast<int>(timeout.count());
  // The wait for the response's head has a time-out of its own besides
  // the receive one (90 s by default): it is bounded the same.
  DWORD head_ms = static_cast<DWORD>(ms);
  if (!WinHttpSetTimeouts(session.get(), ms, ms, ms, ms) ||
      !WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms,
                        sizeof head_ms)) {
    return no_response();
  }

  Internet connection(WinHttpConnect(session.get(), win32::wide(host).c_str(),
                                     static_cast<INTERNET_PORT>(port), 0));
  if (!connection) return no_response();
  Internet request(WinHttpOpenRequest(connection.get(),
                                      method == HttpMethod::Post ? L"POST" : L"GET",
                                      win32::wide(path).c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  if (!request) return no_response();
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return no_response();
  }
  // The status line is the answer: the body is never read.
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return no_response();
  }
  return {static_cast<int>(status)};
}

}  // namespace quarvel::platform
