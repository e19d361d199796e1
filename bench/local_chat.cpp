// Coût propre du fournisseur local pour un appel avec un historique de 500 000 caractères (corps écrit,
// envoi, réponse lue) face à l'envoi des mêmes octets par libcurl nu.
#include <string>

#include "agent/fournisseur.hpp"
#include "commun.hpp"
#include "fakes/serveur_http.hpp"
#include "pair_curl.hpp"
#include "socle/json.hpp"

using namespace velmora;
using nlohmann::ordered_json;

int main() {
  test::FauxServeurHttp serveur;
  serveur.repondre("POST", "/api/chat",
                   test::ReponseScriptee::json(R"({"model": "m", "message": {"role": "assistant", "content": "ok",
                     "tool_calls": [{"function": {"name": "read", "arguments": {"path": "a.txt"}}}]}, "done": true})"));

  ordered_json messages = ordered_json::array({{{"role", "system"}, {"content", std::string(4000, 's')}}});
  std::size_t total = 4000;
  for (int i = 0; total < 500000; ++i) {
    std::string texte = "Ligne " + std::to_string(i) + " : déjà vu, \"citée\"\tet tabulée.\n";
    std::string contenu;
    while (contenu.size() < 2000) contenu += texte;
    total += contenu.size();
    if (i % 2 == 0)
      messages.push_back({{"role", "user"}, {"content", contenu}});
    else
      messages.push_back({{"role", "tool"}, {"tool_name", "read_file"}, {"content", contenu}});
  }

  ProviderPtr p = client_local(serveur.url());
  auto nous = [&] {
    ChatReply r = p->chat("ministral-3:3b", messages, std::nullopt);
    if (r.message["content"] != "ok") std::abort();
  };

  const std::string corps =
      json::dumps(ordered_json{{"model", "ministral-3:3b"}, {"messages", messages}, {"stream", false}});
  const std::string url = serveur.url("/api/chat");
  auto pair = [&] {
    std::string r = bench::post_curl_nu(url, corps, {"Content-Type: application/json", "Accept: application/json"});
    if (r.empty()) std::abort();
  };
  const auto [t_nous, t_pair] = bench::medianes_alternees(nous, pair);
  bench::rapporter("local_chat", t_nous, t_pair, 1.2);
  return 0;
}
