/*
 * Packs a built binary into an archive with its checksum file, then builds the JSON manifest that
 * announces such archives. The packing tests close the loop: what empaqueter writes is read back
 * by extraire_binaire and by the ordinary tar and unzip commands, then installed by appliquer. The
 * manifest tests start from handmade results of the same shape, with or without a previous
 * manifest, and check the order of the keys as well as their values.
 */
#include "livraison/empaquetage.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "livraison/archive.hpp"
#include "livraison/installation.hpp"
#include "outils/fixtures.hpp"
#include "socle/processus.hpp"

namespace velmora::livraison {
namespace {

namespace fs = std::filesystem;
using ordered_json = velmora::json::Valeur;

// Sortie d'une commande (échec du test si elle échoue).
std::string sortie_de(std::vector<std::string> argv) {
  processus::Options o;
  o.argv = std::move(argv);
  const processus::Resultat r = processus::executer(o);
  // EXPECT rather than ASSERT: a fatal assertion cannot be used in a function that returns a
  // value. After a failure the text collected is still returned.
  EXPECT_TRUE(r.lance && r.code == 0) << r.erreur << r.erreurs.texte();
  return r.sortie.texte();
}

// Keys in iteration order, so comparing this list also checks the order of the fields.
std::vector<std::string> cles(const ordered_json& o) {
  std::vector<std::string> r;
  for (const auto& [k, v] : o.items()) r.push_back(k);
  return r;
}

TEST(Empaqueter, ArchivesAccepteesParLaMiseAJour) {
  test::DossierTemp d;
  // The literal is cut after \x7f because a hex escape takes every hex digit that follows: the E
  // of ELF would join it.
  const std::string binaire = "\x7f" "ELF exécutable construit\n" + std::string(20000, 'x');
  test::ecrire_fichier(d / "construit" / "velmora", binaire);
  // 0751 reads rwxr-x--x, unlike the usual 0755, so finding it in the listings shows that the
  // archive carries the mode of the source file.
  fs::permissions(d / "construit" / "velmora", static_cast<fs::perms>(0751));
  struct Cas {
    const char* cible;
    const char* nom;
    const char* entree;
  };
  for (const Cas& c : {Cas{"windows-arm64", "velmora-0.3.0-windows-arm64.zip", "velmora.exe"},
                       Cas{"darwin-arm64", "velmora-0.3.0-darwin-arm64.tar.gz", "velmora"}}) {
    // dist/neuf does not exist on the first pass, so empaqueter has to create it. The source is
    // called velmora in both cases: the velmora.exe entry name follows from the target.
    const ordered_json r = empaqueter(d / "construit" / "velmora", "0.3.0", c.cible, d / "dist" / "neuf");
    EXPECT_EQ(cles(r), (std::vector<std::string>{"name", "sha256", "path"}));
    EXPECT_EQ(r["name"], c.nom);
    const fs::path archive = d / "dist" / "neuf" / c.nom;
    EXPECT_EQ(r["path"], archive.string());
    const std::string octets = test::lire_fichier(archive);
    EXPECT_EQ(r["sha256"], sha256_hex(octets));
    const std::string empreinte = test::lire_fichier(archive.string() + ".sha256");
    EXPECT_EQ(empreinte, sha256_hex(octets) + "\n");
    // 64 hexadecimal digits plus the line feed.
    EXPECT_EQ(empreinte.size(), 65u);
    EXPECT_EQ(extraire_binaire(octets), binaire);
    // Lu par les outils ordinaires : une seule entrée, avec les droits du fichier.
    const bool zip = std::string(c.nom).ends_with(".zip");
    const std::string liste = zip ? sortie_de({"unzip", "-Z", archive.string()}) : sortie_de({"tar", "-tvzf", archive.string()});
    EXPECT_NE(liste.find("rwxr-x--x"), std::string::npos) << liste;
    // Bare names, compared whole: a second entry or a leading folder would break the equality.
    EXPECT_EQ(zip ? sortie_de({"unzip", "-Z1", archive.string()}) : sortie_de({"tar", "-tzf", archive.string()}),
              std::string(c.entree) + "\n");
    if (zip) {
      // unzip shows defN for a deflated entry, stor for one kept uncompressed.
      EXPECT_NE(liste.find("defN"), std::string::npos) << liste;
    }
    // Et installée par la mise à jour.
    appliquer(octets, r["sha256"].get<std::string>(), d / "installe" / c.entree);
    EXPECT_EQ(test::lire_fichier(d / "installe" / c.entree), binaire);
  }
}

TEST(Empaqueter, CibleInconnueRienNEstCree) {
  test::DossierTemp d;
  test::ecrire_fichier(d / "velmora", "x");
  // Linux-x64 differs from an accepted target by one capital: the match is exact.
  for (const char* c : {"linux-x86", "Linux-x64", "", "freebsd-x64"}) {
    try {
      empaqueter(d / "velmora", "1.0.0", c, d / "dist");
      ADD_FAILURE() << c;
    } catch (const LivraisonError& e) {
      EXPECT_STREQ(e.what(), "Cible inconnue.");
    }
  }
  // The missing folder shows that the target is checked before the output folder is created.
  EXPECT_FALSE(fs::exists(d / "dist"));
}

TEST(Empaqueter, UneSecondeFoisRemplaceArchiveEtEmpreinte) {
  test::DossierTemp d;
  test::ecrire_fichier(d / "velmora", "premier");
  const ordered_json a = empaqueter(d / "velmora", "1.0.0", "linux-x64", d / "dist");
  test::ecrire_fichier(d / "velmora", "second, plus long");
  const ordered_json b = empaqueter(d / "velmora", "1.0.0", "linux-x64", d / "dist");
  EXPECT_NE(a["sha256"], b["sha256"]);
  const std::string octets = test::lire_fichier(d / "dist" / "velmora-1.0.0-linux-x64.tar.gz");
  EXPECT_EQ(extraire_binaire(octets), "second, plus long");
  EXPECT_EQ(test::lire_fichier(d / "dist" / "velmora-1.0.0-linux-x64.tar.gz.sha256"), b["sha256"].get<std::string>() + "\n");
  // The archive and its .sha256, so neither run leaves a working file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(d / "dist"), fs::directory_iterator()), 2);
}

// Same three fields as the value returned by empaqueter, without writing an archive.
ordered_json resultat(const std::string& nom, const std::string& sha) {
  return {{"name", nom}, {"sha256", sha}, {"path", "/dist/" + nom}};
}

TEST(AssemblerManifeste, ManifesteNeuf) {
  // solaris-sparc is not a known target and is absent from the expected manifest; the two others
  // keep their relative order.
  const ordered_json assets = {{"linux-x64", resultat("velmora-0.4.0-linux-x64.tar.gz", "aa")},
                               {"solaris-sparc", resultat("x.tgz", "bb")},
                               {"darwin-arm64", resultat("velmora-0.4.0-darwin-arm64.tar.gz", "cc")}};
  const ordered_json m = assembler_manifeste("0.4.0", assets, " velmora/cli ");
  const ordered_json attendu = {
      {"name", "velmora"},
      {"version", "0.4.0"},
      {"cli",
       {{"command", "velmora"},
        {"version", "0.4.0"},
        {"github_repo", "velmora/cli"},
        {"assets",
         {{"linux-x64",
           {{"url", "https://github.com/velmora/cli/releases/download/v0.4.0/velmora-0.4.0-linux-x64.tar.gz"},
            {"sha256", "aa"},
            {"name", "velmora-0.4.0-linux-x64.tar.gz"}}},
          {"darwin-arm64",
           {{"url", "https://github.com/velmora/cli/releases/download/v0.4.0/velmora-0.4.0-darwin-arm64.tar.gz"},
            {"sha256", "cc"},
            {"name", "velmora-0.4.0-darwin-arm64.tar.gz"}}}}}}}};
  // Comparing the serialized text makes a change in key order fail too.
  EXPECT_EQ(m.dump(), attendu.dump());
  // Dépôt invalide : adresses vides, aucune archive utilisable.
  for (const char* depot : {"sans-barre", "a b/c", ""}) {
    const ordered_json s = assembler_manifeste("0.4.0", assets, depot);
    EXPECT_EQ(s["cli"]["github_repo"], "") << depot;
    EXPECT_EQ(s["cli"]["assets"]["linux-x64"]["url"], "") << depot;
    EXPECT_EQ(choisir(s, "linux-x64"), std::nullopt) << depot;
  }
}

TEST(AssemblerManifeste, APartirDuPrecedent) {
  const ordered_json precedent = {
      {"site", "https://velmora.dev"},
      {"name", "Velmora CLI"},
      {"cli", {{"github_repo", "ancien/depot"}, {"assets", {{"linux-x64", {{"url", "https://a"}, {"sha256", "s"}}}}}}},
      {"version", "0.3.0"},
      {"notes", "gardées"}};
  const ordered_json copie = precedent;
  // Aucune archive : celles du précédent, et son dépôt quand le nouveau n'est pas valide.
  const ordered_json m = assembler_manifeste("0.4.0", {{"bsd-x64", resultat("x", "y")}}, "invalide", precedent);
  // The previous manifest is an input: the update must be made on a copy.
  EXPECT_EQ(precedent, copie);
  EXPECT_EQ(cles(m), (std::vector<std::string>{"site", "name", "cli", "version", "notes"}));
  EXPECT_EQ(m["name"], "Velmora CLI");
  EXPECT_EQ(m["version"], "0.4.0");
  EXPECT_EQ(m["cli"]["version"], "0.4.0");
  // bsd-x64 is unknown, which leaves no new archive, so the old assets are carried over whole.
  EXPECT_EQ(m["cli"]["assets"], precedent["cli"]["assets"]);
  EXPECT_EQ(m["cli"]["github_repo"], "ancien/depot");
  // A valid new repository replaces the old one even when there is no archive to publish.
  EXPECT_EQ(assembler_manifeste("0.4.0", ordered_json::object(), "neuf/depot", precedent)["cli"]["github_repo"],
            "neuf/depot");
  // Des archives neuves remplacent celles du précédent ; un nom vide redevient « velmora ».
  ordered_json sans_nom = precedent;
  sans_nom["name"] = "";
  const ordered_json n = assembler_manifeste("0.4.0", {{"linux-arm64", resultat("l.tgz", "z")}}, "", sans_nom);
  EXPECT_EQ(n["name"], "velmora");
  // The new assets replace the old object rather than merge with it: the former linux-x64 is gone.
  EXPECT_EQ(cles(n["cli"]["assets"]), std::vector<std::string>{"linux-arm64"});
  // With new archives, an invalid repository gives an empty field. The former ancien/depot is
  // taken up again in the case above, where the old assets are kept as well.
  EXPECT_EQ(n["cli"]["github_repo"], "");
}

}  // namespace
}  // namespace velmora::livraison
