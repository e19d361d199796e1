/*
 * Searches text files under a root for a literal or a regular expression and returns the matching
 * lines with context. The pattern is first turned into one search plan, holding the mode, an
 * optional fast byte search and the conditions for trusting it. The walk then applies that plan to
 * each file through chercher_fichier and gathers the per-file results until the cap stops it.
 */
#include "filesystem/operations/chercher.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "filesystem/operations/chercher_fichier.hpp"
#include "filesystem/operations/chercher_litteral.hpp"
#include "filesystem/operations/chercher_rapide.hpp"
#include "filesystem/operations/confinement.hpp"
#include "filesystem/operations/parallele.hpp"
#include "filesystem/operations/parcours.hpp"
#include "filesystem/operations/resoudre.hpp"
#include "socle/fichiers.hpp"
#include "socle/regex.hpp"
#include "socle/texte.hpp"

namespace velmora::chercher {

namespace fs = std::filesystem;

namespace {

Valeur erreur(const std::string& message) { return Valeur{{"error", message}}; }

}  // namespace

Valeur grep_paths(const ArgsChercher& args) {
  if (args.pattern.empty()) return erreur("pattern requis");
  const fs::path racine = resoudre::resolve(args.root.empty() ? "." : args.root, args.base);
  const confinement::Racine limite(args.confine ? std::optional<fs::path>(fichiers::resoudre(
                                                      args.base ? *args.base : fs::current_path()))
                                                : std::nullopt);
  limite.relatif(racine);
  if (!parcours::existe(racine)) return erreur("racine introuvable: " + racine.native());

  Chercheur ch;
  if (args.regex) {
    std::string message;
    ch.re = Regex::compiler(args.pattern, {.insensible_casse = args.ignore_case, .limites = true}, &message);
    if (!ch.re) return erreur("regex invalide: " + message);
    ch.mode = Chercheur::Mode::regex;
    // Le littéral requis est cherché sans casse dès qu'une casse peut jouer (option ou (?i) en ligne).
    if (const auto l = litteral_requis(args.pattern, args.ignore_case)) {
      const bool sans_casse = args.ignore_case;
      const std::string litteral = sans_casse ? texte::minuscules(*l) : *l;
      // In regex mode this is only a prefilter: a line holding the literal is still confirmed by
      // the full expression.
      ch.rapide.emplace(litteral, sans_casse);
      ch.coupe_multi = texte::utf8_valide(litteral);
      if (sans_casse) ch.dangereuses = sequences_dangereuses(texte::minuscules(*l), true);
    }
  } else {
    // The pattern is folded once here, so each comparison only has to fold the line.
    ch.motif = args.ignore_case ? texte::minuscules(args.pattern) : args.pattern;
    ch.mode = args.ignore_case ? Chercheur::Mode::casse_ignoree : Chercheur::Mode::exact;
    // Une ligne ne contient jamais de fin de ligne : un motif qui en contient ne trouve rien.
    for (char32_t cp : texte::decoder(ch.motif))
      if (texte::est_fin_de_ligne(cp)) ch.mode = Chercheur::Mode::impossible;
    ch.motif_ascii = est_ascii(ch.motif.data(), ch.motif.size());
    // These bytes are U+FFFD in UTF-8. An exact pattern containing it makes the file search repair
    // invalid bytes first, so that it runs on repaired text and not on raw bytes.
    ch.reparer_tout = ch.mode == Chercheur::Mode::exact && ch.motif.find("\xEF\xBF\xBD") != std::string::npos;
    // An ASCII pattern in case-insensitive mode must have the fast search, because ligne_touche
    // uses it unchecked on ASCII lines. A non-ASCII one goes without and is compared line by line.
    if (ch.mode == Chercheur::Mode::exact || (ch.mode == Chercheur::Mode::casse_ignoree && ch.motif_ascii)) {
      ch.rapide.emplace(ch.motif, args.ignore_case);
      ch.coupe_multi = texte::utf8_valide(ch.motif);
      // A window containing one of these sequences loses the fast search and has its lines tested
      // one by one.
      if (args.ignore_case) ch.dangereuses = sequences_dangereuses(ch.motif, false);
    }
  }

  Valeur trouvees = Valeur::array();
  bool tronque = false;
  // An impossible pattern skips the walk and gives a normal result with count 0, not an error.
  if (ch.mode != Chercheur::Mode::impossible) {
    const auto extensions = parcours::_parse_extensions(args.extensions);
    // Limits each file on its own; the total is limited below. With max_results 0 this gives 1,
    // and the first match then ends the walk, so one match is returned.
    const std::size_t plafond = static_cast<std::size_t>(std::max<std::int64_t>(1, args.max_results));
    const Contexte cx{limite, ch, args.context_lines, plafond, args.morceau};
    using Resultat = std::vector<Valeur>;
    parallele::parcourir_ordonne<Resultat>(
        racine, args.max_depth, extensions, [&](const std::string& chemin) { return chercher_fichier(cx, chemin); },
        [&](Resultat&& r) {
          for (auto& m : r) {
            trouvees.push_back(std::move(m));
            // Reaching the cap exactly also sets truncated: with 80, the 80th match stops the walk
            // whether or not more exist.
            if (static_cast<std::int64_t>(trouvees.size()) >= args.max_results) {
              tronque = true;
              return false;
            }
          }
          return true;
        },
        args.fils, &limite);
  }
  Valeur r = Valeur::object();
  r["root"] = racine.native();
  r["pattern"] = args.pattern;
  // The count must be read before trouvees is moved into the result.
  r["count"] = trouvees.size();
  r["truncated"] = tronque;
  r["matches"] = std::move(trouvees);
  return r;
}

}  // namespace velmora::chercher
