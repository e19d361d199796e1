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

  // Un historique d'agent ordinaire : prompt système, demandes en français, appels d'outils et leurs
  // résultats (texte JSON d'un outil qui rend des lignes de code numérotées).
  const char* code[] = {
      "#include <string>",
      "",
      "// Lit la configuration et rend la valeur demandée.",
      "std::string lire(const std::string& cle) {",
      "  if (cle.empty()) return \"\";",
      "  for (const auto& [k, v] : table_) {",
      "    if (k == cle) return v;  // trouvé",
      "  }",
      "  throw std::runtime_error(\"clé inconnue : \" + cle);",
      "}",
  };
  ordered_json messages = ordered_json::array(
      {{{"role", "system"},
        {"content", std::string("Tu es Velmora, un agent de programmation. Réponds en français, sois précis.\n") +
                        std::string(3900, '-')}}});
  std::size_t total = 4000;
  for (int i = 0; total < 500000; ++i) {
    const std::string demande = "Peux-tu corriger la fonction lire() du fichier src/config" + std::to_string(i) +
                                ".cpp ? Elle échoue quand la clé est vide.";
    ordered_json appel = {{"function", {{"name", "read_file"}, {"arguments", {{"path", "src/config.cpp"}}}}}};
    std::string lignes;
    for (int n = 1; lignes.size() < 2400; ++n) lignes += std::to_string(n) + "|" + code[n % 10] + "\n";
    const std::string resultat = json::dumps(ordered_json{{"path", "src/config.cpp"}, {"content", lignes}});
    messages.push_back({{"role", "user"}, {"content", demande}});
    messages.push_back({{"role", "assistant"}, {"content", ""}, {"tool_calls", ordered_json::array({appel})}});
    messages.push_back({{"role", "tool"}, {"tool_name", "read_file"}, {"content", resultat}});
    total += demande.size() + resultat.size();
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
