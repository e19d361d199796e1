/*
 * Reads, merges, checks and rewrites the JSON files that list servers, one for the user and one
 * for the workspace. Loading turns each file into an object of names and entries and lays the
 * workspace over the user's; there, a file that cannot be read simply lists nothing. The editing
 * functions take one path: choose the target file, read its servers, change one entry and write
 * the result back. They refuse a target that exists but cannot be parsed, because starting from an
 * empty list would erase what it holds.
 */
#include "mcp/config.hpp"

#include <system_error>

#include "socle/fichiers.hpp"
#include "socle/json.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora::mcp {

using Valeur = json::Valeur;

namespace {

constexpr const char* WORKSPACE_REQUIS = "workspace requis pour écrire la config projet";

// Ce que donne la lecture d'un fichier pour les fonctions d'édition.
using Etat = EtatFichier;

struct Lecture {
  Etat etat = Etat::absent;
  Valeur objet = Valeur::object();
};

// Loading needs only the object, empty on failure; the state is kept for serveurs_cible, which
// must tell an absent file from an unreadable one.
Lecture lire(const fs::path& chemin) {
  Lecture l;
  l.etat = lire_objet(chemin, l.objet);
  if (l.etat != Etat::lisible) l.objet = Valeur::object();
  return l;
}

// Texte d'un membre : sa forme texte, sans blancs autour ; vide quand il est absent ou faux.
std::string texte_membre(const Valeur& entree, const char* cle) {
  auto it = entree.find(cle);
  // A null or false member counts as missing instead of going through texte_de, so a null command
  // does not pass for a command name.
  if (it == entree.end() || !reglages::vrai(*it)) return {};
  return texte::trim(texte::texte_de(*it));
}

// Objet dont les clés et les valeurs sont les formes texte de celles de `v`.
Valeur objet_de_textes(const Valeur& v) {
  Valeur r = Valeur::object();
  for (auto it = v.begin(); it != v.end(); ++it) r[it.key()] = texte::texte_de(it.value());
  return r;
}

// Fichier cible d'une fonction d'édition.
fs::path cible_de(const Cible& c) {
  if (!c.dans_workspace) return chemin_global();
  auto p = chemin_workspace(c.workspace);
  if (!p) throw ErreurValidation(WORKSPACE_REQUIS);
  return *p;
}

// Liste de serveurs du fichier cible ; refuse un fichier existant qu'on ne sait pas lire.
Serveurs serveurs_cible(const fs::path& chemin) {
  auto l = lire(chemin);
  if (l.etat == Etat::illisible) throw FichierIllisible(chemin);
  return _serveurs_depuis(l.objet);
}

// Pose `enabled` à sa place, ou à la fin quand le membre manquait.
void poser_enabled(Valeur& entree, bool enabled) { entree["enabled"] = enabled; }

}  // namespace

EtatFichier lire_objet(const fs::path& chemin, Valeur& objet) {
  std::error_code ec;
  if (!fs::exists(chemin, ec)) return EtatFichier::absent;
  if (!fs::is_regular_file(chemin, ec)) return EtatFichier::illisible;
  auto contenu = fichiers::lire(chemin);
  if (!contenu || !texte::utf8_valide(*contenu)) return EtatFichier::illisible;
  // Un fichier vide (ou fait de blancs) ne contient rien qu'une réécriture ferait perdre.
  if (texte::est_blanc_seul(*contenu)) return EtatFichier::absent;
  auto v = ::velmora::json::parse(*contenu);
  if (!v || !v->is_object()) return EtatFichier::illisible;
  // The caller's object changes only on this path, after the whole file has parsed.
  objet = std::move(*v);
  return EtatFichier::lisible;
}

FichierIllisible::FichierIllisible(const fs::path& chemin)
    : ErreurValidation("fichier illisible, modification refusée : " + chemin.string()),
      chemin(chemin) {}

fs::path chemin_global() {
  return fs::path(fichiers::dossier_personnel()) / ".velmora" / "mcp.json";
}

std::optional<fs::path> chemin_workspace(const std::optional<std::string>& workspace) {
  if (!workspace) return std::nullopt;
  std::string p = workspace->empty() ? std::string(".") : fichiers::expanser_tilde(*workspace);
  return fichiers::resoudre(p) / ".velmora" / "mcp.json";
}

// Works on bytes in two passes, then trims. The first turns each run of other bytes into one
// underscore, so "Café 2" gives "Caf_2", the two UTF-8 bytes of "é" and the space sharing one. The
// second lowers the case and merges underscores that still touch.
std::string normaliser_nom(std::string_view nom) {
  std::string brut = texte::trim(nom);
  std::string s;
  bool dans_autre = false;
  for (unsigned char c : brut) {
    bool garde = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (garde) {
      s.push_back(static_cast<char>(c));
      dans_autre = false;
    } else if (!dans_autre) {
      s.push_back('_');
      dans_autre = true;
    }
  }
  std::string r;
  for (char c : s) {
    // Needed when a kept underscore borders a replaced run: "a_-b" leaves the first pass as "a__b"
    // and ends as "a_b".
    if (c == '_' && !r.empty() && r.back() == '_') continue;
    r.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  std::string n = texte::trim_jeu(r, "_");
  // A name with nothing to keep, such as "---", is reduced to "_", then to nothing by the trim.
  if (n.empty()) return std::string(1, 'x');
  if (n[0] < '0' || n[0] > '9') return n;
  std::string prefixe(1, 'x');
  prefixe.push_back('_');
  prefixe.append(n);
  return prefixe;
}

Valeur _lire_fichier(const fs::path& chemin) { return lire(chemin).objet; }

Serveurs _serveurs_depuis(const Valeur& data) {
  Serveurs r = Valeur::object();
  if (!data.is_object()) return r;
  auto it = data.find(_CLE_SERVEURS);
  if (it == data.end() || !it->is_object()) return r;
  for (auto m = it->begin(); m != it->end(); ++m) {
    std::string nom = texte::trim(m.key());
    if (nom.empty() || !m.value().is_object()) continue;
    // Two keys that differ only by outer blanks, "a" and " a ", fall on the same name, and the
    // later one wins.
    r[nom] = m.value();
  }
  return r;
}

void _ecrire(const fs::path& chemin, const Serveurs& serveurs) {
  Valeur tout = Valeur::object();
  tout[std::string(_CLE_SERVEURS)] = serveurs;
  std::string texte = ::velmora::json::reglages(tout);
  // Le fichier de l'utilisateur est privé ; celui de l'espace non. Un fichier ou un dossier mis en lecture
  // seule reste tel quel ; l'erreur nomme l'étape qui a échoué.
  if (auto echec = fichiers::ecrire_reglages(chemin, texte, est_fichier_utilisateur(chemin)))
    throw fs::filesystem_error(echec->etape, echec->objet, echec->cause);
}

Serveurs serveurs_globaux() { return _serveurs_depuis(_lire_fichier(chemin_global())); }

Serveurs fusionner(Serveurs base, const Serveurs& dessus) {
  // Whole entries are swapped, not their members: a workspace entry without env does not inherit
  // the env of the user's.
  for (auto it = dessus.begin(); it != dessus.end(); ++it) base[it.key()] = it.value();
  return base;
}

Serveurs charger_serveurs(const std::optional<std::string>& workspace) {
  Serveurs r = serveurs_globaux();
  if (auto p = chemin_workspace(workspace)) r = fusionner(std::move(r), _serveurs_depuis(_lire_fichier(*p)));
  return r;
}

bool est_fichier_utilisateur(const fs::path& chemin) {
  try {
    const fs::path global = chemin_global();
    if (fichiers::resoudre(chemin) == fichiers::resoudre(global)) return true;
    std::error_code ec;
    // Compares file identity, which also catches a hard link under another path; on error it
    // returns false and sets ec instead of throwing.
    return fs::equivalent(chemin, global, ec);
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<FichierEspace> lire_fichier_espace(const std::optional<std::string>& workspace) {
  auto p = chemin_workspace(workspace);
  if (!p) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(*p, ec)) return std::nullopt;
  // Dans le dossier personnel, « le fichier de l'espace » est celui de l'utilisateur : rien à accepter.
  if (est_fichier_utilisateur(*p)) return std::nullopt;
  FichierEspace f;
  f.chemin = *p;
  f.workspace = p->parent_path().parent_path();
  f.serveurs = Valeur::object();
  if (!fs::is_regular_file(*p, ec)) return f;
  auto contenu = fichiers::lire(*p);
  if (!contenu) return f;
  // Kept before the checks, so the caller gets the exact bytes even when they do not parse, and
  // the servers below come from these same bytes, not a second read.
  f.contenu = std::move(*contenu);
  if (!texte::utf8_valide(f.contenu) || texte::est_blanc_seul(f.contenu)) return f;
  if (auto v = ::velmora::json::parse(f.contenu)) f.serveurs = _serveurs_depuis(*v);
  return f;
}

bool demarre_quelque_chose(const Serveurs& serveurs) {
  for (auto it = serveurs.begin(); it != serveurs.end(); ++it)
    if (serveur_active(it.value())) return true;
  return false;
}

Entree valider_entree(const Entree& cfg) {
  if (!cfg.is_object()) throw ErreurValidation("config serveur invalide");
  Valeur r = cfg;
  const std::optional<std::string> url = url_http(cfg);
  std::string command = texte_membre(cfg, "command");
  bool http = url.has_value();
  if (http) {
    r["url"] = *url;
    // With both url and command given, the url wins and the stdio members go, leaving one
    // transport in the entry.
    r.erase("command");
    r.erase("args");
  } else if (!command.empty()) {
    r["command"] = command;
    auto it = cfg.find("args");
    if (it == cfg.end() || it->is_null()) {
      r["args"] = Valeur::array();
    } else if (!it->is_array()) {
      throw ErreurValidation("args doit être une liste");
    } else {
      Valeur args = Valeur::array();
      // Arguments end up as text, so a list mixing "--port" and 8080 stores both as strings.
      for (const auto& a : *it) args.push_back(texte::texte_de(a));
      r["args"] = std::move(args);
    }
  } else {
    throw ErreurValidation("serveur MCP : fournir command (stdio) ou url (HTTP)");
  }
  auto env = cfg.find("env");
  if (env == cfg.end() || env->is_null()) {
    r["env"] = Valeur::object();
  } else if (!env->is_object()) {
    throw ErreurValidation("env doit être un objet");
  } else {
    r["env"] = objet_de_textes(*env);
  }
  auto headers = cfg.find("headers");
  if (headers == cfg.end() || headers->is_null()) {
    if (http) r["headers"] = Valeur::object();
  } else if (!headers->is_object()) {
    throw ErreurValidation("headers doit être un objet");
  } else {
    r["headers"] = objet_de_textes(*headers);
  }
  auto enabled = cfg.find("enabled");
  // The stored value is a plain boolean: absent gives true, while null or 0 gives false, as in
  // serveur_active.
  r["enabled"] = enabled == cfg.end() ? true : reglages::vrai(*enabled);
  return r;
}

bool serveur_active(const Entree& cfg) {
  if (!cfg.is_object()) return true;
  auto it = cfg.find("enabled");
  return it == cfg.end() || reglages::vrai(*it);
}

fs::path sauver_serveur(std::string_view nom, const Entree& cfg, const Cible& cible) {
  std::string n = texte::trim(nom);
  if (n.empty()) throw ErreurValidation("nom de serveur vide");
  // Checked before the file is read, so a bad entry leaves it untouched.
  Valeur entree = valider_entree(cfg);
  fs::path chemin = cible_de(cible);
  Serveurs serveurs = serveurs_cible(chemin);
  serveurs[n] = std::move(entree);
  _ecrire(chemin, serveurs);
  return chemin;
}

std::optional<fs::path> retirer_serveur(std::string_view nom, const Cible& cible) {
  std::string n = texte::trim(nom);
  fs::path chemin = cible_de(cible);
  Serveurs serveurs = serveurs_cible(chemin);
  if (!serveurs.contains(n)) return std::nullopt;
  serveurs.erase(n);
  _ecrire(chemin, serveurs);
  return chemin;
}

fs::path definir_enabled(std::string_view nom, bool enabled, const Cible& cible) {
  std::string n = texte::trim(nom);
  fs::path chemin = cible_de(cible);
  Serveurs serveurs = serveurs_cible(chemin);
  if (serveurs.contains(n)) {
    Valeur copie = serveurs[n];
    poser_enabled(copie, enabled);
    // Validation comes before the write, so an entry already invalid in the file raises an error
    // here and the file stays as it was.
    serveurs[n] = valider_entree(copie);
  } else {
    // The target does not list the server, so the merged entry is copied in whole. Turning off a
    // user's server for one workspace thus stores its command or url along with enabled false; an
    // entry holding only enabled would replace the user's one at merge and leave nothing to start.
    Serveurs fusion = charger_serveurs(cible.workspace);
    if (!fusion.contains(n)) throw ServeurIntrouvable(n);
    Valeur copie = fusion[n];
    poser_enabled(copie, enabled);
    serveurs[n] = valider_entree(copie);
  }
  _ecrire(chemin, serveurs);
  return chemin;
}

}  // namespace velmora::mcp
