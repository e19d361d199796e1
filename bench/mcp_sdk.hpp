// Le client officiel du SDK TypeScript (bench/mcp_call_sdk.mjs) tenu ouvert pendant une mesure : connecté
// une fois, il fait une série d'appels à chaque demande, pour que ses séries alternent avec les nôtres.
#pragma once

#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "socle/json.hpp"

#include "fakes/pairs_mcp.hpp"
#include "socle/processus.hpp"

namespace velmora::bench {

class ClientSdk {
 public:
  // `args` : « stdio <node> <serveur> » ou « http <url> » ; `paquet_ac` : AC supplémentaire de node ;
  // `script` : le programme du pair dans bench/, qui reçoit les dépendances puis `args`.
  explicit ClientSdk(const std::vector<std::string>& args, const std::string& paquet_ac = "",
                     const std::string& script = "mcp_call_sdk.mjs") {
    processus::OptionsInteractif o;
    o.argv = {test::node(), std::string(VELMORA_SOURCE_DIR) + "/bench/" + script, test::modules_pairs().string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    if (!paquet_ac.empty()) {
      auto env = processus::environnement_courant();
      env["NODE_EXTRA_CA_CERTS"] = paquet_ac;
      o.env = env;
    }
    _e = processus::lancer_interactif(o);
    if (!_e.lance()) throw std::runtime_error("client du SDK : " + _e.erreur);
    if (_ligne() != "pret") throw std::runtime_error("client du SDK non connecté");
  }
  ~ClientSdk() {
    ::close(_e.entree);
    ::close(_e.sortie);
    processus::tuer_groupe(_e.pid, SIGKILL);
    processus::fin_enfant(_e.pid, true);
  }
  ClientSdk(const ClientSdk&) = delete;
  ClientSdk& operator=(const ClientSdk&) = delete;

  // Durée moyenne (secondes) d'un appel d'une série de `n` appels de `outil`.
  double serie(int n, const std::string& outil, const json::Valeur& arguments = json::Valeur::object()) {
    return demander(json::Valeur{{"n", n}, {"outil", outil}, {"arguments", arguments}});
  }

  // Envoie `demande` sur une ligne et rend le nombre que le pair répond.
  double demander(const json::Valeur& demande_json) {
    const std::string demande = demande_json.dump() + "\n";
    for (std::size_t fait = 0; fait < demande.size();) {
      pollfd p{_e.entree, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      const ssize_t k = ::write(_e.entree, demande.data() + fait, demande.size() - fait);
      if (k > 0) fait += static_cast<std::size_t>(k);
      else if (k < 0 && errno != EAGAIN && errno != EINTR) throw std::runtime_error("client du SDK parti");
    }
    return std::stod(_ligne());
  }

 private:
  std::string _ligne() {
    for (;;) {
      if (auto p = _lu.find('\n'); p != std::string::npos) {
        std::string l = _lu.substr(0, p);
        _lu.erase(0, p + 1);
        return l;
      }
      pollfd p{_e.sortie, POLLIN, 0};
      if (::poll(&p, 1, 300000) <= 0) throw std::runtime_error("client du SDK muet");
      char tampon[4096];
      const ssize_t k = ::read(_e.sortie, tampon, sizeof tampon);
      if (k == 0) throw std::runtime_error("client du SDK parti");
      if (k > 0) _lu.append(tampon, static_cast<std::size_t>(k));
    }
  }

  processus::Interactif _e;
  std::string _lu;
};

}  // namespace velmora::bench
