// Écrivain JSON du système face à dump() de nlohmann, sur un historique de conversation de 500 000
// caractères (forme du système), avec du texte non ASCII, des appels d'outils et des résultats d'outils.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commun.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace {

using Json = velmora::json::Valeur;

// Target length of the serialized history, in characters rather than bytes: the filler text is cut
// by character count to reach it.
constexpr std::size_t TAILLE = 500'000;

// Un tour réaliste : demande, appel d'outil, résultat d'outil (JSON en texte), réponse.
void ajouter_tour(Json& h, int n) {
  const std::string k = std::to_string(n);
  h.push_back({{"role", "user"},
               {"content", "Peux-tu corriger la fonction « calculer_total » du fichier src/panier_" + k +
                               ".py ? Elle renvoie un résultat erroné quand la remise dépasse 100 € — merci !"}});
  h.push_back({{"role", "assistant"},
               {"content", ""},
               {"tool_calls",
                Json::array({{{"function",
                               {{"name", "read"},
                                {"arguments", {{"path", "src/panier_" + k + ".py"}, {"start_line", 1}, {"max_lines", 200}}}}}}})}});
  std::string code;
  // Twelve lines, to agree with the end_line and total_lines of 12 declared in the result below.
  for (int l = 1; l <= 12; ++l) {
    code += std::to_string(l) + "\tdef calculer_total(articles, remise=0.0):  # étape " + std::to_string(l) +
            "\n";
  }
  const Json resultat = {{"path", "src/panier_" + k + ".py"}, {"start_line", 1}, {"end_line", 12},
                         {"total_lines", 12},               {"truncated", false}, {"content", code}};
  // The result is serialized first and stored as a string, so dumping the history escapes it a
  // second time: a tab in the code is already \t here and becomes \\t in the final output.
  h.push_back({{"role", "tool"}, {"tool_name", "read"}, {"content", velmora::json::dumps(resultat)}});
  // The ratio changes with n (0.8750003 for n = 3), so the writers also have to format doubles
  // with many digits.
  h.push_back({{"role", "assistant"},
               {"content", "J’ai trouvé le problème : la remise était soustraite deux fois. Voici le correctif "
                           "appliqué ✓\n\n```python\ntotal = max(0.0, sous_total - remise)\n```\n"
                           "Les tests passent désormais (3/3). 日本語のコメントも保持しました。 🎉"},
               {"eval_ratio", 0.875 + n * 1e-7}});
}

Json historique() {
  Json h = Json::array();
  h.push_back({{"role", "system"},
               {"content", "Tu es Velmora, un agent de programmation. Réponds en français, sois précis et bref.\n"
                           "Espace de travail : /home/élodie/projets/boutique"}});
  // Stops at the first size of 495,000 or more. The 5,000 margin must exceed one whole turn plus
  // the closing message, otherwise the unsigned subtraction for reste would wrap around.
  for (int n = 0; velmora::json::taille_dumps(h) < TAILLE - 5000; ++n) ajouter_tour(h, n);
  // Dernière réponse remplie pour tomber exactement sur la taille voulue.
  h.push_back({{"role", "assistant"}, {"content", ""}});
  // Measured after the empty message is added, so its braces, keys and separators are already
  // counted and only the content remains to fill.
  const std::size_t reste = TAILLE - velmora::json::taille_dumps(h);
  std::string remplissage;
  while (velmora::texte::longueur(remplissage) < reste) remplissage += "Résumé — étape suivante… ";
  // The filler holds no quote, backslash or control character, so each character kept adds exactly
  // one to the serialized size.
  h.back()["content"] = velmora::texte::debut(remplissage, reste);
  return h;
}

}  // namespace

int main() {
  const Json h = historique();
  // Stops before any timing if the character counts used for filling and for serializing disagree.
  if (velmora::json::taille_dumps(h) != TAILLE) {
    std::fprintf(stderr, "json_dumps : historique de %zu caractères au lieu de %zu\n",
                 velmora::json::taille_dumps(h), TAILLE);
    return 1;
  }
  constexpr int TOURS = 50;
  // Both sides add their output sizes here, and the total is tested after the measurement, so the
  // serialized strings are really used.
  std::size_t garde = 0;
  const auto nous_f = [&] {
    for (int i = 0; i < TOURS; ++i) garde += velmora::json::dumps(h).size();
  };
  const auto pair_f = [&] {
    for (int i = 0; i < TOURS; ++i) garde += h.dump().size();
  };
  const auto mesure = velmora::bench::medianes_alternees(nous_f, pair_f, 25);
  if (garde == 0) return 1;
  velmora::bench::rapporter("json_dumps", mesure, 1.0);
  return 0;
}
