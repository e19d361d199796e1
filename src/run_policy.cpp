// Politique de confirmation des commandes `run`.
#include "run_policy.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "socle/fichiers.hpp"
#include "socle/json.hpp"
#include "socle/motif.hpp"
#include "socle/regex.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora {

namespace fs = std::filesystem;
using Json = json::Valeur;

namespace {

// Searched anywhere in the command, whatever the letter case. `[^;\n|&]*` keeps the `rm` flag
// within the same simple command: `rm -rf x` matches, `rm x` does not. A redirection to a path
// under `/dev/` counts too, `/dev/null` included.
const char* const RISQUE =
    R"((?:\bsudo\b|\bdoas\b|\brm\b[^;\n|&]*\s-(?:[A-Za-z]*f|rf|fr)\b|\bgit\s+push\b[^;\n]*--force\b|)"
    R"(\bchmod\s+(?:-R\s+)?777\b|\bdd\b|\bmkfs\b|\bshutdown\b|\breboot\b|\bkill\s+-9\b|>\s*/dev/|)"
    R"(\bcurl\b[^;\n]*\|\s*(?:ba)?sh\b|\bwget\b[^;\n]*\|\s*(?:ba)?sh\b|\bssh\b|\bscp\b|\bnc\b|\bnmap\b|)"
    R"(:\(\)\s*\{))";

// Compiled on first use and then shared. The result is dereferenced unchecked, so an edited
// `RISQUE` must remain a valid pattern.
const Regex& regex_risque() {
  static const Regex r = *Regex::compiler(RISQUE, {.insensible_casse = true});
  return r;
}

// First words for which one approval covers the verb with other arguments. The array size must
// follow the list: a larger size would add empty entries.
constexpr std::array<std::string_view, 30> VERBES_ELARGIS = {
    "apt",  "apt-get", "brew", "cargo",  "cat",    "cmake",   "echo",   "find", "git",  "go",
    "gradle", "grep",  "head", "ls",     "make",   "mvn",     "node",   "npm",  "pip",  "pip3",
    "pnpm", "pytest",  "python", "python3", "rg",  "tail",    "type",   "whereis", "which", "yarn"};

template <class C>
bool dans(const C& ensemble, std::string_view mot) {
  return std::find(ensemble.begin(), ensemble.end(), mot) != ensemble.end();
}

std::string minuscule_nette(std::string_view s) { return texte::minuscules(texte::trim(s)); }

// Le motif et s'il élargit la commande.
std::pair<std::string, bool> construire_motif(std::string_view commande) {
  auto w = texte::mots(commande);
  if (w.empty()) return {"", false};
  std::string normalisee = texte::joindre(w, " ");
  const std::string& verbe = w[0];
  auto un_de = [](const std::string& m, std::initializer_list<std::string_view> l) {
    return std::find(l.begin(), l.end(), m) != l.end();
  };
  // The narrow install forms come before the verb list, which would widen further: `python -m pip
  // install x` gives `python -m pip install *`, not `python *`.
  if (un_de(verbe, {"python", "python3"}) && w.size() >= 4 && w[1] == "-m" &&
      un_de(w[2], {"pip", "pip3"}) && w[3] == "install")
    return {verbe + " -m " + w[2] + " install *", true};
  if (un_de(verbe, {"npm", "pnpm", "yarn"}) && w.size() >= 2 && un_de(w[1], {"install", "ci", "add"}))
    return {verbe + " " + w[1] + " *", true};
  if (un_de(verbe, {"pip", "pip3"}) && w.size() >= 2 && w[1] == "install")
    return {verbe + " install *", true};
  if (un_de(verbe, {"brew", "apt", "apt-get"}) && w.size() >= 2 && w[1] == "install")
    return {verbe + " install *", true};
  // `git status` becomes `git *`, but `git push --force` is risky and stays literal. A verb
  // outside the list, as in `docker ps`, is kept literal as well.
  if (dans(VERBES_ELARGIS, verbe) && !commande_risquee(normalisee)) return {verbe + " *", true};
  return {normalisee, false};
}

}  // namespace

std::string_view valeur(Decision d) {
  switch (d) {
    case Decision::OUI: return "oui";
    case Decision::TOUJOURS: return "toujours";
    case Decision::MOTIF: return "motif";
    case Decision::NON: break;
  }
  return "non";
}

bool est_mode(std::string_view mode) { return dans(MODES, mode); }

bool commande_risquee(std::string_view commande) { return regex_risque().trouve(commande); }

std::string motif_depuis_commande(std::string_view commande) { return construire_motif(commande).first; }

bool motif_elargi(std::string_view commande) { return construire_motif(commande).second; }

// Gathers the distinct control characters without regard to quotes: `echo "a;b"` yields `;`. For
// `a && b > c | d` it notes `&`, `>` and `|`, then returns `&|>`.
std::string controles_shell(std::string_view commande) {
  std::string vus;
  auto noter = [&](char c) {
    if (vus.find(c) == std::string::npos) vus += c;
  };
  for (std::size_t i = 0; i < commande.size(); ++i) {
    char c = commande[i];
    switch (c) {
      case ';': case '&': case '|': case '`': case '<': case '>': noter(c); break;
      case '\n': case '\r': noter('\n'); break;
      case '$':
        // `$(` starts a substitution; a plain variable such as `$HOME` is not noted.
        if (i + 1 < commande.size() && commande[i + 1] == '(') noter('$');
        break;
      default: break;
    }
  }
  // Ordre fixe, pour que deux ensembles égaux s'écrivent pareil.
  std::string ordonne;
  for (char c : std::string_view(";&|\n`$<>"))
    if (vus.find(c) != std::string::npos) ordonne += c;
  return ordonne;
}

Decision interpreter_reponse(std::string_view texte) {
  std::string r = minuscule_nette(texte);
  static constexpr std::array<std::string_view, 4> toujours = {"a", "auto", "always", "toujours"};
  static constexpr std::array<std::string_view, 5> motif = {"s", "motif", "pattern", "allow", "session"};
  static constexpr std::array<std::string_view, 4> oui = {"o", "oui", "y", "yes"};
  if (dans(toujours, r)) return Decision::TOUJOURS;
  if (dans(motif, r)) return Decision::MOTIF;
  if (dans(oui, r)) return Decision::OUI;
  // Anything unrecognised, an empty answer included, refuses the command.
  return Decision::NON;
}

// --- RunPolicy ---------------------------------------------------------------

RunPolicy::RunPolicy(std::string mode) : _mode(std::move(mode)) {}

std::string RunPolicy::mode() const {
  std::lock_guard l(_m);
  return _mode;
}

void RunPolicy::affecter_mode(std::string mode) {
  std::lock_guard l(_m);
  _mode = std::move(mode);
}

std::vector<std::string> RunPolicy::motifs() const {
  std::lock_guard l(_m);
  std::vector<std::string> v;
  for (const auto& m : _motifs) v.push_back(m.texte);
  return v;
}

// The constructor and `affecter_mode` store whatever text they get; this brings an unknown mode
// back to the default.
void RunPolicy::normaliser() {
  std::lock_guard l(_m);
  if (!est_mode(_mode)) _mode = std::string(MODE_DEFAUT);
}

bool RunPolicy::demande_confirmation() const {
  std::lock_guard l(_m);
  return _mode != "auto";
}

// The order decides: an empty command asks even in auto mode; auto then skips the rest, risky
// commands included; an approved pattern comes before the smart test, so a literally approved
// risky command is not asked again.
bool RunPolicy::doit_confirmer(std::string_view commande) {
  std::string c = texte::trim(commande);
  std::lock_guard l(_m);
  if (!est_mode(_mode)) _mode = std::string(MODE_DEFAUT);
  // Une commande vide n'est jamais approuvée en silence, quel que soit le mode.
  if (c.empty()) return true;
  if (_mode == "auto") return false;
  // The lock is already held: `_motif_autorise` would take `_m` a second time.
  if (_motif_autorise_verrouille(c)) return false;
  if (_mode == "smart") return commande_risquee(c);
  return true;
}

bool RunPolicy::_motif_autorise(std::string_view commande) const {
  std::lock_guard l(_m);
  return _motif_autorise_verrouille(commande);
}

// The caller must hold `_m`. There are three ways to match: equality for a literal pattern,
// equality with a recorded exact command for a line with shell controls, and the wildcard for the
// others.
bool RunPolicy::_motif_autorise_verrouille(std::string_view commande) const {
  // Une ligne qui enchaîne, redirige ou substitue n'est exemptée que par une commande approuvée identique.
  const bool controlee = !controles_shell(commande).empty();
  std::optional<bool> risquee;
  for (const auto& m : _motifs) {
    if (m.litteral) {
      if (commande == m.texte) return true;
      continue;
    }
    // Without this, `git status; make` would fit `git *` and carry the second command along.
    if (controlee) {
      if (std::find(m.exactes.begin(), m.exactes.end(), commande) != m.exactes.end()) return true;
      continue;
    }
    if (!motif::correspond(commande, m.texte)) continue;
    // Un motif élargi couvre des commandes jamais vues : une commande risquée est toujours demandée.
    if (!risquee) risquee = commande_risquee(commande);
    // Moves on rather than refusing: a literal pattern further on may still name this very
    // command.
    if (*risquee) continue;
    return true;
  }
  return false;
}

// The returned text is a save failure to report, absent otherwise. `TOUJOURS` is handled before
// the lock because `definir_mode` takes it itself.
std::optional<std::string> RunPolicy::appliquer(Decision decision, std::string_view commande) {
  if (decision == Decision::TOUJOURS) return definir_mode("auto");
  if (decision != Decision::MOTIF) return std::nullopt;
  auto [texte_motif, elargi] = construire_motif(commande);
  if (texte_motif.empty()) return std::nullopt;
  const std::string approuvee = texte::trim(commande);
  const bool controlee = !controles_shell(approuvee).empty();
  std::lock_guard l(_m);
  auto it = std::find_if(_motifs.begin(), _motifs.end(), [&](const Motif& m) { return m.texte == texte_motif; });
  // One entry per pattern text. Approving `git log | head` records `git *` with that line in
  // `exactes`: the same line passes later, `git log | tail` does not, and `git status` does
  // through the wildcard.
  if (it == _motifs.end()) it = _motifs.insert(_motifs.end(), Motif{texte_motif, !elargi, {}});
  if (controlee && std::find(it->exactes.begin(), it->exactes.end(), approuvee) == it->exactes.end())
    it->exactes.push_back(approuvee);
  return std::nullopt;
}

std::optional<std::string> RunPolicy::definir_mode(const std::string& mode, bool persister) {
  // Checked before any change, so throwing leaves the mode as it was.
  if (!est_mode(mode)) throw ModeInconnu("mode inconnu: " + mode + " (ask|auto|smart)");
  {
    std::lock_guard l(_m);
    _mode = mode;
  }
  if (!persister) return std::nullopt;
  // The lock is released before the file is written. The new mode applies in memory even when
  // saving fails.
  return sauver_mode(mode);
}

void RunPolicy::vider_motifs() {
  std::lock_guard l(_m);
  _motifs.clear();
}

// --- Fichier de réglages -------------------------------------------------------

fs::path chemin_config() { return fs::path(fichiers::dossier_personnel()) / ".velmora" / "config.json"; }

namespace {

// Tells apart a file that may be created (`absent`) from one that `sauver_mode` must leave
// untouched (`illisible`, `invalide`).
enum class Lecture { absent, illisible, invalide, ok };

// Lit config.json : `absent` quand ce n'est pas un fichier régulier existant.
Lecture lire_config(const fs::path& chemin, Json& valeur) {
  std::error_code ec;
  if (!fs::is_regular_file(chemin, ec)) return Lecture::absent;
  auto contenu = fichiers::lire(chemin);
  if (!contenu) return Lecture::illisible;
  if (!texte::utf8_valide(*contenu)) return Lecture::invalide;
  auto lu = json::parse(*contenu);
  if (!lu) return Lecture::invalide;
  valeur = std::move(*lu);
  return Lecture::ok;
}

}  // namespace

// An obstacle such as a missing folder, a bad file or an unknown mode gives nothing, and
// `resoudre_mode` moves on to its next source.
std::optional<std::string> charger_mode_fichier() {
  Json v;
  fs::path chemin;
  try {
    chemin = chemin_config();
  } catch (const std::exception&) {
    return std::nullopt;  // pas de dossier personnel : pas de réglage enregistré
  }
  if (lire_config(chemin, v) != Lecture::ok || !v.is_object()) return std::nullopt;
  auto it = v.find("run_mode");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  std::string m = minuscule_nette(it->get_ref<const std::string&>());
  if (!est_mode(m)) return std::nullopt;
  return m;
}

std::optional<std::string> sauver_mode(const std::string& mode) {
  if (!est_mode(mode)) return std::nullopt;
  fs::path chemin;
  try {
    chemin = chemin_config();
  } catch (const std::exception&) {
    return std::string("mode non enregistré : dossier personnel introuvable");
  }
  Json objet = Json::object();
  Json lu;
  switch (lire_config(chemin, lu)) {
    case Lecture::illisible:
      return "mode non enregistré : " + chemin.string() + " est illisible (fichier laissé intact)";
    case Lecture::invalide:
      return "mode non enregistré : " + chemin.string() +
             " n'est pas un JSON valide (fichier laissé intact)";
    case Lecture::ok:
      // Keeps the other settings. Valid JSON that is not an object, such as `[1]`, is replaced by
      // an object holding `run_mode` alone.
      if (lu.is_object()) objet = std::move(lu);
      break;
    case Lecture::absent:
      break;
  }
  objet["run_mode"] = mode;
  if (auto echec = fichiers::ecrire_reglages(chemin, json::reglages(objet), false))
    return "mode non enregistré : " + echec->texte();
  return std::nullopt;
}

// The first usable source wins: the automatic yes, `VELMORA_YES`, a false `VELMORA_CONFIRM_RUN`,
// `VELMORA_RUN_MODE`, the command line, the file, a true `VELMORA_CONFIRM_RUN`, then the default.
// With `VELMORA_CONFIRM_RUN` false and `VELMORA_RUN_MODE` at `ask`, the result is `auto`.
std::string resoudre_mode(const OptionsMode& o) {
  auto variable = [](const char* nom) { return minuscule_nette(reglages::env(nom).value_or("")); };
  if (o.oui_automatique) return "auto";
  if (reglages::est_vrai(variable("VELMORA_YES"))) return "auto";
  std::string confirmer = variable("VELMORA_CONFIRM_RUN");
  if (reglages::est_faux(confirmer)) return "auto";
  std::string env_mode = variable("VELMORA_RUN_MODE");
  if (est_mode(env_mode)) return env_mode;
  if (o.cli_mode && !o.cli_mode->empty()) {
    std::string m = minuscule_nette(*o.cli_mode);
    if (est_mode(m)) return m;
  }
  if (auto f = charger_mode_fichier()) return *f;
  // A true value does not override a recorded mode: with `smart` in the file, the result is
  // `smart`.
  if (reglages::est_vrai(confirmer)) return "ask";
  return std::string(MODE_DEFAUT);
}

std::shared_ptr<RunPolicy> fabriquer_politique(const OptionsMode& o) {
  return std::make_shared<RunPolicy>(resoudre_mode(o));
}

}  // namespace velmora
