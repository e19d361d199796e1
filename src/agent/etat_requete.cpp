// Classificateurs des résultats d'outils pour l'état d'une requête.
#include "agent/etat_requete.hpp"

#include <algorithm>

#include "agent/messages.hpp"
#include "agent/plan.hpp"
#include "agent/voisins.hpp"
#include "socle/json.hpp"
#include "socle/regex.hpp"
#include "socle/texte.hpp"

namespace velmora {

using Json = json::Valeur;

namespace {

const Regex& compiler(const char* motif) {
  return *new Regex(*Regex::compiler(motif, {.insensible_casse = true}));
}

const Regex& HELPER_NOM() {
  static const Regex& r = compiler(
      R"(^(?:tmp|temp|scratch|helper|outil|extract|jetable)[_.-]|[_.-](?:tmp|temp|scratch|helper)(?:\.[^.]+)?$|^(?:tmp|temp|scratch|helper)\.[^.]+$)");
  return r;
}

const Regex& MARQUE_ERREUR() {
  static const Regex& r = compiler(R"(traceback|erreur|error|failed|\bfail\b)");
  return r;
}

const Regex& MANQUANT() {
  static const Regex& r = compiler(
      R"(command not found|not found in (?:the )?path|No module named|ModuleNotFoundError|ImportError:\s*cannot import|Cannot find module|Cannot find package|MODULE_NOT_FOUND|Unable to find a match|package .* not found)");
  return r;
}

const Regex& CMD_INSTALL() {
  static const Regex& r = compiler(
      R"(\b(?:python(?:\d+(?:\.\d+)?)?\s+-m\s+)?(?:pip|pip3)\b.*\binstall\b|\b(?:npm|pnpm|yarn)\b.*\b(?:install|add)\b|\b(?:brew|apt-get|apt)\b.*\binstall\b)");
  return r;
}

std::optional<Json> objet(std::string_view texte) {
  auto lu = json::parse(texte);
  if (!lu || !lu->is_object()) return std::nullopt;
  return lu;
}

}  // namespace

bool dependance_manquante(std::string_view resultat) {
  if (resultat.empty()) return false;
  auto code = voisins_par_defaut()->exit_code_depuis(std::string(resultat));
  if (code && *code == 127) return true;
  return MANQUANT().trouve(resultat);
}

bool commande_install(const Json& args) {
  if (!args.is_object()) return false;
  const Json& c = membre(args, "command");
  const Json& d = membre(args, "cmd");
  std::string commande;
  if (!est_vide(c)) commande = texte::texte_de(c);
  else if (!est_vide(d)) commande = texte::texte_de(d);
  return CMD_INSTALL().trouve(commande);
}

bool _outil_en_erreur(std::string_view resultat) {
  if (resultat.substr(0, 10) == "exit_code:") return false;
  auto o = objet(resultat);
  return o && o->contains("error");
}

std::string _chemin_resultat(std::string_view resultat) {
  auto o = objet(resultat);
  if (!o || !est_vide(membre(*o, "error"))) return "";
  for (const char* cle : {"path", "written", "edited"}) {
    const Json& v = membre(*o, cle);
    if (!est_vide(v)) return texte::texte_de(v);
  }
  return "";
}

bool _ecriture_nouvelle(std::string_view resultat) {
  auto o = objet(resultat);
  return o && !est_vide(membre(*o, "created")) && est_vide(membre(*o, "error"));
}

bool fichier_helper(std::string_view chemin) {
  std::string c(chemin);
  while (!c.empty() && (c.back() == '/' || c.back() == '\\')) c.pop_back();
  auto pos = c.find_last_of("/\\");
  std::string nom = pos == std::string::npos ? c : c.substr(pos + 1);
  return HELPER_NOM().trouve(nom);
}

namespace {

// Octet de début du caractère `n` caractères avant celui qui commence à l'octet `pos` (le début du texte
// au plus) ; un caractère commence à chaque octet qui n'est pas une suite UTF-8.
std::size_t reculer(std::string_view t, std::size_t pos, std::size_t n) {
  for (; n > 0 && pos > 0; --n) {
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(t[pos]) & 0xC0) == 0x80) --pos;
  }
  return pos;
}

// Octet de début du caractère `n` caractères après celui qui commence à l'octet `pos` (la fin du texte
// au plus).
std::size_t avancer(std::string_view t, std::size_t pos, std::size_t n) {
  for (; n > 0 && pos < t.size(); --n) {
    ++pos;
    while (pos < t.size() && (static_cast<unsigned char>(t[pos]) & 0xC0) == 0x80) ++pos;
  }
  return pos;
}

}  // namespace

std::vector<std::string> _extraits_erreur(std::string_view texte_brut, std::size_t max_n) {
  std::vector<std::string> extraits;
  if (texte_brut.empty() || max_n == 0) return extraits;
  // Les marques sont cherchées une à une et les fenêtres comptées autour de chacune : rien n'est
  // construit à la taille du texte entier (un résultat d'outil peut peser des dizaines de Mo).
  Regex::Correspondance m;
  // Le motif ne trouve jamais de correspondance vide : chaque recherche repart après la précédente.
  for (std::size_t depart = 0; MARQUE_ERREUR().chercher(texte_brut, depart, &m) == Regex::Resultat::trouve;
       depart = m.fin) {
    const std::size_t d = reculer(texte_brut, m.debut, 20);
    const std::size_t f = avancer(texte_brut, m.fin, 60);
    std::string extrait = texte::trim(texte::remplacer_tout(texte_brut.substr(d, f - d), "\n", " "));
    if (!extrait.empty() && std::find(extraits.begin(), extraits.end(), extrait) == extraits.end())
      extraits.push_back(std::move(extrait));
    if (extraits.size() >= max_n) break;
  }
  return extraits;
}

bool _plan_inacheve(const Plan& plan) {
  for (const auto& item : plan.items()) {
    const Json& s = membre(item, "status");
    if (s == "pending" || s == "in_progress") return true;
  }
  return false;
}

}  // namespace velmora
