// Coût du fournisseur local pour un appel /api/chat sur un historique d'agent de 500 000 caractères (corps
// écrit d'après l'historique, envoi, réponse lue et décodée), dans les quatre cas qu'un utilisateur
// rencontre : historique identique d'un appel à l'autre (local_chat), entrées ajoutées à chaque tour
// (local_chat_ajout), fenêtre glissante après allègement où les plus anciennes entrées partent
// (local_chat_fenetre), deux conversations qui se relaient sur le même client, comme un sous-agent et
// l'agent qui l'a lancé (local_chat_alterne).
// Le pair est un client libcurl nu qui poste, pour chaque appel, le même corps octet pour octet, préparé
// d'avance hors mesure, au même faux serveur, et lit la réponse sans l'interpréter. Les corps reçus des
// deux côtés sont comparés après coup.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "agent/fournisseur_local.hpp"
#include "agent/historique.hpp"
#include "commun.hpp"
#include "fakes/serveur_http.hpp"
#include "pair_curl.hpp"
#include "socle/json.hpp"

using namespace velmora;
using ordered_json = velmora::json::Valeur;

namespace {

constexpr int APPELS = 61;  // tour d'échauffement compris (voir medianes_alternees)
const char* const MODELE = "ministral-3:3b";

const char* const CODE[] = {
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

// Un tour ordinaire d'agent : une demande en français, un appel d'outil et son résultat (texte JSON d'un
// outil qui rend des lignes de code numérotées) ; `graine` varie les textes d'une conversation à l'autre.
std::vector<ordered_json> tour(int i, int graine) {
  const std::string demande = "Peux-tu corriger la fonction lire() du fichier src/config" + std::to_string(i) +
                              ".cpp ? Elle échoue quand la clé est vide (" + std::to_string(graine) + ").";
  ordered_json appel = {{"function", {{"name", "read_file"}, {"arguments", {{"path", "src/config.cpp"}}}}}};
  std::string lignes;
  for (int n = 1; lignes.size() < 2400; ++n) lignes += std::to_string(n + graine) + "|" + CODE[n % 10] + "\n";
  return {{{"role", "user"}, {"content", demande}},
          {{"role", "assistant"}, {"content", ""}, {"tool_calls", ordered_json::array({appel})}},
          {{"role", "tool"}, {"tool_name", "read_file"},
           {"content", json::dumps(ordered_json{{"path", "src/config.cpp"}, {"content", lignes}})}}};
}

// Prompt système puis tours jusqu'à 500 000 caractères ; rend le numéro du prochain tour.
int remplir(Historique& h, int graine) {
  h.push_back({{"role", "system"},
               {"content", std::string("Tu es Velmora, un agent de programmation. Réponds en français, sois précis.\n") +
                               std::string(3900, '-')}});
  int i = 0;
  while (h.taille() < 500'000)
    for (auto& e : tour(i++, graine)) h.push_back(std::move(e));
  return i;
}

// Un cas : des conversations et, pour chaque appel, le changement à faire avant l'appel et la
// conversation envoyée. Le même déroulé est joué deux fois : d'avance pour écrire les corps du pair,
// puis pendant la mesure par le fournisseur.
struct Cas {
  const char* nom;
  int conversations;
  // Change les conversations avant l'appel `k` ; rend l'indice de la conversation envoyée.
  std::function<int(std::vector<Historique>&, std::vector<int>& prochains, int k)> avant_appel;
};

void mesurer(const Cas& c, test::FauxServeurHttp& serveur) {
  auto preparer = [&](std::vector<Historique>& hs, std::vector<int>& prochains) {
    hs = std::vector<Historique>(static_cast<std::size_t>(c.conversations));
    prochains.clear();
    for (int g = 0; g < c.conversations; ++g) prochains.push_back(remplir(hs[static_cast<std::size_t>(g)], g));
  };
  // Les corps du pair, écrits d'avance.
  std::vector<std::string> corps;
  {
    std::vector<Historique> hs;
    std::vector<int> prochains;
    preparer(hs, prochains);
    for (int k = 0; k < APPELS; ++k) {
      const int g = c.avant_appel(hs, prochains, k);
      corps.push_back(json::dumps(
          ordered_json{{"model", MODELE}, {"messages", hs[static_cast<std::size_t>(g)].json()}, {"stream", false}}));
    }
  }
  std::vector<Historique> hs;
  std::vector<int> prochains;
  preparer(hs, prochains);
  ProviderPtr p = client_local(serveur.url());
  serveur.oublier_requetes();
  int k_nous = 0, k_pair = 0;
  auto nous = [&] {
    const int g = c.avant_appel(hs, prochains, k_nous++);
    ChatReply r = p->chat(MODELE, hs[static_cast<std::size_t>(g)], std::nullopt);
    if (r.message["content"] != "ok") std::abort();
  };
  const std::string url = serveur.url("/api/chat");
  auto pair = [&] {
    std::string r = bench::post_curl_nu(url, corps[static_cast<std::size_t>(k_pair++)],
                                        {"Content-Type: application/json", "Accept: application/json"});
    if (r.empty()) std::abort();
  };
  const auto mesure = bench::medianes_alternees(nous, pair, APPELS - 1);
  // Les deux côtés ont envoyé les mêmes octets, appel par appel.
  const auto recues = serveur.requetes();
  if (k_nous != k_pair || recues.size() != static_cast<std::size_t>(k_nous + k_pair)) std::abort();
  for (std::size_t i = 0; i < recues.size(); ++i)
    if (recues[i].corps != corps[i / 2]) {
      std::fprintf(stderr, "%s : corps différent à l'appel %zu\n", c.nom, i / 2);
      std::exit(2);
    }
  bench::rapporter(c.nom, mesure, 1.2);
}

}  // namespace

int main() {
  test::FauxServeurHttp serveur;
  serveur.repondre("POST", "/api/chat",
                   test::ReponseScriptee::json(R"({"model": "m", "message": {"role": "assistant", "content": "ok",
                     "tool_calls": [{"function": {"name": "read", "arguments": {"path": "a.txt"}}}]}, "done": true})"));
  auto ajouter_tour = [](Historique& h, int& prochain, int graine) {
    for (auto& e : tour(prochain++, graine)) h.push_back(std::move(e));
  };
  const Cas cas[] = {
      {"local_chat", 1, [](std::vector<Historique>&, std::vector<int>&, int) { return 0; }},
      {"local_chat_ajout", 1,
       [&](std::vector<Historique>& hs, std::vector<int>& prochains, int) {
         ajouter_tour(hs[0], prochains[0], 0);
         return 0;
       }},
      {"local_chat_fenetre", 1,
       [&](std::vector<Historique>& hs, std::vector<int>& prochains, int) {
         // Les trois plus anciennes entrées après le prompt système partent, un tour arrive.
         for (int n = 0; n < 3; ++n) hs[0].effacer(1);
         ajouter_tour(hs[0], prochains[0], 0);
         return 0;
       }},
      {"local_chat_alterne", 2,
       [&](std::vector<Historique>& hs, std::vector<int>& prochains, int k) {
         const int g = k % 2;
         ajouter_tour(hs[static_cast<std::size_t>(g)], prochains[static_cast<std::size_t>(g)], g);
         return g;
       }},
  };
  for (const Cas& c : cas) mesurer(c, serveur);
  return 0;
}
