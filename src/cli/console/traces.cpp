/*
 * Turns tool calls and their results into terminal text: one line when a tool starts, one when it
 * ends, and a longer detail block. A name is first split into a sub-agent prefix and a base name,
 * and the base picks the title, the request summary and the result rule. The end line and the
 * detail block share one failure test, which runs before any success wording. The two show
 * functions drop calls that touch the scratch folder, then hand the rest to the full-screen
 * session if it is active, or print the line built here. The helpers return raw text; control
 * characters are made visible only when a line is assembled for painting.
 */
#include "cli/console/traces.hpp"

#include <array>
#include <cstdio>
#include <cstdint>

#include "agent/sous_agents.hpp"
#include "cli/console/couleurs.hpp"
#include "cli/console/ecran.hpp"
#include "cli/console/flux.hpp"
#include "filesystem/outils/catalogue.hpp"
#include "filesystem/scratch.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora::console {

// Ordered lock of rank LIGNES. `emit_line_verrou_tenu` writes without taking it and leaves the
// locking to its caller.
verrous::VerrouOrdonne PRINT_LOCK(verrous::Rang::LIGNES, "PRINT_LOCK");

namespace {

using json::Valeur;

// Both fields are views, so the tables may only hold text with static lifetime, such as literals
// or the constexpr tool table.
struct Libelle {
  std::string_view cle;
  std::string_view texte;
};

// Titres des traces : ceux des outils de fichiers viennent de leur table, les autres outils suivent.
constexpr std::array<Libelle, 3> TITRES_AUTRES_OUTILS{{
    {"todo_write", "Plan"},
    {"todo_read", "Plan"},
    {"task", "Sous-tâche"},
}};

// Built at compile time, with the array size computed from both sources, so a tool added to either
// table needs no change here. File tools come first, and since `chercher` stops at the first
// match, their title would win over a duplicate key.
constexpr auto _TITRES = [] {
  std::array<Libelle, adaptateurs::OUTILS_FICHIERS.size() + TITRES_AUTRES_OUTILS.size()> t{};
  std::size_t i = 0;
  for (const adaptateurs::OutilFichier& o : adaptateurs::OUTILS_FICHIERS) t[i++] = {o.nom, o.titre};
  for (const Libelle& l : TITRES_AUTRES_OUTILS) t[i++] = l;
  return t;
}();

// Plan status as received, then the mark shown between brackets by `etapes_plan`. A status missing
// from this table is displayed unchanged.
constexpr std::array<Libelle, 4> MARQUES_PLAN{{
    {"pending", "à faire"},
    {"in_progress", "en cours"},
    {"completed", "fait"},
    {"cancelled", "annulé"},
}};

// Outils de fichiers dont le travail dans le dossier scratch n'est pas tracé.
constexpr auto OUTILS_MASQUES = adaptateurs::noms_outils_fichiers<&adaptateurs::OutilFichier::scratch_masque>();

// Returns a pointer into `table`, or null for an unknown key. The table must outlive the pointer,
// which holds for the constexpr tables used here.
template <std::size_t N>
const std::string_view* chercher(const std::array<Libelle, N>& table, std::string_view cle) {
  for (const Libelle& l : table) {
    if (l.cle == cle) return &l.texte;
  }
  return nullptr;
}

// An unknown key is its own label: "completed" gives "fait", while "blocked" stays "blocked".
template <std::size_t N>
std::string libelle_ou(const std::array<Libelle, N>& table, const std::string& cle) {
  const std::string_view* t = chercher(table, cle);
  return t != nullptr ? std::string(*t) : cle;
}

// Le libellé `Champ` de la sorte de sous-agent `nom`, ou `nom` tel quel pour une sorte inconnue.
template <std::string_view SorteSousAgent::*Champ>
std::string libelle_sorte(const std::string& nom) {
  const SorteSousAgent* s = sorte_sous_agent(nom);
  return s != nullptr ? std::string(s->*Champ) : nom;
}

// One shared null, allocated once and deliberately never freed, so that `cle` can return a
// reference even for a missing key and that reference stays valid through program exit. A
// reference to a key that exists points into the caller's value and lives only as long as it does.
const Valeur& nulle() {
  static const Valeur& v = *new Valeur(nullptr);
  return v;
}

// Valeur d'une clé d'un objet ; null quand la clé manque ou que `v` n'est pas un objet.
const Valeur& cle(const Valeur& v, const char* nom) {
  if (!v.is_object()) return nulle();
  auto it = v.find(nom);
  return it != v.end() ? *it : nulle();
}

// « Donnée » au sens large : ni null, ni faux, ni zéro, ni vide.
bool donne(const Valeur& v) { return reglages::vrai(v); }

std::string txt(const Valeur& v) { return texte::texte_de(v); }

// Texte d'une valeur donnée, sinon `defaut`.
std::string txt_ou(const Valeur& v, std::string_view defaut) {
  return donne(v) ? txt(v) : std::string(defaut);
}

// Texte affichable : caractères de contrôle rendus visibles.
std::string sur(std::string_view s) { return texte::assainir(s); }

// `substr` clamps to the length of `s`, so a text shorter than the prefix compares unequal instead
// of throwing.
bool commence_par(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string fleche(bool ouvert) { return ouvert ? "▾" : "▸"; }

// Entier décimal signé écrit seul dans un texte (blancs autour permis) ; absent sinon.
std::optional<std::int64_t> entier(std::string_view s) { return reglages::entier_decimal(s); }

// Les `todos` d'un appel ou d'un résultat : la liste, ou le texte JSON d'une liste.
std::optional<Valeur> liste_todos(const Valeur& v) {
  if (v.is_array()) return v;
  // The list may also arrive as JSON text. Text that does not parse, or that holds something other
  // than an array, gives no list, and callers then choose their own wording.
  if (v.is_string()) {
    auto p = json::parse(v.get_ref<const std::string&>());
    if (p && p->is_array()) return p;
  }
  return std::nullopt;
}

}  // namespace

// --- Noms d'outil ---------------------------------------------------------------------

std::pair<std::string, std::string> _split_nom(std::string_view name) {
  // The prefix is recognised only if the part before the first colon, trimmed and lowercased, is a
  // known sub-agent kind and something follows the colon. With a known kind "explore", "Explore:
  // read" gives ("explore", "read"). Otherwise the whole trimmed name becomes the base, colon
  // included, so "x:read" with an unknown "x" gives ("", "x:read").
  std::string nom = texte::trim(name);
  const std::size_t i = nom.find(':');
  if (i != std::string::npos) {
    std::string tete = texte::minuscules(texte::trim(std::string_view(nom).substr(0, i)));
    std::string reste = texte::trim(std::string_view(nom).substr(i + 1));
    if (sorte_sous_agent(tete) != nullptr && !reste.empty()) return {tete, reste};
  }
  return {std::string(), nom};
}

std::string _outil_base(std::string_view name) { return _split_nom(name).second; }

std::string _titre_outil(std::string_view name) {
  auto [prefixe, base] = _split_nom(name);
  std::string titre;
  // The table title comes first, then the base name itself, and "Action" only when the name is
  // empty.
  if (const std::string_view* t = chercher(_TITRES, base)) {
    titre = *t;
  } else if (!base.empty()) {
    titre = base;
  } else {
    titre = "Action";
  }
  // The lookup cannot return null here: `_split_nom` gives a non-empty prefix only after the same
  // lookup has succeeded.
  if (!prefixe.empty()) return std::string(sorte_sous_agent(prefixe)->prefixe) + " · " + titre;
  return titre;
}

// --- Résumé de la demande ------------------------------------------------------------------

std::string _tronquer(std::string_view texte, std::size_t max_n) {
  // Runs of blanks and line breaks collapse to one space before measuring, so the result fits on
  // one row. The ellipsis counts within `max_n`: with 40, a text of 41 characters keeps at most 39
  // and then "…". The test on zero keeps `max_n - 1` from wrapping around to a huge length.
  std::string t = texte::joindre(texte::mots(texte), " ");
  if (texte::longueur(t) <= max_n) return t;
  return texte::trim_droite(texte::debut(t, max_n > 0 ? max_n - 1 : 0)) + "…";
}

// The first usable key wins, in the order written. Only null and the empty string are skipped, so
// a value such as 0 is still turned into text, unlike with `donne`.
std::string _chemin(const Valeur& args) {
  if (!args.is_object()) return {};
  for (const char* k : {"path", "where", "written", "edited"}) {
    const Valeur& v = cle(args, k);
    if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) continue;
    return txt(v);
  }
  return {};
}

std::string _resume_demande(std::string_view name, const Valeur& args) {
  const std::string base = _outil_base(name);
  // Arguments that are not an object have no keys to read, so their whole text is the summary, or
  // nothing if they are empty.
  if (!args.is_object()) return donne(args) ? _tronquer(txt(args)) : std::string();
  auto fichier = [&]() {
    const std::string p = _chemin(args);
    return p.empty() ? std::string() : "fichier " + p;
  };
  if (base == "run") {
    if (donne(cle(args, "command"))) return _tronquer(txt(cle(args, "command")));
    if (donne(cle(args, "cmd"))) return _tronquer(txt(cle(args, "cmd")));
    return {};
  }
  if (base == "edit" || base == "read" || base == "write" || base == "mkdir") return fichier();
  if (base == "ls" || base == "tree") return "dossier " + txt_ou(cle(args, "where"), ".");
  if (base == "find") {
    // `name_pattern` has priority over `pattern`, and "*" stands in when neither has a value.
    std::string motif = donne(cle(args, "name_pattern")) ? txt(cle(args, "name_pattern"))
                                                         : txt_ou(cle(args, "pattern"), "*");
    return _tronquer("«" + motif + "» dans " + txt_ou(cle(args, "where"), "."));
  }
  if (base == "search" || base == "grep") {
    const Valeur* m = nullptr;
    if (donne(cle(args, "pattern"))) {
      m = &cle(args, "pattern");
    } else if (donne(cle(args, "query"))) {
      m = &cle(args, "query");
    }
    if (m == nullptr) return {};
    // The cut is made before the quotes are added, so the closing quote survives a long pattern.
    // The result is at most 42 characters.
    return "«" + _tronquer(txt(*m), 40) + "»";
  }
  if (base == "task") {
    // A missing type is shown as "explore". An unknown one is shown by its own name through
    // `libelle_sorte`.
    std::string resume = libelle_sorte<&SorteSousAgent::verbe>(txt_ou(cle(args, "type"), "explore"));
    if (donne(cle(args, "description"))) resume += " — " + txt(cle(args, "description"));
    return _tronquer(resume);
  }
  if (base == "todo_write") {
    if (auto l = liste_todos(cle(args, "todos"))) return std::to_string(l->size()) + " étape(s)";
    return "mise à jour";
  }
  if (base == "todo_read") return "consultation";
  return fichier();
}

// --- Lignes de trace ----------------------------------------------------------------------

std::string ligne_outil_debut(std::string_view name, const Valeur& args, bool ouvert) {
  const std::string titre = _titre_outil(name);
  const std::string resume = _resume_demande(name, args);
  const std::string base = _outil_base(name);
  // Colour support is read once so that the pieces of one line agree with each other.
  const bool coul = colors_enabled();
  std::string l = "  ";
  peindre_dans(l, coul, fleche(ouvert), {Colors::ACCENT, Colors::BOLD});
  l += ' ';
  peindre_dans(l, coul, sur(titre), {Colors::ACCENT, Colors::BOLD});
  if (!resume.empty()) peindre_dans(l, coul, "  · " + sur(resume), {Colors::MUTE});
  // The technical name appears only when it differs from the title. An unknown tool "foo" is
  // already titled "foo", so it is not repeated, but with a sub-agent prefix the title differs and
  // the base is shown.
  if (!base.empty() && base != titre) peindre_dans(l, coul, "  (" + sur(base) + ")", {Colors::DIM});
  return l;
}

std::string ligne_outil_fin(std::string_view name, const Valeur& resultat, bool ouvert) {
  const std::string debut = "  " + fleche(ouvert) + " " + sur(_titre_outil(name));
  auto [echec, raison] = _erreur_outil(resultat);
  if (echec) {
    std::string l = debut + " · échec";
    if (!raison.empty()) l += " — " + sur(raison);
    return paint(l, Colors::RED);
  }
  // A command result carries its status in a first line such as "exit_code: 2", from which the
  // text after the colon is read as 2 and reported as a failure. With no line break, `find`
  // returns npos and the whole text is taken as the first line. A code that cannot be read counts
  // as 0 here, so the line ends with the ordinary completion message.
  if (_outil_base(name) == "run" && resultat.is_string()) {
    const std::string& t = resultat.get_ref<const std::string&>();
    if (commence_par(t, "exit_code:")) {
      const std::string_view premiere = std::string_view(t).substr(0, t.find('\n'));
      const std::int64_t code = entier(premiere.substr(premiere.find(':') + 1)).value_or(0);
      if (code != 0) return paint(debut + " · échec — code " + std::to_string(code), Colors::RED);
    }
  }
  return paint(debut + " · " + std::string(TOOL_DONE_MSG), Colors::DIM);
}

// --- Détection d'échec -----------------------------------------------------------------------

std::optional<Valeur> _json_dict(const Valeur& resultat) {
  // Gives a copy of the object, either direct or parsed from text. Arrays, scalars and unparsable
  // text give nothing.
  if (resultat.is_object()) return resultat;
  if (resultat.is_string()) {
    auto p = json::parse(resultat.get_ref<const std::string&>());
    if (p && p->is_object()) return p;
  }
  return std::nullopt;
}

namespace {

// Aplatit un objet d'erreur : « code: message », ou celui des deux qui est là.
std::string aplatir_objet(const Valeur& o) {
  // Presence is judged with `donne`, so a code of 0 is left out: {"code": 0, "message": "refus"}
  // gives "refus", while "E1" as code gives "E1: refus". `msg` is read only when `message` has no
  // value.
  const std::string code = donne(cle(o, "code")) ? texte::trim(txt(cle(o, "code"))) : std::string();
  std::string message;
  if (donne(cle(o, "message"))) {
    message = texte::trim(txt(cle(o, "message")));
  } else if (donne(cle(o, "msg"))) {
    message = texte::trim(txt(cle(o, "msg")));
  }
  if (!code.empty() && !message.empty()) return code + ": " + message;
  return !message.empty() ? message : code;
}

}  // namespace

// Extracts a readable message from an error of any shape, calling itself on a nested "error" key.
// The text {"error": {"code": "E2", "message": "absent"}} is parsed, its "error" object is
// flattened, and the result is "E2: absent". Null and booleans give an empty text, which lets the
// caller supply a default. If parsing yields no message, the original text is returned rather than
// lost.
std::string _message_erreur(const Valeur& brut) {
  if (brut.is_null() || brut.is_boolean()) return {};
  if (brut.is_object()) return aplatir_objet(brut);
  if (brut.is_string()) {
    const std::string t = texte::trim(brut.get_ref<const std::string&>());
    if (t.empty()) return {};
    // Only text that looks like JSON is parsed; an ordinary sentence is returned directly.
    if (t[0] != '{' && t[0] != '[') return t;
    auto p = json::parse(t);
    if (!p || !p->is_object()) return t;
    const std::string r = p->contains("error") ? _message_erreur((*p)["error"]) : aplatir_objet(*p);
    return !r.empty() ? r : t;
  }
  return txt(brut);
}

// Returns whether the tool failed, and why. Only text holding a JSON object is examined, and there
// the presence of the "error" key decides, whatever its value. A result passed directly as an
// object is therefore never reported as failed here, which is why `regle_listage` tests "error"
// again.
std::pair<bool, std::string> _erreur_outil(const Valeur& resultat) {
  if (!resultat.is_string()) return {false, {}};
  auto p = json::parse(resultat.get_ref<const std::string&>());
  if (!p || !p->is_object() || !p->contains("error")) return {false, {}};
  const Valeur& brut = (*p)["error"];
  std::string raison;
  // A null, boolean or empty "error" says nothing about the cause, so the reason is looked for in
  // "content", with "erreur" as the last resort.
  if (brut.is_null() || brut.is_boolean() || (brut.is_string() && brut.get_ref<const std::string&>().empty())) {
    // Taken as a copy because an array is replaced below by its elements joined with spaces: ["a",
    // 3] becomes "a 3".
    Valeur contenu = cle(*p, "content");
    if (contenu.is_array()) {
      std::string joint;
      for (std::size_t i = 0; i < contenu.size(); ++i) {
        if (i > 0) joint += ' ';
        joint += txt(contenu[i]);
      }
      contenu = joint;
    }
    if (contenu.is_null() || (contenu.is_string() && contenu.get_ref<const std::string&>().empty())) {
      raison = "erreur";
    } else {
      raison = _message_erreur(contenu);
    }
  } else {
    raison = _message_erreur(brut);
    if (raison.empty()) raison = "erreur";
  }
  raison = texte::joindre(texte::mots(raison), " ");
  // Same cut as in `_tronquer`, with the ellipsis inside the limit. There is no test for zero
  // here, so `_RAISON_MAX` must stay at least 1.
  if (texte::longueur(raison) > _RAISON_MAX) {
    raison = texte::trim_droite(texte::debut(raison, _RAISON_MAX - 1)) + "…";
  }
  return {true, raison};
}

// --- Bloc de détail : résultat ------------------------------------------------------------------

std::vector<std::string> _lignes_apercu(std::string_view texte, std::size_t max_lignes) {
  // Never returns an empty list: an empty text gives one empty line. The count line comes on top
  // of the limit, so 30 lines with a limit of 12 give 13 entries, the last being "… (18 ligne(s)
  // de plus)".
  std::vector<std::string> l = texte::lignes(texte);
  if (l.empty()) return {std::string()};
  if (l.size() <= max_lignes) return l;
  const std::size_t reste = l.size() - max_lignes;
  l.resize(max_lignes);
  l.push_back("… (" + std::to_string(reste) + " ligne(s) de plus)");
  return l;
}

namespace {

// `autres` is taken by value so that its strings can be moved into `v` instead of copied.
void ajouter(std::vector<std::string>& v, std::vector<std::string> autres) {
  for (std::string& s : autres) v.push_back(std::move(s));
}

// Code de sortie lu dans un objet de résultat de commande : nombre tronqué vers zéro ou texte entier.
std::optional<std::int64_t> code_json(const Valeur& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number()) return reglages::entier_souple(v);
  if (v.is_string()) return entier(v.get_ref<const std::string&>());
  return std::nullopt;
}

std::vector<std::string> regle_commande(const std::string& texte) {
  std::vector<std::string> lignes = texte::lignes(texte);
  // Guarantees that `lignes[0]` exists for the header read just below.
  if (lignes.empty()) lignes.emplace_back();
  const std::string& entete = lignes[0];
  std::optional<std::int64_t> code;
  if (commence_par(entete, "exit_code:")) code = entier(std::string_view(entete).substr(entete.find(':') + 1));
  std::string corps;
  for (std::size_t i = 1; i < lignes.size(); ++i) {
    if (i > 1) corps += '\n';
    corps += lignes[i];
  }
  corps = texte::trim(corps);
  if (commence_par(corps, "{")) {
    auto p = json::parse(corps);
    if (p && p->is_object() && p->contains("output")) {
      const Valeur& sortie = (*p)["output"];
      corps = donne(sortie) ? txt(sortie) : std::string();
      // The header has priority; the code inside the JSON is used only when the header gave none.
      // For "exit_code: 0" followed by {"output": "ok"}, the code is 0 and the body becomes "ok",
      // which displays "Réussi", "Sortie :" and "ok".
      if (!code && p->contains("exit_code") && !(*p)["exit_code"].is_null()) code = code_json((*p)["exit_code"]);
    }
  }
  std::vector<std::string> r;
  // An absent code is kept distinct from 0: without a readable code the text claims neither
  // success nor failure.
  if (!code) {
    r.push_back("Terminé");
  } else if (*code == 0) {
    r.push_back("Réussi");
  } else {
    r.push_back("Échec (code " + std::to_string(*code) + ")");
  }
  if (!corps.empty()) {
    r.push_back("Sortie :");
    ajouter(r, _lignes_apercu(corps, 12));
  }
  return r;
}

// Retire le préfixe « numéro| » d'une ligne lue (chiffres seuls avant un « | » placé dans les
// six premiers caractères).
std::string sans_numero(const std::string& ligne) {
  // Positions found in `tete` are valid in `ligne` because one is a prefix of the other. The bar
  // must be among the first six characters, so at most five digits are removed: "12|abc" gives
  // "abc", but "123456|abc" stays whole. A number padded with spaces is also left alone.
  const std::string tete = texte::debut(ligne, 6);
  const std::size_t barre = tete.find('|');
  if (barre == std::string::npos || barre == 0) return ligne;
  for (std::size_t i = 0; i < barre; ++i) {
    if (tete[i] < '0' || tete[i] > '9') return ligne;
  }
  return ligne.substr(barre + 1);
}

std::vector<std::string> regle_lecture(const Valeur& o) {
  std::vector<std::string> r{"Fichier lu : " + txt_ou(cle(o, "path"), "?")};
  const Valeur& debut = cle(o, "start_line");
  const Valeur& fin = cle(o, "end_line");
  // Tested against null rather than with `donne`, so a bound of 0 is still shown. Both bounds are
  // needed; the total is added only when present, as in "lignes 1–40 sur 200".
  if (!debut.is_null() && !fin.is_null()) {
    std::string l = "lignes " + txt(debut) + "–" + txt(fin);
    if (!cle(o, "total_lines").is_null()) l += " sur " + txt(cle(o, "total_lines"));
    r.push_back(l);
  }
  const std::string contenu = txt_ou(cle(o, "content"), "");
  if (!contenu.empty()) {
    std::string propre;
    bool premier = true;
    for (const std::string& l : texte::lignes(contenu)) {
      if (!premier) propre += '\n';
      premier = false;
      // Numbers are removed line by line before the preview is cut, and the line breaks are put
      // back so that `_lignes_apercu` counts the same lines.
      propre += sans_numero(l);
    }
    r.push_back("Aperçu :");
    ajouter(r, _lignes_apercu(propre));
  }
  if (donne(cle(o, "has_more"))) r.push_back("Il reste du contenu plus bas dans le fichier.");
  return r;
}

std::vector<std::string> regle_fichier(const std::string& base, const Valeur& o) {
  std::string chemin = "?";
  for (const char* k : {"path", "written", "edited"}) {
    if (donne(cle(o, k))) {
      chemin = txt(cle(o, k));
      break;
    }
  }
  if (base == "write") {
    // "created" is tested before "replaced", so it wins when both are set.
    if (donne(cle(o, "created"))) return {"Fichier créé : " + chemin};
    if (donne(cle(o, "replaced"))) return {"Fichier remplacé : " + chemin};
    return {"Fichier écrit : " + chemin};
  }
  if (base == "edit") return {"Fichier modifié : " + chemin};
  // Reached for "mkdir", the remaining base name that `_lignes_resultat` sends here.
  return {"Dossier prêt : " + chemin};
}

// Accepts a JSON integer or a text made of digits only; "-3", " 3" and the empty text are refused.
// `regle_occurrences` uses it to tell a line number from the text of a line.
bool est_entier_texte(const Valeur& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return true;
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string> regle_occurrences(const Valeur& o) {
  const Valeur& m = cle(o, "matches");
  const std::size_t n = m.is_array() ? m.size() : 0;
  std::vector<std::string> r{n == 1 ? std::string("1 occurrence") : std::to_string(n) + " occurrence(s)"};
  if (!m.is_array()) return r;
  // The heading counts every match, but only the first eight are listed.
  for (std::size_t i = 0; i < m.size() && i < 8; ++i) {
    const Valeur& h = m[i];
    if (!h.is_object()) {
      r.push_back("· " + txt(h));
      continue;
    }
    const std::string chemin = txt_ou(cle(h, "path"), "?");
    // The "line" key may hold a number or the line's text. With "line": 12 the entry is "·
    // a.cpp:12". With "line": "int x;" the integer test fails, and the loop below picks that text
    // up as an extract, giving "· a.cpp — int x;".
    const Valeur& num = donne(cle(h, "line")) ? cle(h, "line") : cle(h, "line_number");
    if (est_entier_texte(num)) {
      r.push_back("· " + chemin + ":" + txt(num));
      continue;
    }
    std::string extrait;
    for (const char* k : {"snippet", "line", "text"}) {
      if (donne(cle(h, k))) {
        extrait = txt(cle(h, k));
        break;
      }
    }
    std::string l = "· " + chemin;
    if (!extrait.empty()) l += " — " + _tronquer(extrait, 50);
    r.push_back(l);
  }
  return r;
}

std::vector<std::string> regle_listage(const std::string& base, const Valeur& o) {
  if (donne(cle(o, "error"))) return {"Échec : " + txt(cle(o, "error"))};
  if (base == "find") {
    // Starting from the shared null keeps `f` dereferenceable when none of the keys has a value;
    // the count is then 0. An empty array also counts as no value, so the search moves on to the
    // next key.
    const Valeur* f = &nulle();
    for (const char* k : {"paths", "files", "matches"}) {
      if (donne(cle(o, k))) {
        f = &cle(o, k);
        break;
      }
    }
    const std::size_t n = f->is_array() ? f->size() : 0;
    std::vector<std::string> r{std::to_string(n) + " fichier(s) trouvé(s)"};
    if (f->is_array()) {
      for (std::size_t i = 0; i < f->size() && i < 10; ++i) {
        const Valeur& e = (*f)[i];
        // An entry may be an object with a "path" or a plain value, which is shown as text.
        r.push_back("· " + (e.is_object() ? txt_ou(cle(e, "path"), "?") : txt(e)));
      }
    }
    return r;
  }
  if (base == "ls") {
    const Valeur& e = cle(o, "entries");
    return {std::to_string(e.is_array() ? e.size() : 0) + " élément(s) listé(s)"};
  }
  return {"Carte du dossier obtenue"};
}

std::vector<std::string> regle_tache(const Valeur& o) {
  std::vector<std::string> r{"Sous-tâche «" + txt_ou(cle(o, "type"), "?") + "» terminée"};
  if (donne(cle(o, "description"))) r.push_back(txt(cle(o, "description")));
  const std::string resume = donne(cle(o, "summary")) ? texte::trim(txt(cle(o, "summary"))) : std::string();
  if (!resume.empty()) {
    r.push_back("Résumé :");
    ajouter(r, _lignes_apercu(resume, 10));
  }
  const Valeur& mod = cle(o, "modified");
  if (mod.is_array() && !mod.empty()) {
    std::string l = "Fichiers touchés : ";
    // Beyond twelve names the rest are left out without any mark.
    for (std::size_t i = 0; i < mod.size() && i < 12; ++i) {
      if (i > 0) l += ", ";
      l += txt(mod[i]);
    }
    r.push_back(l);
  }
  return r;
}

// Lignes « [marque] id: contenu » des douze premières étapes (les éléments qui ne sont pas des
// objets sont sautés mais comptent parmi les douze).
void etapes_plan(const Valeur& todos, std::vector<std::string>& r) {
  for (std::size_t i = 0; i < todos.size() && i < 12; ++i) {
    const Valeur& e = todos[i];
    if (!e.is_object()) continue;
    const std::string statut = txt_ou(cle(e, "status"), "pending");
    r.push_back("[" + libelle_ou(MARQUES_PLAN, statut) + "] " + txt(cle(e, "id")) + ": " + txt(cle(e, "content")));
  }
}

std::vector<std::string> regle_plan(const Valeur& o) {
  const Valeur& brut = cle(o, "todos");
  const Valeur todos = donne(brut) ? brut : Valeur::array();
  if (!todos.is_array()) return {"Plan mis à jour"};
  std::vector<std::string> r{"Plan : " + std::to_string(todos.size()) + " étape(s)"};
  etapes_plan(todos, r);
  return r;
}

std::vector<std::string> regle_defaut(const Valeur& resultat) {
  if (!resultat.is_string()) return {"Terminé"};
  const std::string t = texte::trim(resultat.get_ref<const std::string&>());
  // A non-empty JSON object is replaced by a short sentence so that raw JSON is not shown. Text
  // that fails to parse, or "{}", goes on to the preview below.
  if (commence_par(t, "{")) {
    auto p = json::parse(resultat.get_ref<const std::string&>());
    if (p && p->is_object() && !p->empty()) return {"Action terminée"};
  }
  std::vector<std::string> r{"Terminé"};
  ajouter(r, _lignes_apercu(t, 8));
  return r;
}

}  // namespace

// Picks the result wording, and the order of the tests matters. Null means the tool is still
// running, and a failure is reported before any rule for success. Command text is handled before
// the JSON attempt because its header line would make parsing fail.
std::vector<std::string> _lignes_resultat(std::string_view name, const Valeur& resultat) {
  if (resultat.is_null()) return {"En cours…"};
  if (auto [echec, raison] = _erreur_outil(resultat); echec) {
    return {raison.empty() ? std::string("Échec") : "Échec : " + raison};
  }
  const std::string base = _outil_base(name);
  if (base == "run" && resultat.is_string()) return regle_commande(resultat.get_ref<const std::string&>());
  std::optional<Valeur> o = _json_dict(resultat);
  // An empty object carries no details, so it goes to the default rule instead of being read as,
  // for example, zero matches.
  if (o && o->empty()) o.reset();
  if (o) {
    if (base == "read") return regle_lecture(*o);
    if (base == "edit" || base == "write" || base == "mkdir") return regle_fichier(base, *o);
    if (base == "search" || base == "grep") return regle_occurrences(*o);
    if (base == "tree" || base == "ls" || base == "find") return regle_listage(base, *o);
    if (base == "task") return regle_tache(*o);
    if (base == "todo_read" || base == "todo_write") return regle_plan(*o);
  }
  return regle_defaut(resultat);
}

// --- Bloc de détail : demande et cadre -----------------------------------------------------------

std::vector<std::string> _lignes_demande(std::string_view name, const Valeur& args) {
  const std::string base = _outil_base(name);
  if (!args.is_object() || args.empty()) {
    std::string r = _resume_demande(name, args);
    return {r.empty() ? std::string("(aucune précision)") : r};
  }
  const std::string chemin = _chemin(args);
  auto chemin_ou = [&](std::string_view d) { return chemin.empty() ? std::string(d) : chemin; };
  std::vector<std::string> r;
  if (base == "run") {
    if (donne(cle(args, "command"))) {
      r.push_back("Lancer : " + txt(cle(args, "command")));
    } else if (donne(cle(args, "cmd"))) {
      r.push_back("Lancer : " + txt(cle(args, "cmd")));
    } else {
      r.push_back("Lancer une commande");
    }
  } else if (base == "read") {
    r.push_back("Lire le fichier " + chemin_ou("?"));
    // The values 1 and 100 are shown when the arguments are missing or zero.
    r.push_back("À partir de la ligne " + txt_ou(cle(args, "start_line"), "1") + ", jusqu’à " +
                txt_ou(cle(args, "max_lines"), "100") + " lignes");
  } else if (base == "write") {
    r.push_back("Écrire le fichier " + chemin_ou("?"));
    if (donne(cle(args, "content"))) {
      const std::string contenu = txt(cle(args, "content"));
      // The length covers the whole content, even though the preview after it may be cut.
      r.push_back("Contenu (" + std::to_string(texte::longueur(contenu)) + " caractères) :");
      ajouter(r, _lignes_apercu(contenu));
    }
  } else if (base == "edit") {
    r.push_back("Modifier le fichier " + chemin_ou("?"));
    if (donne(cle(args, "old"))) {
      r.push_back("Remplacer :");
      ajouter(r, _lignes_apercu(txt(cle(args, "old"))));
    }
    // Tested against null, not with `donne`: an empty "new" is a deletion, and it must still show
    // "Par :" followed by a blank line.
    if (!cle(args, "new").is_null()) {
      r.push_back("Par :");
      ajouter(r, _lignes_apercu(txt(cle(args, "new"))));
    }
    if (donne(cle(args, "start_line")) && donne(cle(args, "end_line"))) {
      r.push_back("Lignes " + txt(cle(args, "start_line")) + "–" + txt(cle(args, "end_line")));
    }
  } else if (base == "mkdir") {
    r.push_back("Créer le dossier " + chemin_ou("?"));
  } else if (base == "ls" || base == "tree") {
    r.push_back("Parcourir " + chemin_ou("."));
  } else if (base == "find") {
    r.push_back("Chercher des fichiers «" + txt_ou(cle(args, "name_pattern"), "*") + "» dans " +
                txt_ou(cle(args, "where"), "."));
  } else if (base == "grep") {
    r.push_back("Chercher le texte «" + txt_ou(cle(args, "pattern"), "") + "»");
    if (donne(cle(args, "where"))) r.push_back("Dans " + txt(cle(args, "where")));
  } else if (base == "search") {
    r.push_back("Rechercher «" + txt_ou(cle(args, "query"), "") + "» dans le projet");
  } else if (base == "task") {
    r.push_back(libelle_sorte<&SorteSousAgent::detail>(txt_ou(cle(args, "type"), "explore")));
    if (donne(cle(args, "description"))) r.push_back("Titre : " + txt(cle(args, "description")));
    if (donne(cle(args, "prompt"))) {
      r.push_back("Consigne :");
      ajouter(r, _lignes_apercu(txt(cle(args, "prompt")), 8));
    }
  } else if (base == "todo_write") {
    r.push_back("Mettre à jour le plan de tâches");
    // If the list cannot be read, the heading stands alone.
    if (auto l = liste_todos(cle(args, "todos"))) etapes_plan(*l, r);
  } else if (base == "todo_read") {
    r.push_back("Consulter le plan de tâches");
  } else {
    std::string s = _resume_demande(name, args);
    r.push_back(s.empty() ? std::string("Action") : s);
  }
  return r;
}

// Builds the detail block: request, result, then the technical name, with one entry per terminal
// row. The total never exceeds `_DETAIL_LIGNES_MAX`.
std::vector<std::string> lignes_detail_outil(std::string_view name, const Valeur& args,
                                             const Valeur& resultat) {
  const bool coul = colors_enabled();
  auto peint = [coul](std::string_view t, const char* style) {
    std::string r;
    peindre_dans(r, coul, t, {style});
    return r;
  };
  std::vector<std::string> bloc;
  auto section = [&](const std::vector<std::string>& textes) {
    for (const std::string& t : textes) {
      // A text may contain line breaks, for instance a multi-line command. Splitting it here gives
      // each row its own indent and colour and keeps the row count used for the limit exact. An
      // empty text still takes one row.
      std::vector<std::string> lignes = texte::lignes(t);
      if (lignes.empty()) lignes.emplace_back();
      for (const std::string& l : lignes) bloc.push_back(peint("      " + sur(l), Colors::MUTE));
    }
  };
  bloc.push_back(peint("    Demande", Colors::DIM));
  section(_lignes_demande(name, args));
  bloc.push_back(peint("    Résultat", Colors::DIM));
  section(_lignes_resultat(name, resultat));
  bloc.push_back(peint("    détail technique : " + sur(_outil_base(name)), Colors::DIM));
  if (bloc.size() > _DETAIL_LIGNES_MAX) {
    // One place is kept for the "…" row, so the block ends at exactly the limit. The technical
    // name is the last row, so it is lost whenever the cut applies.
    bloc.resize(_DETAIL_LIGNES_MAX - 1);
    bloc.push_back(peint("      …", Colors::MUTE));
  }
  return bloc;
}

// --- Écriture ----------------------------------------------------------------------------------

void emit_line(std::string_view line) { afficher_trace(line); }

// Writes straight to stdout and takes no lock itself. The carriage return and the erase sequence
// clear whatever is on the current terminal row before the line replaces it, and the flush makes
// it appear at once.
void emit_line_verrou_tenu(std::string_view line) {
  ecrire_flux(stdout, "\r\x1b[K");
  ecrire_flux(stdout, line);
  ecrire_flux(stdout, "\n");
  vider_flux(stdout);
}

namespace {

// Le texte d'une valeur (un texte tel quel, sinon sa forme d'affichage), barres obliques inverses lues
// comme « / », nomme-t-il le dossier scratch ?
bool texte_scratch(const Valeur& v) {
  const std::string t = v.is_string() ? v.get<std::string>() : txt(v);
  return texte::remplacer_tout(t, "\\", "/").find(scratch::SCRATCH_RELATIF) != std::string::npos;
}

}  // namespace

bool _outil_scratch(std::string_view name, const Valeur& args, const Valeur& resultat) {
  const std::string base = _outil_base(name);
  bool masque = false;
  // Only the tools marked in the catalogue can be hidden; for the others the scratch folder is not
  // even looked for.
  for (std::string_view m : OUTILS_MASQUES) masque = masque || m == base;
  if (!masque) return false;
  if (args.is_object()) {
    for (const char* k : {"path", "where", "command", "cmd"}) {
      // `args` is const, so `[]` cannot create a missing key; presence has to be checked first.
      if (!args.contains(k)) continue;
      const Valeur& v = args[k];
      if (scratch::est_chemin_scratch(donne(v) ? txt(v) : std::string())) return true;
    }
  }
  // Wider than the loop above: a mention of the folder in any argument is enough, including inside
  // the content of a file being written.
  if (!args.is_null() && texte_scratch(args)) return true;
  if (!resultat.is_null() && texte_scratch(resultat)) return true;
  return false;
}

void show_tool_start(std::string_view name, const Valeur& args) {
  // No result exists yet, so the decision rests on the arguments alone.
  if (_outil_scratch(name, args)) return;
  Ecran& e = ecran();
  if (e.actif()) {
    e.outil_debut(std::string(name), args);
    return;
  }
  emit_line(ligne_outil_debut(name, args));
}

void show_tool_done(std::string_view name, const Valeur& resultat) {
  // The arguments are not available at this point, so null is passed and only the result text can
  // reveal the scratch folder.
  if (_outil_scratch(name, nullptr, resultat)) return;
  Ecran& e = ecran();
  if (e.actif()) {
    e.outil_fin(std::string(name), resultat);
    return;
  }
  emit_line(ligne_outil_fin(name, resultat));
}

std::string ligne_statut(std::string_view message) { return paint("  · " + sur(message), Colors::DIM); }

void show_status(std::string_view message) { emit_line(ligne_statut(message)); }

}  // namespace velmora::console
