/*
 * Turns the workspace file operations into tools that take JSON arguments and answer with text.
 * Each tool function reads its arguments, has the shared anchor check any path it was given, runs
 * the operation confined to the workspace, and usually shortens the paths in the result before
 * serialising it. A common builder adds the documentation and wraps the function so that
 * confinement refusals become JSON answers and system errors become readable exceptions. The final
 * factory detects the workspace once, then creates the tools from the catalogue, leaving out the
 * mutating ones in read-only mode.
 */
#include "filesystem/outils/adaptateurs.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "filesystem/espace.hpp"
#include "filesystem/index/index.hpp"
#include "filesystem/outils/catalogue.hpp"
#include "filesystem/operations/confinement.hpp"
#include "filesystem/operations/operations.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/fichiers.hpp"
#include "socle/json.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora::adaptateurs {

namespace {

// Takes a plain function pointer, which the lambdas below can convert to because they capture
// nothing. Names keep the catalogue's order.
std::vector<std::string> noms_si(bool (*garder)(const OutilFichier&)) {
  std::vector<std::string> r;
  for (const OutilFichier& o : OUTILS_FICHIERS)
    if (garder(o)) r.emplace_back(o.nom);
  return r;
}

}  // namespace

// Both lists are filled during static initialisation, so the initialisers of other source files
// must not count on them being ready.
const std::vector<std::string> NOMS_OUTILS = noms_si([](const OutilFichier&) { return true; });
const std::vector<std::string> NOMS_LECTURE = noms_si([](const OutilFichier& o) { return !o.mutation; });

const char* const INDICE_ARBRE =
    "Arbre tronqué. Vise un sous-dossier plutôt que d'augmenter la profondeur à la racine.";

namespace {

// Fallback for a missing max_depth. It must agree with the default of 2 declared in the tool's
// parameters, as FENETRE_LECTURE must with 100 and LIMITE_SEARCH with 20, or the documentation
// would announce another value than the one used.
constexpr std::int64_t PROFONDEUR_ARBRE = 2;
constexpr std::int64_t CONTEXTE_GREP = 0;
// Fixed for the grep tool: neither this limit nor the number of context lines is offered as a
// parameter.
constexpr std::int64_t HITS_GREP = 40;
constexpr std::int64_t FENETRE_LECTURE = 100;
constexpr std::int64_t FENETRE_MAX = 400;
constexpr std::int64_t FENETRE_MIN = 1;
constexpr std::int64_t LIMITE_SEARCH = 20;

// Shared by the check made before an operation and by the handler in fabriquer, so that both
// refusals read alike.
const char* const REFUS_RESERVE = "chemin réservé : sous .velmora/, seul .velmora/scratch/ est modifiable";

std::string texte_json(const Valeur& v) { return json::dumps(v); }

// Builds the complete answer of a refused call. Callers return it as it is, so a refusal looks
// like any other JSON result and raises no exception.
std::string refus(const char* message, const std::string& chemin) {
  Valeur r = Valeur::object();
  r["error"] = message;
  r["path"] = chemin;
  return texte_json(r);
}

// Valeur d'un argument nommé, ou `defaut` quand il manque (appel direct sans le registre).
Valeur arg(const Valeur& args, const char* nom, Valeur defaut) {
  if (args.is_object()) {
    auto it = args.find(nom);
    // A key that is present with null yields null and not the default; the default covers absence
    // alone. Callers therefore still have to deal with null.
    if (it != args.end()) return *it;
  }
  return defaut;
}

// Un chemin doit être un texte : toute autre valeur fait échouer la résolution.
std::string chemin_arg(const Valeur& args, const char* nom) {
  // Null as the default makes a missing path fail the same text test as a path of the wrong type.
  const Valeur v = arg(args, nom, nullptr);
  if (!v.is_string()) throw std::invalid_argument(std::string(nom) + " doit être un texte, pas " + texte::texte_de(v));
  return v.get<std::string>();
}

// Texte d'un argument texte (null → texte vide ; autre valeur → sa forme texte).
std::string texte_arg(const Valeur& args, const char* nom, const char* defaut = "") {
  const Valeur v = arg(args, nom, defaut);
  return v.is_string() ? v.get<std::string>() : texte::comme_texte(v);
}

// Entier passé tel quel à une opération qui ne convertit pas : un booléen compte pour 0 ou 1.
std::int64_t entier_strict(const Valeur& v, const char* nom) {
  // Comes first because JSON keeps booleans apart from integers: true would otherwise end in the
  // exception below.
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  // Decimals, texts and null end here. They are refused and not rounded or parsed.
  throw std::invalid_argument(std::string(nom) + " doit être un entier, pas " + texte::texte_de(v));
}

// Un paramètre déclaré et les lignes de sa description (la première, puis ses suites).
struct Param {
  const char* nom;
  const char* type;
  // Left empty for a required parameter. This differs from a default of empty text, which makes
  // the parameter optional.
  std::optional<Valeur> defaut;
  // Must hold at least one line, since fabriquer reads the first without testing.
  std::vector<const char*> lignes;
};

// Construit le descripteur : documentation au format « résumé / Args: / Sortie: ».
OutilPtr fabriquer(const char* nom, const std::string& resume, const std::vector<Param>& params, const char* sortie,
                   std::function<std::string(const Valeur&)> fn) {
  // Each parameter is written twice from the same lines: indented one below the other in the
  // documentation, and joined by spaces in its own description. The four lines of timeout thus
  // become one sentence flow for the parameter and four lines in the text.
  auto o = std::make_shared<Outil>();
  o->nom = nom;
  std::string doc = resume + "\n\nArgs:\n";
  for (const Param& p : params) {
    Parametre q;
    q.nom = p.nom;
    q.type = p.type;
    q.defaut = p.defaut;
    doc += std::string("    ") + p.nom + ": " + p.lignes.front() + "\n";
    q.description = p.lignes.front();
    for (std::size_t i = 1; i < p.lignes.size(); ++i) {
      doc += std::string("        ") + p.lignes[i] + "\n";
      q.description += std::string(" ") + p.lignes[i];
    }
    o->parametres.push_back(std::move(q));
  }
  doc += std::string("\nSortie:\n    str: ") + sortie;
  o->documentation = std::move(doc);
  // Les opérations jugent elles-mêmes le chemin qu'elles ouvrent : un chemin sorti de l'espace, ou
  // entré dans la partie réservée de `.velmora`, entre le contrôle de l'outil et l'ouverture (lien glissé
  // entre-temps) est refusé avec le même texte que le contrôle.
  o->fn = [fn = std::move(fn)](const Valeur& a) {
    // Finds the path to quote in a refusal: the first text value among path and where, otherwise
    // the workspace root. It runs only once a refusal has been caught.
    const auto chemin = [&] {
      for (const char* cle : {"path", "where"}) {
        const Valeur v = arg(a, cle, nullptr);
        if (v.is_string()) return v.get<std::string>();
      }
      return std::string(".");
    };
    try {
      return fn(a);
    } catch (const confinement::HorsEspace&) {
      return refus("hors du workspace", chemin());
    } catch (const confinement::Reserve&) {
      return refus(REFUS_RESERVE, chemin());
    } catch (const std::system_error& e) {
      // La cause dite en français, avec le chemin concerné.
      throw std::runtime_error(erreurs_systeme::message(e));
    }
  };
  return o;
}

}  // namespace

// --- Fonctions partagées ----------------------------------------------------------------------

bool Ancre::_inclus(const fs::path& chemin) const {
  // The path is resolved before the comparison, so that the test bears on where it leads and not
  // on how it is spelled.
  return fichiers::est_sous(fichiers::resoudre(chemin, base), base);
}

// An empty result means that the tool may go on; a text is the ready answer that it must return at
// once.
std::optional<std::string> Ancre::_hors(const std::string& chemin) const {
  if (_inclus(operations::resolve(chemin, base))) return std::nullopt;
  return refus("hors du workspace", chemin);
}

// Judges the first two segments below the base. ".velmora/scratch/a.txt" passes; ".velmora" itself
// and ".velmora/x" are refused. A path outside the base starts with ".." and passes here, which is
// why the tools call _hors first.
std::optional<std::string> Ancre::_reserve(const std::string& chemin) const {
  const fs::path rel = operations::resolve(chemin, base).lexically_relative(base);
  auto it = rel.begin();
  // An empty relative path has no first segment to compare, so it is left to the other checks.
  if (it == rel.end()) return std::nullopt;
  // Comparaison sans casse du premier segment : un disque insensible à la casse y mène aussi.
  if (texte::minuscules(it->string()) != ".velmora") return std::nullopt;
  ++it;
  // Unlike the first segment, this one is compared with its case: ".velmora/Scratch" is refused.
  if (it != rel.end() && it->string() == "scratch") return std::nullopt;
  return refus(REFUS_RESERVE, chemin);
}

// Shortens a path for display. It grants no access, so a path outside the base, or one that cannot
// be resolved, is handed back unchanged and no failure reaches the caller.
std::string Ancre::_relatif(const std::string& chemin) const {
  try {
    const fs::path p(chemin);
    const fs::path resolu = fichiers::resoudre(p.is_absolute() ? p : base / p);
    if (!fichiers::est_sous(resolu, base)) return chemin;
    const fs::path rel = resolu.lexically_relative(base);
    // The base itself is shown as a dot, never as an empty text. Other paths use forward slashes.
    return rel.empty() || rel == "." ? std::string(".") : rel.generic_string();
  } catch (const std::exception&) {
    return chemin;
  }
}

// Edits the object in place and returns the same reference, so callers may use either. A value
// that is not an object goes through untouched.
Valeur& Ancre::_raccourcir(Valeur& data) const {
  if (!data.is_object()) return data;
  // Top-level keys under which the operations report a path. A new operation that uses another key
  // must be added here, or its absolute path will show in the answer. Paths quoted inside an error
  // message are not shortened.
  for (const char* cle : {"path", "root", "written", "edited"}) {
    auto it = data.find(cle);
    if (it != data.end() && it->is_string()) *it = _relatif(it->get<std::string>());
  }
  // Search results carry one path per entry, one level down, which the loop above does not reach.
  auto m = data.find("matches");
  if (m != data.end() && m->is_array()) {
    for (auto& e : *m) {
      if (!e.is_object()) continue;
      auto p = e.find("path");
      if (p != e.end() && p->is_string()) *p = _relatif(p->get<std::string>());
    }
  }
  return data;
}

// Makes a starting point out of whatever was passed: a list is turned into text first, a value
// that counts as false becomes the workspace root, and other values take their text form.
std::string _where(const Valeur& where) {
  Valeur v = where;
  if (v.is_array()) v = texte::comme_texte(v);
  if (!reglages::vrai(v)) return ".";
  return v.is_string() ? v.get<std::string>() : texte::texte_de(v);
}

// --- Les outils -----------------------------------------------------------------------------------

// Outil tree : arborescence courte d'un dossier de l'espace.
OutilPtr outil_tree(const AncrePtr& ancre, const OptionsOutilsFichiers&) {
  // The function keeps its own copy of the shared pointer, so the anchor lives as long as any tool
  // that uses it.
  return fabriquer(
      "tree", "Cartographie un répertoire en arborescence courte.",
      {{"where", "str", Valeur("."), {"Point de départ (vide = espace de travail entier)."}},
       {"max_depth", "int", Valeur(2), {"Profondeur max. Défaut 2. Pour aller plus loin, viser un sous-dossier."}}},
      "JSON de l'arborescence réelle sur disque.", [ancre](const Valeur& a) {
        const std::string lieu = _where(arg(a, "where", "."));
        // Has to come before the operation: the refusal is returned without the disk being
        // explored.
        if (auto r = ancre->_hors(lieu)) return *r;
        const std::int64_t depth = reglages::entier_souple(arg(a, "max_depth", PROFONDEUR_ARBRE), PROFONDEUR_ARBRE);
        Valeur data = operations::explore_tree({.root = lieu, .max_depth = depth, .base = ancre->base, .confine = true});
        ancre->_raccourcir(data);
        // An error object has no truncated key and reads as false here, so the hint goes only with
        // a tree that was really cut.
        if (data.is_object() && data.value("truncated", false) == true) data["indice"] = INDICE_ARBRE;
        return texte_json(data);
      });
}

// Outil find : fichiers de l'espace dont le nom passe un motif.
OutilPtr outil_find(const AncrePtr& ancre, const OptionsOutilsFichiers&) {
  return fabriquer(
      "find", "Cherche des fichiers réels sur disque (obligatoire avant de nommer des fichiers).",
      {{"name_pattern", "str", Valeur("*"), {"Motif glob (ex: ``*.py``, ``config*``)."}},
       {"where", "str", Valeur("."), {"Racine de recherche."}},
       {"extensions", "str", Valeur(""), {"Extensions filtrées (ex: ``py,md,json``)."}}},
      "JSON des fichiers trouvés (liste exacte, sans invention).", [ancre](const Valeur& a) {
        const std::string lieu = _where(arg(a, "where", "."));
        if (auto r = ancre->_hors(lieu)) return *r;
        // Extensions are passed on unconverted because the search accepts both a text and a list.
        // Depth and number of results are not offered to the caller and keep the defaults of
        // ArgsTrouver, 25 and 100.
        Valeur data = operations::find_paths({.root = lieu,
                                              .name_pattern = texte_arg(a, "name_pattern", "*"),
                                              .extensions = arg(a, "extensions", ""),
                                              .base = ancre->base,
                                              .confine = true});
        return texte_json(ancre->_raccourcir(data));
      });
}

// Outil grep : occurrences d'un texte dans les fichiers de l'espace.
OutilPtr outil_grep(const AncrePtr& ancre, const OptionsOutilsFichiers&) {
  return fabriquer(
      "grep", "Cherche du texte dans les fichiers du workspace.",
      {{"pattern", "str", std::nullopt, {"Texte à trouver."}},
       {"where", "str", Valeur("."), {"Racine de recherche."}},
       {"extensions", "str", Valeur(""), {"Limiter à certaines extensions (ex: ``py,js``)."}}},
      "JSON des occurrences.", [ancre](const Valeur& a) {
        const std::string lieu = _where(arg(a, "where", "."));
        if (auto r = ancre->_hors(lieu)) return *r;
        // The pattern becomes text whatever its type, so a number can be searched for. A missing
        // pattern gives an empty text.
        Valeur data = operations::grep_paths({.root = lieu,
                                              .pattern = texte_arg(a, "pattern"),
                                              .extensions = arg(a, "extensions", ""),
                                              .context_lines = CONTEXTE_GREP,
                                              .max_results = HITS_GREP,
                                              .base = ancre->base,
                                              .confine = true});
        return texte_json(ancre->_raccourcir(data));
      });
}

// Outil read : fenêtre de lignes numérotées d'un fichier.
OutilPtr outil_read(const AncrePtr& ancre, const OptionsOutilsFichiers&) {
  return fabriquer(
      "read", "Lit un fichier (relatif au workspace ou absolu).",
      {{"path", "str", std::nullopt, {"Chemin du fichier."}},
       {"start_line", "int", Valeur(1), {"Ligne de départ (1-indexée)."}},
       {"max_lines", "int", Valeur(100), {"Nombre max de lignes (défaut 100)."}}},
      "JSON du contenu numéroté.", [ancre](const Valeur& a) {
        const std::string path = chemin_arg(a, "path");
        if (auto r = ancre->_hors(path)) return *r;
        std::int64_t plafond = reglages::entier_souple(arg(a, "max_lines", FENETRE_LECTURE), FENETRE_LECTURE);
        // Keeps the window between 1 and 400 lines: a request for 1000 gives 400, and 0 or a
        // negative number gives 1.
        plafond = std::max(FENETRE_MIN, std::min(plafond, FENETRE_MAX));
        // The first line is read strictly: a decimal or a text raises an exception, whereas
        // max_lines went through the tolerant conversion. Values below 1 are left to read_text,
        // which takes them as 1.
        Valeur data = operations::read_text({.path = path,
                                             .start_line = entier_strict(arg(a, "start_line", 1), "start_line"),
                                             .max_lines = plafond,
                                             .base = ancre->base,
                                             .confine = true});
        return texte_json(ancre->_raccourcir(data));
      });
}

// Outil edit : remplacement d'un extrait unique ou d'une plage de lignes.
OutilPtr outil_edit(const AncrePtr& ancre, const OptionsOutilsFichiers&) {
  return fabriquer(
      "edit", "Remplace un extrait unique, ou une plage de lignes.",
      {{"path", "str", std::nullopt, {"Chemin du fichier existant."}},
       {"old", "str", Valeur(""), {"Extrait exact, sans le préfixe ``N|``. Vide si on utilise la plage."}},
       {"new", "str", Valeur(""), {"Texte de remplacement. Vide avec une plage : supprime ces lignes."}},
       {"start_line", "int", Valeur(0), {"Début de plage, 1-indexé. 0 si on utilise seulement old."}},
       {"end_line",
        "int",
        Valeur(0),
        {"Fin de plage inclusive. 0 si on utilise seulement old. Si old est aussi fourni, la plage n'est "
         "utilisée que lorsqu'elle recopie old."}}},
      "JSON de confirmation, ou erreur sans modification du fichier.", [ancre](const Valeur& a) {
        const std::string path = chemin_arg(a, "path");
        if (auto r = ancre->_hors(path)) return *r;
        // Editing changes the disk, so the reserved part is checked as well; the reading tools
        // stop at the first check.
        if (auto r = ancre->_reserve(path)) return *r;
        // The range bounds go through as raw JSON values because replace_text converts them
        // itself. A missing bound becomes 0, its sign for no range.
        Valeur data = operations::replace_text({.path = path,
                                                .old = texte_arg(a, "old"),
                                                .new_ = texte_arg(a, "new"),
                                                .start_line = arg(a, "start_line", 0),
                                                .end_line = arg(a, "end_line", 0),
                                                .base = ancre->base,
                                                .confine = true});
        return texte_json(ancre->_raccourcir(data));
      });
}

// Outil write : création ou remplacement d'un fichier entier.
OutilPtr outil_write(const AncrePtr& ancre, const OptionsOutilsFichiers&) {
  return fabriquer(
      "write", "Crée ou remplace un fichier. Les dossiers parents sont créés.",
      {{"path", "str", std::nullopt, {"Chemin du fichier."}}, {"content", "str", std::nullopt, {"Contenu complet."}}},
      "Chemin relatif, taille, created ou replaced.", [ancre](const Valeur& a) {
        const std::string path = chemin_arg(a, "path");
        if (auto r = ancre->_hors(path)) return *r;
        if (auto r = ancre->_reserve(path)) return *r;
        const fs::path cible = operations::resolve(path, ancre->base);
        struct stat st {};
        // Must be read before the write, after which the file would exist in either case. stat
        // follows links, so a link to a regular file counts as existing, while a folder or a
        // failed call does not.
        const bool existait = ::stat(cible.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        Valeur data = operations::write_text(
            {.path = path, .content = texte_arg(a, "content"), .append = false, .base = ancre->base, .confine = true});
        ancre->_raccourcir(data);
        // Exactly one of the two flags is true. They describe the state just before the write.
        data["created"] = !existait;
        data["replaced"] = existait;
        // This tool never appends, so the key would be false in each answer.
        data.erase("append");
        return texte_json(data);
      });
}

// Outil mkdir : création d'un dossier.
OutilPtr outil_mkdir(const AncrePtr& ancre, const OptionsOutilsFichiers&) {
  return fabriquer(
      "mkdir", "Crée un répertoire (relatif au workspace ou absolu).",
      {{"path", "str", std::nullopt, {"Chemin du dossier."}},
       {"parents", "bool", Valeur(true), {"Créer les parents manquants."}}},
      "JSON de confirmation.", [ancre](const Valeur& a) {
        const std::string path = chemin_arg(a, "path");
        if (auto r = ancre->_hors(path)) return *r;
        if (auto r = ancre->_reserve(path)) return *r;
        // A missing parents argument counts as true, so "a/b/c" can be created in one call. Other
        // values are judged by their truth and need not be booleans.
        Valeur data = operations::mkdir(
            {.path = path, .parents = reglages::vrai(arg(a, "parents", true)), .base = ancre->base, .confine = true});
        return texte_json(ancre->_raccourcir(data));
      });
}

// Outil ls : entrées d'un dossier, sous-dossiers compris sur demande.
OutilPtr outil_ls(const AncrePtr& ancre, const OptionsOutilsFichiers&) {
  return fabriquer(
      "ls", "Liste le contenu réel d'un répertoire (obligatoire pour énumérer des fichiers).",
      {{"where", "str", Valeur("."), {"Répertoire à lister."}},
       {"recursive", "bool", Valeur(false), {"Parcourir les sous-dossiers."}}},
      "JSON des entrées existantes sur disque.", [ancre](const Valeur& a) {
        const std::string lieu = _where(arg(a, "where", "."));
        if (auto r = ancre->_hors(lieu)) return *r;
        // Without a recursive argument, the listing stays at the level of the folder.
        Valeur data = operations::list_entries(
            {.path = lieu, .recursive = reglages::vrai(arg(a, "recursive", false)), .base = ancre->base, .confine = true});
        return texte_json(ancre->_raccourcir(data));
      });
}

// Outil run : commande shell lancée dans l'espace, avec le bac à sable de `o`.
OutilPtr outil_run(const AncrePtr& ancre, const OptionsOutilsFichiers& o) {
  return fabriquer(
      "run", "Lance une commande shell dans l'espace de travail.",
      {{"command", "str", std::nullopt, {"Ligne shell (tests, git, build). ``&&`` et les pipes sont permis."}},
       {"timeout",
        "int",
        Valeur(60),
        {"Secondes demandées. Par défaut 60 ; pour install / build / test",
         "le délai est allongé automatiquement (jusqu'à 600 s). Passe une",
         "valeur > 60 pour forcer plus long, ou une valeur basse pour", "couper plus tôt."}}},
      "``exit_code`` en tête, puis la sortie. Un délai inclut la sortie partielle.", [ancre, o](const Valeur& a) {
        // The argument is a command and not a path, so the anchor's path checks have nothing to
        // test. The anchor supplies the base, and the sandbox settings come from the copy of the
        // options captured when the tool was built.
        operations::OptionsRun opts;
        opts.base = ancre->base;
        opts.timeout = arg(a, "timeout", 60);
        opts.sandbox = o.sandbox;
        opts.sandbox_network = o.sandbox_network;
        opts.sandbox_backend = o.sandbox_backend;
        // The answer is the formatted text of the run and not JSON, unlike that of the other
        // tools.
        return operations::formater_run(operations::run_command(texte_arg(a, "command"), opts));
      });
}

// Outil search : recherche dans l'index plein texte de l'espace.
OutilPtr outil_search(const AncrePtr& ancre, const OptionsOutilsFichiers&) {
  return fabriquer(
      "search",
      "Cherche dans l'index FTS du workspace (chemins, symboles, contenu).\n\n"
      "Préférer search à un tree profond sur un gros dépôt.",
      {{"query", "str", std::nullopt, {"Mots ou symbole à trouver."}},
       {"limit", "int", Valeur(20), {"Nombre max de résultats (plafonné)."}}},
      "JSON des matches (path, symbols, snippet).", [ancre](const Valeur& a) {
        // The limit is passed on without being bounded here.
        const std::int64_t plafond = reglages::entier_souple(arg(a, "limit", LIMITE_SEARCH), LIMITE_SEARCH);
        const Valeur q = arg(a, "query", "");
        try {
          // Opened anew for each call and inside the try block, so that a failure to open the
          // index is reported in the same way as a failed search.
          IndexFTS index(ancre->base);
          // A query that counts as false, such as null, is sent as an empty text. Results are
          // serialised directly, without _raccourcir.
          return texte_json(index.search(reglages::vrai(q) ? texte::comme_texte(q) : std::string(), plafond));
        } catch (const std::exception& e) {
          Valeur r = Valeur::object();
          r["error"] = e.what();
          // An empty list goes with the error, so a reader of matches finds the key on failure
          // too. Since the exception stops here, the handlers in fabriquer do not see it.
          r["matches"] = Valeur::array();
          return texte_json(r);
        }
      });
}

// Order follows the catalogue. In read-only mode the mutating tools are not built at all, so they
// are absent from the result and not merely refused when called.
std::vector<OutilPtr> outils_fichiers(const std::optional<fs::path>& workspace, const OptionsOutilsFichiers& o) {
  // One constant anchor for all the tools: the workspace is detected a single time, and they
  // cannot disagree on the base.
  const auto ancre = std::make_shared<const Ancre>(espace::detect(workspace));
  std::vector<OutilPtr> r;
  for (const OutilFichier& f : OUTILS_FICHIERS)
    if (!o.read_only || !f.mutation) r.push_back(f.fabrique(ancre, o));
  return r;
}

}  // namespace velmora::adaptateurs
