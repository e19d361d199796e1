/*
 * Finds the MCP servers used as test peers and runs two of them over HTTP as child processes. Each
 * constructor returns only once its server can be reached, and each destructor kills the child's
 * whole process group. EverythingHttp picks the port itself and polls it until a connection
 * succeeds, whereas FauxMcpHttp reads the port from the child's first output line.
 */
#include "fakes/pairs_mcp.hpp"

#include <chrono>
#include <csignal>
#include <string>

#include <poll.h>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "socle/processus.hpp"

namespace velmora::test {

std::string node() {
  auto n = processus::chercher_programme("node");
  if (!n) throw std::runtime_error("node introuvable (scripts/setup l'installe)");
  return *n;
}

fs::path modules_pairs() {
  fs::path p = fs::path(VELMORA_SOURCE_DIR) / "tests/pairs/node_modules";
  // The presence of this one package stands for the whole installation; server_filesystem builds
  // its path without a check of its own.
  if (!fs::exists(p / "@modelcontextprotocol/server-everything"))
    throw std::runtime_error("pairs MCP absents : lancer scripts/setup");
  return p;
}

fs::path server_everything() {
  return modules_pairs() / "@modelcontextprotocol/server-everything/dist/index.js";
}

fs::path server_filesystem() {
  return modules_pairs() / "@modelcontextprotocol/server-filesystem/dist/index.js";
}

fs::path faux_mcp() { return fs::path(VELMORA_SOURCE_DIR) / "tests/fakes/faux_mcp.mjs"; }

namespace {

bool accepte(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A completed connection is the sign of readiness; it is closed at once without sending
  // anything.
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

}  // namespace

int port_libre() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 lets the kernel choose, and getsockname then reads the choice. The port is free again
  // once the socket closes, so another process can take it before the caller does.
  a.sin_port = 0;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

EverythingHttp::EverythingHttp() : EverythingHttp(Options{}) {}

EverythingHttp::EverythingHttp(const Options& opt) : _tls(!opt.cert.empty()) {
  using namespace std::chrono;
  // Three attempts cover a port lost between port_libre and the server's own bind. _pid stays at
  // -1 until an attempt succeeds, and success returns directly.
  for (int essai = 0; essai < 3 && _pid < 0; ++essai) {
    _port = opt.port > 0 ? opt.port : port_libre();
    // exec replaces the shell, so the pid obtained is that of node. In the command, $0 is node, $1
    // the server script and $2 the TLS script; when $2 is empty, ${2:+...} expands to nothing and
    // -r disappears with it.
    processus::OptionsInteractif o;
    // Le serveur journalise chaque requête sur sa sortie : elle part vers /dev/null. En HTTPS, un
    // script préchargé remplace son serveur HTTP par un serveur HTTPS.
    o.argv = {"/bin/sh", "-c", "exec \"$0\" ${2:+-r \"$2\"} \"$1\" streamableHttp >/dev/null 2>&1", node(),
              server_everything().string(),
              _tls ? (fs::path(VELMORA_SOURCE_DIR) / "tests/fakes/everything_tls.cjs").string() : ""};
    auto env = processus::environnement_courant();
    env["PORT"] = std::to_string(_port);
    if (_tls) {
      env["VELMORA_TLS_CERT"] = opt.cert;
      env["VELMORA_TLS_CLE"] = opt.cle;
    }
    o.env = env;
    auto e = processus::lancer_interactif(o);
    if (!e.lance()) throw std::runtime_error("server-everything HTTP : " + e.erreur);
    ::close(e.sortie);
    auto limite = steady_clock::now() + seconds(20);
    while (steady_clock::now() < limite) {
      if (accepte(_port)) {
        // The members are filled only for a server that answers, so a failed attempt has to clean
        // up by itself below.
        _pid = e.pid;
        _entree = e.entree;
        return;
      }
      if (processus::fin_enfant(e.pid)) break;  // port pris entre-temps : nouvel essai
      std::this_thread::sleep_for(milliseconds(20));
    }
    processus::tuer_groupe(e.pid, SIGKILL);
    processus::fin_enfant(e.pid, true);
    ::close(e.entree);
  }
  throw std::runtime_error("server-everything HTTP n'a pas démarré");
}

EverythingHttp::~EverythingHttp() {
  if (_pid > 0) {
    processus::tuer_groupe(_pid, SIGKILL);
    processus::fin_enfant(_pid, true);
  }
  if (_entree >= 0) ::close(_entree);
}

std::string EverythingHttp::url() const {
  return std::string(_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(_port) + "/mcp";
}

FauxMcpHttp::FauxMcpHttp(const std::string& get) {
  processus::OptionsInteractif o;
  o.argv = {node(), faux_mcp().string(), "http", "0", get};
  auto e = processus::lancer_interactif(o);
  if (!e.lance()) throw std::runtime_error("faux serveur MCP HTTP : " + e.erreur);
  // Stored before the port is read, so that the destructor called on failure finds the child and
  // its input.
  _pid = e.pid;
  _entree = e.entree;
  // Sa première ligne : « port N ».
  std::string lu;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The line can arrive in pieces, "po" then "rt 4000\n", so reading goes on until the newline.
  // Each poll waits 100 ms at most, which lets the 20 s limit be checked again.
  while (lu.find('\n') == std::string::npos && std::chrono::steady_clock::now() < limite) {
    pollfd p{e.sortie, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char tampon[256];
    const ssize_t n = ::read(e.sortie, tampon, sizeof tampon);
    if (n <= 0) break;
    lu.append(tampon, static_cast<std::size_t>(n));
  }
  ::close(e.sortie);
  // From "port 4000\n", substr(5) leaves "4000\n" and stoi stops at the newline. With any other
  // beginning, _port stays 0 and the start counts as failed.
  if (lu.rfind("port ", 0) == 0) _port = std::stoi(lu.substr(5));
  if (_port <= 0) {
    // An exception thrown from a constructor does not run the destructor of its own object, hence
    // this explicit call.
    this->~FauxMcpHttp();
    throw std::runtime_error("le faux serveur MCP HTTP n'a pas démarré");
  }
}

FauxMcpHttp::~FauxMcpHttp() {
  if (_pid > 0) {
    processus::tuer_groupe(_pid, SIGKILL);
    processus::fin_enfant(_pid, true);
    // Resetting _pid and _entree makes a second pass harmless: no other process is killed and no
    // reused descriptor is closed.
    _pid = -1;
  }
  if (_entree >= 0) ::close(_entree);
  _entree = -1;
}

std::string FauxMcpHttp::url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/mcp"; }

}  // namespace velmora::test
