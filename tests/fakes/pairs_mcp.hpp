// Pairs MCP des tests et des mesures : chemins des serveurs de référence (installés par
// scripts/setup dans tests/pairs), du faux serveur MCP, et un server-everything HTTP sur un port libre.
#pragma once

#include <filesystem>
#include <string>

#include <sys/types.h>

namespace velmora::test {

namespace fs = std::filesystem;

// Chemin de node (lève std::runtime_error s'il manque).
std::string node();
// Dossier node_modules des pairs (lève std::runtime_error si les pairs ne sont pas installés).
fs::path modules_pairs();
fs::path server_everything();   // son dist/index.js
fs::path server_filesystem();   // son dist/index.js
fs::path faux_mcp();            // tests/fakes/faux_mcp.mjs

// Un port TCP libre sur 127.0.0.1 au moment de l'appel.
int port_libre();

// server-everything en HTTP « streamable » sur un port libre (ou donné) ; arrêté (avec tout son
// groupe) à la destruction. Le constructeur attend que le port accepte les connexions (lève sinon).
class EverythingHttp {
 public:
  struct Options {
    int port = 0;      // 0 : un port libre
    std::string cert;  // non vide : HTTPS avec ce certificat (PEM) et cette clé
    std::string cle;
  };
  EverythingHttp();
  explicit EverythingHttp(const Options& o);
  ~EverythingHttp();
  EverythingHttp(const EverythingHttp&) = delete;
  EverythingHttp& operator=(const EverythingHttp&) = delete;
  std::string url() const;  // http(s)://127.0.0.1:<port>/mcp
  int port() const { return _port; }

 private:
  pid_t _pid = -1;
  int _entree = -1;
  int _port = 0;
  bool _tls = false;
};

// Faux serveur MCP HTTP (tests/fakes/faux_mcp_http.mjs) sur un port libre ; arrêté (avec son groupe) à
// la destruction. Le constructeur attend qu'il écoute (lève sinon). `get` règle sa réponse au GET du flux
// autonome : vide (flux ouvert aussitôt), « muet » (accepté, rien d'envoyé) ou « sourd » (jamais répondu).
class FauxMcpHttp {
 public:
  explicit FauxMcpHttp(const std::string& get = {});
  ~FauxMcpHttp();
  FauxMcpHttp(const FauxMcpHttp&) = delete;
  FauxMcpHttp& operator=(const FauxMcpHttp&) = delete;
  std::string url() const;  // http://127.0.0.1:<port>/mcp
  int port() const { return _port; }

 private:
  pid_t _pid = -1;
  int _entree = -1;
  int _port = 0;
};

}  // namespace velmora::test
