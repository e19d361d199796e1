#include "cli/lancement_options.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace velmora::cli {

namespace {

enum class Champ {
  AIDE, WORKSPACE, MODEL, HOST, PLAIN, READ_ONLY, SANDBOX, NO_SANDBOX, SANDBOX_BACKEND, SANDBOX_NO_NET, YES,
  RUN_MODE
};

// Une option déclarée, dans l'ordre de l'aide.
struct Declaration {
  Champ champ;
  std::string_view court;   // « -w », ou vide
  std::string_view long_;   // « --workspace »
  std::string_view meta;    // nom de la valeur ; vide pour un interrupteur
  std::vector<std::string_view> choix;
  std::string_view aide;
};

const std::vector<Declaration>& declarations() {
  static const std::vector<Declaration>& d = *new std::vector<Declaration>{
      {Champ::AIDE, "-h", "--help", "", {}, "affiche cette aide et quitte"},
      {Champ::WORKSPACE, "-w", "--workspace", "WORKSPACE", {}, "Espace de travail"},
      {Champ::MODEL, "", "--model", "MODEL", {}, ""},
      {Champ::HOST, "", "--host", "HOST", {}, ""},
      {Champ::PLAIN, "", "--plain", "", {}, "Sans couleurs"},
      {Champ::READ_ONLY, "", "--read-only", "", {}, "Mode lecture seule (pas d'edit/write/mkdir/run)"},
      {Champ::SANDBOX, "", "--sandbox", "", {}, "Forcer le sandbox (docker/podman/bwrap/macos)"},
      {Champ::NO_SANDBOX, "", "--no-sandbox", "", {}, "Désactiver le sandbox"},
      {Champ::SANDBOX_BACKEND, "", "--sandbox-backend", "SANDBOX_BACKEND",
       {"auto", "docker", "podman", "bwrap", "macos"}, "Backend sandbox (défaut: auto)"},
      {Champ::SANDBOX_NO_NET, "", "--sandbox-no-net", "", {}, "Couper le réseau dans le sandbox"},
      {Champ::YES, "-y", "--yes", "", {}, "Ne pas demander de confirmation avant run (= --run-mode auto)"},
      {Champ::RUN_MODE, "", "--run-mode", "RUN_MODE", {"ask", "auto", "smart"},
       "Politique run : ask (toujours), auto (jamais), smart (risqués)"},
  };
  return d;
}

constexpr std::string_view DESCRIPTION = "Velmora — agent de code dans le terminal";
constexpr std::string_view EPILOGUE =
    "commandes : login, logout, status, update, --version\n"
    "velmora help pour le détail\n"
    "sécurité : --read-only, --sandbox / --no-sandbox, --yes\n"
    "  --run-mode ask|auto|smart  (défaut: smart)\n"
    "  (VELMORA_READ_ONLY / VELMORA_SANDBOX / VELMORA_RUN_MODE)";
constexpr std::string_view AIDE_PROMPT = "Requête unique";
constexpr std::size_t LARGEUR = 100;
constexpr std::size_t COLONNE_AIDE = 24;

std::string joindre(const std::vector<std::string_view>& v, std::string_view sep) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) s += sep;
    s += v[i];
  }
  return s;
}

// La forme de la valeur dans l'usage et l'aide : {choix,…} ou le nom de la valeur.
std::string forme_valeur(const Declaration& d) {
  if (!d.choix.empty()) return "{" + joindre(d.choix, ",") + "}";
  return std::string(d.meta);
}

// Un nombre négatif (« -1 », « -2.5 ») se lit comme une valeur, pas comme une option.
bool nombre_negatif(std::string_view a) {
  if (a.size() < 2 || a[0] != '-') return false;
  bool chiffre = false;
  for (char c : a.substr(1)) {
    if (std::isdigit(static_cast<unsigned char>(c))) chiffre = true;
    else if (c != '.') return false;
  }
  return chiffre;
}

bool ressemble_option(std::string_view a) { return a.size() > 1 && a[0] == '-' && !nombre_negatif(a); }

std::string erreur(const std::string& message) { return texte_usage() + "velmora: erreur : " + message + "\n"; }

}  // namespace

std::string texte_usage() {
  std::vector<std::string> morceaux = {"[-h]"};
  for (const Declaration& d : declarations()) {
    if (d.champ == Champ::AIDE) continue;
    std::string m = "[" + std::string(d.court.empty() ? d.long_ : d.court);
    if (!d.meta.empty()) m += " " + forme_valeur(d);
    morceaux.push_back(m + "]");
  }
  morceaux.emplace_back("[prompt]");
  const std::string tete = "utilisation : velmora ";
  const std::string retrait(tete.size(), ' ');
  std::string s = tete;
  std::size_t largeur_ligne = tete.size();
  bool premier = true;
  for (const std::string& m : morceaux) {
    if (!premier && largeur_ligne + 1 + m.size() > LARGEUR) {
      s += "\n" + retrait;
      largeur_ligne = retrait.size();
      premier = true;
    }
    if (!premier) {
      s += ' ';
      ++largeur_ligne;
    }
    s += m;
    largeur_ligne += m.size();
    premier = false;
  }
  return s + "\n";
}

std::string texte_aide() {
  auto ligne = [](const std::string& invocation, std::string_view aide) {
    std::string s = "  " + invocation;
    if (aide.empty()) return s + "\n";
    if (s.size() + 2 <= COLONNE_AIDE) s.append(COLONNE_AIDE - s.size(), ' ');
    else s += "\n" + std::string(COLONNE_AIDE, ' ');
    return s + std::string(aide) + "\n";
  };
  std::string s = texte_usage();
  s += "\n";
  s += DESCRIPTION;
  s += "\n\narguments positionnels :\n";
  s += ligne("prompt", AIDE_PROMPT);
  s += "\noptions :\n";
  for (const Declaration& d : declarations()) {
    std::string inv;
    const std::string valeur = d.meta.empty() ? "" : " " + forme_valeur(d);
    if (!d.court.empty()) inv = std::string(d.court) + valeur + ", ";
    inv += std::string(d.long_) + valeur;
    s += ligne(inv, d.aide);
  }
  s += "\n";
  s += EPILOGUE;
  return s + "\n";
}

namespace {

// Une analyse en cours : les arguments, l'indice de celui qu'on lit, ce qui est déjà posé.
struct Lecture {
  const std::vector<std::string>& args;
  std::size_t i = 0;
  OptionsLues o;
  std::vector<std::string> en_trop;
};

// Présente : l'analyse s'arrête sur cette issue (aide ou erreur) ; absente : elle continue.
using Arret = std::optional<AnalyseOptions>;

AnalyseOptions echec(const std::string& message) { return {std::nullopt, erreur(message), 2}; }
AnalyseOptions aide() { return {std::nullopt, texte_aide(), 0}; }

// Pose le champ de `d` dans `o` ; `valeur` absente pour un interrupteur.
// Sortie : un message d'erreur (valeur hors des choix), ou vide.
std::string poser(OptionsLues& o, const Declaration& d, const std::optional<std::string>& valeur) {
  if (!d.choix.empty() && std::find(d.choix.begin(), d.choix.end(), *valeur) == d.choix.end())
    return "argument " + std::string(d.long_) + " : choix invalide : '" + *valeur + "' (choisir parmi " +
           joindre(d.choix, ", ") + ")";
  switch (d.champ) {
    case Champ::AIDE: break;
    case Champ::WORKSPACE: o.workspace = *valeur; break;
    case Champ::MODEL: o.model = *valeur; break;
    case Champ::HOST: o.host = *valeur; break;
    case Champ::PLAIN: o.plain = true; break;
    case Champ::READ_ONLY: o.read_only = true; break;
    case Champ::SANDBOX: o.sandbox = true; break;
    case Champ::NO_SANDBOX: o.no_sandbox = true; break;
    case Champ::SANDBOX_BACKEND: o.sandbox_backend = *valeur; break;
    case Champ::SANDBOX_NO_NET: o.sandbox_no_net = true; break;
    case Champ::YES: o.yes = true; break;
    case Champ::RUN_MODE: o.run_mode = *valeur; break;
  }
  return {};
}

// L'argument suivant quand il peut servir de valeur (il ne ressemble pas à une option) ; il est alors
// consommé.
std::optional<std::string> valeur_suivante(Lecture& l) {
  if (l.i + 1 < l.args.size() && !ressemble_option(l.args[l.i + 1])) return l.args[++l.i];
  return std::nullopt;
}

// La déclaration de l'option longue `nom` : son nom exact, sinon le seul nom dont `nom` est un préfixe.
// `erreur` tient le message quand plusieurs noms commencent par `nom` ; ni déclaration ni erreur : option
// inconnue.
struct Recherche {
  const Declaration* d = nullptr;
  std::string erreur;
};
Recherche declaration_longue(const std::string& nom) {
  std::vector<const Declaration*> prefixes;
  for (const Declaration& c : declarations()) {
    if (c.long_ == nom) return {&c, {}};
    if (c.long_.substr(0, nom.size()) == nom) prefixes.push_back(&c);
  }
  if (prefixes.size() > 1) {
    std::vector<std::string_view> noms;
    for (const Declaration* p : prefixes) noms.push_back(p->long_);
    return {nullptr, "option ambiguë : " + nom + " (" + joindre(noms, ", ") + ")"};
  }
  return {prefixes.empty() ? nullptr : prefixes[0], {}};
}

// Option longue `a` (« --nom », « --nom=valeur », nom abrégé) ; une inconnue va aux arguments de trop.
Arret option_longue(Lecture& l, const std::string& a) {
  const std::size_t egal = a.find('=');
  const std::string nom = a.substr(0, egal);
  std::optional<std::string> explicite;
  if (egal != std::string::npos) explicite = a.substr(egal + 1);
  const auto [d, ambiguite] = declaration_longue(nom);
  if (!ambiguite.empty()) return echec(ambiguite);
  if (!d) {
    l.en_trop.push_back(a);
    return std::nullopt;
  }
  if (d->champ == Champ::AIDE) {
    if (explicite) return echec("argument -h/--help : aucune valeur n'est acceptée");
    return aide();
  }
  const std::string etiquette =
      d->court.empty() ? std::string(d->long_) : std::string(d->court) + "/" + std::string(d->long_);
  if (d->meta.empty()) {
    if (explicite) return echec("argument " + etiquette + " : aucune valeur n'est acceptée");
    poser(l.o, *d, std::nullopt);
    return std::nullopt;
  }
  std::optional<std::string> valeur = explicite ? explicite : valeur_suivante(l);
  if (!valeur) return echec("argument " + etiquette + " : une valeur est attendue");
  if (std::string e = poser(l.o, *d, valeur); !e.empty()) return echec(e);
  return std::nullopt;
}

// Options courtes de `a` : « -y », « -w valeur », « -wvaleur », « -w=valeur », et interrupteurs groupés
// « -yh ». Une première lettre inconnue envoie `a` aux arguments de trop ; une suivante est une erreur.
Arret options_courtes(Lecture& l, const std::string& a) {
  for (std::size_t j = 1; j < a.size(); ++j) {
    const std::string court = std::string("-") + a[j];
    const Declaration* c = nullptr;
    for (const Declaration& x : declarations())
      if (x.court == court) c = &x;
    if (!c) {
      if (j != 1) return echec("argument " + court + " inconnu dans " + a);
      l.en_trop.push_back(a);
      return std::nullopt;
    }
    if (c->champ == Champ::AIDE) return aide();
    if (c->meta.empty()) {
      poser(l.o, *c, std::nullopt);
      continue;
    }
    // Option à valeur : le reste de l'argument (sans « = » de tête), sinon l'argument suivant.
    std::optional<std::string> valeur;
    if (j + 1 < a.size()) {
      std::string reste = a.substr(j + 1);
      if (reste[0] == '=') reste.erase(0, 1);
      valeur = reste;
    } else {
      valeur = valeur_suivante(l);
    }
    if (!valeur) return echec("argument " + court + "/" + std::string(c->long_) + " : une valeur est attendue");
    if (std::string e = poser(l.o, *c, valeur); !e.empty()) return echec(e);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

AnalyseOptions analyser_options(const std::vector<std::string>& args, const std::string& model_defaut,
                                const std::string& host_defaut) {
  Lecture l{.args = args};
  l.o.model = model_defaut;
  l.o.host = host_defaut;
  bool prompt_pris = false;
  bool fin_options = false;

  for (; l.i < args.size(); ++l.i) {
    const std::string& a = args[l.i];
    if (fin_options || !ressemble_option(a)) {
      // La première valeur libre est la requête ; les suivantes sont de trop.
      if (!prompt_pris) {
        l.o.prompt = a;
        prompt_pris = true;
      } else {
        l.en_trop.push_back(a);
      }
      continue;
    }
    if (a == "--") {
      fin_options = true;
      continue;
    }
    Arret arret = a.rfind("--", 0) == 0 ? option_longue(l, a) : options_courtes(l, a);
    if (arret) return std::move(*arret);
  }
  if (!l.en_trop.empty()) {
    std::string liste;
    for (const std::string& e : l.en_trop) liste += (liste.empty() ? "" : " ") + e;
    return echec("arguments non reconnus : " + liste);
  }
  return {std::move(l.o), {}, 0};
}

}  // namespace velmora::cli
