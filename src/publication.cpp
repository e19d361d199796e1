// Outil de publication : fait l'archive de chaque cible à partir des exécutables construits, son fichier
// d'empreinte, puis le manifeste « latest.json » que la mise à jour lit.
//
//   velmora-publication VERSION DOSSIER [--depot PROPRIÉTAIRE/NOM] [--precedent MANIFESTE] CIBLE=EXÉCUTABLE…
//
// Les archives sont annoncées dans l'ordre des arguments ; `--precedent` reprend un manifeste publié
// (ses autres membres, et ses archives quand aucune cible n'est donnée).
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "livraison/empaquetage.hpp"
#include "socle/erreurs_systeme.hpp"
#include "socle/fichiers.hpp"
#include "socle/json.hpp"

namespace {

namespace fs = std::filesystem;
using ordered_json = velmora::json::Valeur;

constexpr const char* USAGE =
    "usage : velmora-publication VERSION DOSSIER [--depot PROPRIÉTAIRE/NOM] [--precedent MANIFESTE] "
    "CIBLE=EXÉCUTABLE…\n";

// Exit code 2 means a wrong command line and 1 a failure while working, so a calling script can
// tell them apart.
int usage() {
  std::fputs(USAGE, stderr);
  return 2;
}

int echec(const std::string& message) {
  std::fprintf(stderr, "velmora-publication : %s\n", message.c_str());
  return 1;
}

}  // namespace

// Parses all arguments before touching a file, then packs the targets, then writes the manifest. A
// failure while packing leaves before that write, so it does not replace an existing
// `latest.json`.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return usage();
  const std::string version = args[0];
  const fs::path dossier = args[1];
  std::string depot;
  std::optional<fs::path> precedent;
  std::vector<std::pair<std::string, fs::path>> cibles;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--depot" || args[i] == "--precedent") {
      // The option takes the next argument whatever it looks like; given twice, the last value
      // stands.
      if (i + 1 >= args.size()) return usage();
      if (args[i] == "--depot") depot = args[i + 1];
      else precedent = fs::path(args[i + 1]);
      ++i;
      continue;
    }
    // Splits at the first `=`, so a path may contain others: `linux=/a=b/x` gives `linux` and
    // `/a=b/x`. An empty name or path is refused.
    const auto egal = args[i].find('=');
    if (egal == std::string::npos || egal == 0 || egal + 1 == args[i].size()) return usage();
    cibles.emplace_back(args[i].substr(0, egal), args[i].substr(egal + 1));
  }
  if (version.empty()) return usage();

  try {
    std::optional<ordered_json> ancien;
    if (precedent) {
      // Read before packing, so an unusable manifest stops the run with no archive made.
      // Unreadable, invalid and non-object content end in the same message.
      const std::optional<std::string> texte = velmora::fichiers::lire(*precedent);
      std::optional<ordered_json> v = texte ? velmora::json::parse(*texte) : std::nullopt;
      if (!v || !v->is_object()) return echec("manifeste précédent illisible : " + precedent->string());
      ancien = std::move(*v);
    }
    ordered_json assets = ordered_json::object();
    for (const auto& [nom_cible, binaire] : cibles) {
      ordered_json r = velmora::livraison::empaqueter(binaire, version, nom_cible, dossier);
      std::printf("%s  %s\n", r["name"].get<std::string>().c_str(), r["sha256"].get<std::string>().c_str());
      // Moved last, after the name and digest are printed. A target named twice is packed twice
      // and keeps the last entry.
      assets[nom_cible] = std::move(r);
    }
    const ordered_json manifeste = velmora::livraison::assembler_manifeste(version, assets, depot, ancien);
    // With no target the loop packed nothing, so the folder may not exist yet.
    fs::create_directories(dossier);
    const fs::path chemin = dossier / "latest.json";
    std::error_code ec;
    if (!velmora::fichiers::ecrire_atomique(chemin, velmora::json::reglages(manifeste), ec))
      return echec("écriture de " + chemin.string() + " impossible : " + velmora::erreurs_systeme::cause(ec));
    std::printf("%s\n", chemin.c_str());
  } catch (const velmora::livraison::LivraisonError& e) {
    return echec(e.what());
  } catch (const std::exception& e) {
    return echec(velmora::erreurs_systeme::message(e));
  }
  return 0;
}
