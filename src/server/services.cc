#include "server/services.h"

#include <thread>

#include "base/log.h"
#include "platform/exe.h"
#include "platform/http.h"
#include "platform/process_info.h"
#include "server/contract.h"
#include "server/locator.h"

namespace quarvel::server {
namespace {

// The server runs on this machine and answers a health check or a shutdown
// request in milliseconds when it answers at all; 2 s for each connect, send
// and receive leaves room for a loaded machine, while a server that accepts
// and then hangs costs one readiness attempt, or holds the UI thread a few
// seconds at most when the window closes.
constexpr std::chrono::milliseconds REQUEST_TIMEOUT{2000};

}  // namespace

HttpClient http_client(std::string host, int port, std::chrono::milliseconds timeout) {
  HttpClient client;
  client.get = [host, port, timeout](const std::string& path) {
    return platform::http_request(platform::HttpMethod::Get, host, port, path, timeout);
  };
  client.post = [host, port, timeout](const std::string& path) {
    return platform::http_request(platform::HttpMethod::Post, host, port, path, timeout);
  };
  return client;
}

ServerServices default_services() {
  ServerServices services;
  services.log = log_line;
  services.log_error = log_error_line;
  services.current_exe = platform::current_exe;
  services.launch = launch_server;
  services.http = http_client(SERVER_HOST, SERVER_PORT, REQUEST_TIMEOUT);
  services.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  services.force_end = [](const platform::Process& process) { (void)platform::force_end(process); };
  services.see_tree = [](const platform::Process& process, const std::string& token) {
    return platform::see_process_tree(process, TOKEN_VARIABLE, token);
  };
  services.end_tree = [](const platform::Process& process, const platform::ProcessTree& seen) {
    (void)platform::end_process_tree(process, seen);
  };
  services.wait_for_exit = [](const platform::Process& process) {
    (void)platform::wait_for_exit(process);
  };
  services.end_by_image_name = platform::end_processes_by_image_name;
  services.is_running = platform::is_running;
  services.listeners = [](platform::Loopback address) { return platform::listeners_on(address, SERVER_PORT); };
  services.bound = [](platform::Loopback address) { return platform::bound_on(address, SERVER_PORT); };
  services.hold = [](platform::Loopback address) { return platform::hold_port(address, SERVER_PORT); };
  services.parent_of = platform::parent_process;
  services.executable_of = platform::process_executable;
  services.process_file = platform::process_file;
  services.arguments_of = platform::process_arguments;
  services.file_identity = platform::file_identity;
  services.owned_by_us = platform::owned_by_current_user;
  services.processes_running = platform::processes_running;
  services.adopt = [](int pid, const std::string& token) {
    return platform::adopt_process(pid, TOKEN_VARIABLE, token);
  };
  return services;
}

}  // namespace quarvel::server
