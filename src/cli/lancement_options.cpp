#include "cli/lancement_options.hpp"

#include <algorithm>
#include <cctype>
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

AnalyseOptions analyser_options(const std::vector<std::string>& args, const std::string& model_defaut,
                                const std::string& host_defaut) {
  OptionsLues o;
  o.model = model_defaut;
  o.host = host_defaut;
  std::vector<std::string> en_trop;
  bool prompt_pris = false;
  bool fin_options = false;

  // Pose le champ de `d` ; `valeur` absente pour un interrupteur. Rend un message d'erreur, ou vide.
  auto poser = [&](const Declaration& d, const std::optional<std::string>& valeur) -> std::string {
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
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (fin_options || !ressemble_option(a)) {
      if (!prompt_pris) {
        o.prompt = a;
        prompt_pris = true;
      } else {
        en_trop.push_back(a);
      }
      continue;
    }
    if (a == "--") {
      fin_options = true;
      continue;
    }
    const Declaration* d = nullptr;
    std::optional<std::string> explicite;
    std::string nom;
    if (a.rfind("--", 0) == 0) {
      const std::size_t egal = a.find('=');
      nom = a.substr(0, egal);
      if (egal != std::string::npos) explicite = a.substr(egal + 1);
      std::vector<const Declaration*> prefixes;
      for (const Declaration& c : declarations()) {
        if (c.long_ == nom) {
          d = &c;
          break;
        }
        if (c.long_.substr(0, nom.size()) == nom) prefixes.push_back(&c);
      }
      if (!d && prefixes.size() == 1) d = prefixes[0];
      if (!d && prefixes.size() > 1) {
        std::vector<std::string_view> noms;
        for (const Declaration* p : prefixes) noms.push_back(p->long_);
        return {std::nullopt, erreur("option ambiguë : " + nom + " (" + joindre(noms, ", ") + ")"), 2};
      }
      if (!d) {
        en_trop.push_back(a);
        continue;
      }
    } else {
      // Option courte : « -y », « -w valeur », « -wvaleur », « -w=valeur », et interrupteurs groupés « -yh ».
      std::size_t j = 1;
      while (j < a.size()) {
        const std::string court = std::string("-") + a[j];
        const Declaration* c = nullptr;
        for (const Declaration& x : declarations())
          if (x.court == court) c = &x;
        if (!c) {
          if (j == 1) en_trop.push_back(a);
          else return {std::nullopt, erreur("argument " + court + " inconnu dans " + a), 2};
          break;
        }
        if (c->champ == Champ::AIDE) return {std::nullopt, texte_aide(), 0};
        if (c->meta.empty()) {
          poser(*c, std::nullopt);
          ++j;
          continue;
        }
        std::optional<std::string> valeur;
        if (j + 1 < a.size()) {
          std::string reste = a.substr(j + 1);
          if (reste[0] == '=') reste.erase(0, 1);
          valeur = reste;
        } else if (i + 1 < args.size() && !ressemble_option(args[i + 1])) {
          valeur = args[++i];
        } else {
          return {std::nullopt, erreur("argument " + court + "/" + std::string(c->long_) + " : une valeur est attendue"), 2};
        }
        if (std::string e = poser(*c, valeur); !e.empty()) return {std::nullopt, erreur(e), 2};
        break;
      }
      continue;
    }
    if (d->champ == Champ::AIDE) {
      if (explicite) return {std::nullopt, erreur("argument -h/--help : aucune valeur n'est acceptée"), 2};
      return {std::nullopt, texte_aide(), 0};
    }
    const std::string etiquette =
        d->court.empty() ? std::string(d->long_) : std::string(d->court) + "/" + std::string(d->long_);
    if (d->meta.empty()) {
      if (explicite) return {std::nullopt, erreur("argument " + etiquette + " : aucune valeur n'est acceptée"), 2};
      poser(*d, std::nullopt);
      continue;
    }
    std::optional<std::string> valeur = explicite;
    if (!valeur) {
      if (i + 1 < args.size() && !ressemble_option(args[i + 1])) valeur = args[++i];
      else return {std::nullopt, erreur("argument " + etiquette + " : une valeur est attendue"), 2};
    }
    if (std::string e = poser(*d, valeur); !e.empty()) return {std::nullopt, erreur(e), 2};
  }
  if (!en_trop.empty()) {
    std::string liste;
    for (const std::string& e : en_trop) liste += (liste.empty() ? "" : " ") + e;
    return {std::nullopt, erreur("arguments non reconnus : " + liste), 2};
  }
  return {std::move(o), {}, 0};
}

}  // namespace velmora::cli
