/*
 * Answers requests for the shell's two URL schemes inside the web engine. Embedded pages are
 * served at once from memory, each with its content policy as a header. For a local file the
 * runtime is asked first; an admitted request becomes an AssetJob that a worker thread fills by
 * opening the file, and the main loop then answers from it. The job is handed from one thread to
 * the other and never used by both at once, so it needs no lock.
 */
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/regular_file.h"
#include "shell/gtk/gtk_native.h"
#include "shell/trace.h"

namespace quarvel::shell::gtk {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Headers are appended, not replaced, so a name that occurs twice in the answer is sent twice. The
// caller keeps its own reference to the response and drops it afterwards.
void finish(WebKitURISchemeRequest* request, WebKitURISchemeResponse* response, const Headers& answer) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// Any status other than 403 and 404 is worded as a bad request. The body repeats the status line:
// 404 gives "404 Not Found", a length of 13.
void finish_status(WebKitURISchemeRequest* request, int status, const Headers& headers) {
  const char* reason = status == 403 ? "Forbidden" : status == 404 ? "Not Found" : "Bad Request";
  std::string body = std::to_string(status) + " " + reason;
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  finish(request, response, headers);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// One admitted request while its file is opened off the UI thread.
struct AssetJob {
  // A reference of the job's own, since the request is answered after serve_asset has returned.
  WebKitURISchemeRequest* request;
  Headers headers;
  std::string path;
  // The outcome, from the worker thread.
  int fd = -1;
  int error = 0;
  // Stays true when the open failed for another reason, so that only a refused file type is
  // traced.
  bool regular = true;
  goffset size = 0;
  std::string mime;

  AssetJob(WebKitURISchemeRequest* request, runtime::AssetAnswer answer)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), headers(std::move(answer.headers)),
        path(std::move(answer.path)) {}
  AssetJob(const AssetJob&) = delete;
  AssetJob& operator=(const AssetJob&) = delete;
  // Closes the descriptor only if no stream has taken it over.
  ~AssetJob() {
    if (fd >= 0) close(fd);
    g_object_unref(request);
  }
};

// Only regular files, opened without waiting (a FIFO would wait for a
// writer, a device can stream forever); off the UI thread all the same, as
// a slow disk or network folder can hold any open.
void open_regular_file(AssetJob& job) {
  platform::posix::OpenedFile file = platform::posix::open_regular_for_reading(job.path.c_str());
  if (!file.fd) {
    job.regular = !file.not_regular;
    job.error = file.error;
    return;
  }
  // Taken from the opened file, not from a second look at the path, which could by then name
  // another file.
  job.size = file.info.st_size;
  job.fd = file.fd.release();
  // Guessed from the name alone; no content is passed in.
  gchar* type = g_content_type_guess(job.path.c_str(), nullptr, 0, nullptr);
  gchar* mime = g_content_type_get_mime_type(type);
  job.mime = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
}

// The task's own result is always TRUE: success or failure travels in the job, where a negative fd
// means failure.
void open_file(GTask* task, gpointer, gpointer data, GCancellable*) {
  open_regular_file(*static_cast<AssetJob*>(data));
  g_task_return_boolean(task, TRUE);
}

// Runs in the main context that started the task, not on the worker. The task still owns the job
// here and deletes it later.
void file_opened(GObject*, GAsyncResult* result, gpointer) {
  auto& job = *static_cast<AssetJob*>(g_task_get_task_data(G_TASK(result)));
  if (job.fd < 0) {
    if (!job.regular) trace("refused an asset that is not a regular file: " + job.path);
    // A permission error gives 403; everything else, a file that is not regular included, gives
    // 404.
    finish_status(job.request, job.error == EACCES || job.error == EPERM ? 403 : 404, job.headers);
    return;
  }
  // Streamed: the file is never held whole in memory. The stream owns the
  // descriptor from here.
  GInputStream* stream = g_unix_input_stream_new(job.fd, TRUE);
  // Without this the job's destructor would close a descriptor that the stream still reads from.
  job.fd = -1;
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, job.size);
  webkit_uri_scheme_response_set_content_type(response, job.mime.c_str());
  finish(job.request, response, job.headers);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto& native = *static_cast<GtkNative*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  NativeWindow* window = view ? native.of(view) : nullptr;
  runtime::AssetRequest asked;
  asked.uri = webkit_uri_scheme_request_get_uri(request);
  // Percent escapes stay as they are in the path. A URI that does not parse leaves host and path
  // unset, and the runtime is still asked.
  if (GUri* parsed = g_uri_parse(asked.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
    if (const char* host = g_uri_get_host(parsed)) asked.host = host;
    asked.path = g_uri_get_path(parsed);
    g_uri_unref(parsed);
  }
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) asked.origin = origin;
  }
  // Window 0 stands for a request whose view belongs to no known window.
  runtime::AssetAnswer answer = native.reports().asset_request(window ? window->id : 0, asked);
  if (answer.status != 200) return finish_status(request, answer.status, answer.headers);
  auto* job = new AssetJob(request, std::move(answer));
  GTask* task = g_task_new(nullptr, nullptr, file_opened, nullptr);
  g_task_set_task_data(task, job, [](gpointer job) { delete static_cast<AssetJob*>(job); });
  g_task_run_in_thread(task, open_file);
  // The running task holds a reference to itself until its callback is done.
  g_object_unref(task);
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  auto page = static_cast<GtkNative*>(data)->reports().embedded_page(path);
  if (!page) {
    // No such page is a failed load, not a response with a status.
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded page %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Copies the body, so the stream does not depend on the page object.
  GBytes* bytes = g_bytes_new(page->body.data(), page->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page->body.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", page->content_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// Both handlers get this object as a bare pointer with no destroy notify, so it must outlive their
// use by the context.
void GtkNative::register_schemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  for (const char* scheme : {runtime::kOwnScheme, runtime::kAssetScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context_, runtime::kOwnScheme, serve_page, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, runtime::kAssetScheme, serve_asset, this, nullptr);
}

}  // namespace quarvel::shell::gtk
