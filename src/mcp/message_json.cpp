#include "mcp/message_json.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "socle/json.hpp"

namespace velmora::mcp {

namespace {

using Valeur = json::Valeur;

// En dessous, le message est lu tel quel.
constexpr std::size_t SEUIL_MESSAGE = 64 * 1024;
// Une chaîne au moins aussi longue (guillemets compris) est décodée à part.
constexpr std::size_t SEUIL_CHAINE = 4096;
// Marque d'une chaîne mise à part : « \u0000 », ce préfixe et son rang. Un message qui contient déjà
// un « \u0000 » est lu tel quel (aucune de ses chaînes ne peut alors être prise pour une marque).
constexpr std::string_view NUL_ECHAPPE = "\\u0000";
constexpr std::string_view MARQUE = "\\u0000velmora-";
constexpr std::string_view MARQUE_DECODEE = std::string_view("\0velmora-", 9);

// Position du « " » qui ferme la chaîne ouverte en `debut` (npos si le texte finit avant).
std::size_t fin_de_chaine(std::string_view t, std::size_t debut) {
  std::size_t i = debut + 1;
  for (;;) {
    const void* p = std::memchr(t.data() + i, '"', t.size() - i);
    if (!p) return std::string_view::npos;
    const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(p) - t.data());
    std::size_t barres = 0;
    while (q - barres > debut + 1 && t[q - barres - 1] == '\\') ++barres;
    if (barres % 2 == 0) return q;
    i = q + 1;
  }
}

bool est_cle(std::string_view t, std::size_t apres) {
  while (apres < t.size() && (t[apres] == ' ' || t[apres] == '\t' || t[apres] == '\n' || t[apres] == '\r')) ++apres;
  return apres < t.size() && t[apres] == ':';
}

// Remet à leur place les chaînes mises à part.
void replacer(Valeur& v, std::vector<std::string>& longues) {
  if (v.is_string()) {
    auto& s = v.get_ref<std::string&>();
    if (s.size() > MARQUE_DECODEE.size() && std::string_view(s).substr(0, MARQUE_DECODEE.size()) == MARQUE_DECODEE) {
      const std::size_t k = std::stoul(s.substr(MARQUE_DECODEE.size()));
      if (k < longues.size()) s = std::move(longues[k]);
    }
    return;
  }
  if (v.is_object() || v.is_array())
    for (auto& x : v) replacer(x, longues);
}

}  // namespace

std::optional<Valeur> lire_message(std::string_view t, json::Refus* refus) {
  if (t.size() < SEUIL_MESSAGE || t.find(NUL_ECHAPPE) != std::string_view::npos) return json::lire(t, refus);
  std::string reduit;
  std::vector<std::string> longues;
  std::size_t copie = 0;  // début de ce qui reste à recopier
  std::size_t i = 0;
  for (;;) {
    const void* p = std::memchr(t.data() + i, '"', t.size() - i);
    if (!p) break;
    const std::size_t debut = static_cast<std::size_t>(static_cast<const char*>(p) - t.data());
    const std::size_t fin = fin_de_chaine(t, debut);
    if (fin == std::string_view::npos) break;
    i = fin + 1;
    if (fin + 1 - debut < SEUIL_CHAINE || est_cle(t, fin + 1)) continue;
    std::string s;
    s.reserve(fin - debut);
    std::size_t j = debut;
    if (!json::lire_chaine(t, j, s) || j != fin + 1) return json::lire(t, refus);  // le refus vient de `lire`
    reduit.append(t.substr(copie, debut - copie));
    reduit += '"';
    reduit += MARQUE;
    reduit += std::to_string(longues.size());
    reduit += '"';
    longues.push_back(std::move(s));
    copie = fin + 1;
  }
  if (longues.empty()) return json::lire(t, refus);
  reduit.append(t.substr(copie));
  // Les chaînes mises à part, déjà validées, ne changent ni la forme ni l'imbrication : le refus du
  // texte réduit est celui du texte entier.
  auto v = json::lire(reduit, refus);
  if (v) replacer(*v, longues);
  return v;
}

MessageRefuse examiner_refuse(std::string_view texte) {
  MessageRefuse r;
  const std::optional<Valeur> tete = json::premier_niveau(texte);
  if (!tete) {
    r.illisible = true;  // un lot (tableau) : ses réponses ne se lisent pas une à une
    return r;
  }
  if (tete->contains("method")) return r;
  auto id = tete->find("id");
  if (id == tete->end() || id->is_null() || id->is_object() || id->is_array()) {
    r.illisible = true;
    return r;
  }
  if (id->is_number_integer()) r.reponse = reponse_en_echec(id->get<std::int64_t>(), MESSAGE_TROP_IMBRIQUE);
  return r;
}

Valeur reponse_en_echec(std::int64_t id, const std::string& cause) {
  return Valeur{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32700}, {"message", cause}}}};
}

}  // namespace velmora::mcp
