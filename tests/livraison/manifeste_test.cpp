/*
 * Checks the decisions taken before a download: which target this machine is, where the manifest
 * is, which asset suits and whether its version is newer. Bad input gives an empty text, false or
 * nullopt, except in cible, which throws a LivraisonError with the message to display. The cases
 * are mostly tables of inputs and expected results, without network access. The manifest address
 * also depends on an environment variable, which its test sets itself.
 */
#include "livraison/manifeste.hpp"

#include <string>

#include <gtest/gtest.h>

#include "outils/fixtures.hpp"

namespace velmora::livraison {
namespace {

using ordered_json = velmora::json::Valeur;

// Le message de `cible`, ou son résultat.
std::string issue_cible(const char* systeme, const char* machine) {
  try {
    return cible(std::string(systeme), std::string(machine));
  } catch (const LivraisonError& e) {
    return e.what();
  }
}

TEST(Cible, SystemeEtArchitecture) {
  struct Cas {
    const char *systeme, *machine, *attendu;
  };
  // Several spellings lead to one name, AMD64, x86_64 and x64 to x64 for example, whatever the
  // case. CYGWIN_NT and Darwin both contain "win", so looking for those letters anywhere would not
  // do. FreeBSD with i686 is wrong twice and gets the system message: the system is judged first.
  for (const Cas& c : {
           Cas{"Windows", "AMD64", "windows-x64"},
           {"Darwin", "arm64", "darwin-arm64"},
           {"Linux", "aarch64", "linux-arm64"},
           {"Linux", "x86_64", "linux-x64"},
           {"WIN32", "ARM64", "windows-arm64"},
           {"Darwin", "x64", "darwin-x64"},
           {"CYGWIN_NT", "x86_64", "Ce système n'est pas pris en charge."},
           {"FreeBSD", "i686", "Ce système n'est pas pris en charge."},
           {"Linux", "i686", "Cette architecture n'est pas prise en charge."},
           {"Linux", "riscv64", "Cette architecture n'est pas prise en charge."},
       })
    EXPECT_EQ(issue_cible(c.systeme, c.machine), c.attendu) << c.systeme << " " << c.machine;
  // Noms vides : ceux de la plateforme, comme sans nom.
  EXPECT_EQ(cible(std::string(), std::string()), cible());
  // Holds on a Linux host, where the default system is Linux; the architecture left out is that of
  // the host.
  EXPECT_EQ(cible(), cible(std::string("Linux")));
}


TEST(UrlManifeste, VariablePoseeMemeVide) {
  test::VariablesEnv env;
  // Removed first, since the environment running the tests may already define it.
  env.retirer("VELMORA_MANIFEST_URL");
  EXPECT_EQ(url_manifeste(), std::string(URL_SITE) + "/downloads/latest.json");
  env.poser("VELMORA_MANIFEST_URL", "  https://miroir.exemple/latest.json \n");
  EXPECT_EQ(url_manifeste(), "https://miroir.exemple/latest.json");
  env.poser("VELMORA_MANIFEST_URL", "   ");
  // A variable set to blanks still counts as set: it gives an empty address, not the default site.
  EXPECT_EQ(url_manifeste(), "");
}

TEST(DepotValide, ProprietaireEtNomSeulement) {
  EXPECT_EQ(depot_valide(std::string("  velmora/cli \n")), "velmora/cli");
  // Letters, digits, underscore, dot and hyphen are admitted on both sides of the slash.
  EXPECT_EQ(depot_valide(std::string("a_b.c-d/E.f_9")), "a_b.c-d/E.f_9");
  EXPECT_EQ(depot_valide(std::string("../..")), "../..");
  // Outer blanks are trimmed, but a space or line feed inside refuses the whole value, as do a
  // missing part, a third part or an accented letter.
  for (const char* v : {"", "velmora", "a/b/c", "a /b", "https://github.com/a/b", "/b", "a/", "é/b", "a/b\nc"})
    EXPECT_EQ(depot_valide(std::string(v)), "") << v;
  EXPECT_EQ(depot_valide(std::nullopt), "");
}

TEST(EmpreinteOk, ComparaisonEtFormes) {
  const std::string contenu = "abc";
  // Known SHA-256 of "abc", written out so that sha256_hex is not checked against itself.
  const std::string attendue = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(sha256_hex(contenu), attendue);
  EXPECT_TRUE(empreinte_ok(contenu, attendue));
  std::string majuscules = attendue;
  // The cast matters: toupper is undefined for a negative char.
  for (char& c : majuscules) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Capitals and surrounding blanks are accepted, as in a checksum file that ends with a line
  // feed.
  EXPECT_TRUE(empreinte_ok(contenu, " " + majuscules + "\n"));
  EXPECT_FALSE(empreinte_ok("abd", attendue));
  std::string avec_g = attendue;
  avec_g[10] = 'g';
  // 63 digits, 65 digits, 64 characters of which one is not hexadecimal, and nothing.
  for (const std::string& mauvaise : {attendue.substr(1), attendue + "0", avec_g, std::string()})
    EXPECT_FALSE(empreinte_ok(contenu, mauvaise)) << mauvaise;
}

TEST(AssetUtilisable, AdresseHttpsEtEmpreinteTextuelle) {
  const std::string sha(64, 'a');
  EXPECT_TRUE(asset_utilisable({{"url", "https://h/a.tgz"}, {"sha256", sha}}));
  EXPECT_TRUE(asset_utilisable({{"url", "https://h/a.tgz"}, {"sha256", " " + std::string(64, 'F') + " "}}));
  // The address is taken literally: neither HTTPS in capitals nor a leading space passes, while
  // blanks around the checksum do. Plain HTTP to the local loop is refused here although
  // telecharger admits it. A numeric checksum or an array must give false, not an exception.
  for (const ordered_json& a : {
           ordered_json{{"url", "HTTPS://h/a.tgz"}, {"sha256", sha}},
           ordered_json{{"url", " https://h/a.tgz"}, {"sha256", sha}},
           ordered_json{{"url", "http://127.0.0.1/a.tgz"}, {"sha256", sha}},
           ordered_json{{"url", "https://h/a.tgz"}, {"sha256", 12345}},
           ordered_json{{"url", "https://h/a.tgz"}, {"sha256", std::string(63, 'a')}},
           ordered_json{{"url", "https://h/a.tgz"}},
           ordered_json{{"url", ""}, {"sha256", sha}},
           ordered_json::array({"https://h/a.tgz", sha}),
       })
    EXPECT_FALSE(asset_utilisable(a)) << a.dump();
}

TEST(Choisir, SeuleLaCibleDemandee) {
  const ordered_json bon = {{"url", "https://h/l.tgz"}, {"sha256", std::string(64, '1')}, {"name", "l.tgz"}};
  const ordered_json manifeste = {
      {"cli", {{"assets", {{"linux-x64", bon}, {"darwin-arm64", {{"url", "http://h/"}, {"sha256", "x"}}}}}}}};
  // The asset comes back whole, name included.
  EXPECT_EQ(choisir(manifeste, "linux-x64"), bon);
  // This target is present, but its address and checksum are unusable: same answer as for an
  // absent target.
  EXPECT_EQ(choisir(manifeste, "darwin-arm64"), std::nullopt);
  EXPECT_EQ(choisir(manifeste, "LINUX-X64"), std::nullopt);
  EXPECT_EQ(choisir(manifeste, "windows-x64"), std::nullopt);
  // A level of the wrong type, at the top, in cli or in assets, counts as no asset and must not
  // throw.
  for (const ordered_json& m : {ordered_json::array(), ordered_json{{"cli", ordered_json::array()}},
                                ordered_json{{"cli", {{"assets", ordered_json::array({bon})}}}}, ordered_json()})
    EXPECT_EQ(choisir(m, "linux-x64"), std::nullopt) << m.dump();
}

TEST(VersionManifeste, CliPuisHautDuManifeste) {
  struct Cas {
    ordered_json manifeste;
    const char* attendu;
  };
  for (const Cas& c : {
           // The cli version comes first, and the top one serves when it is empty or cli is not an
           // object. Leading small v's are all removed, so vv2 gives 2, but V2 stays. A lone "v"
           // is not empty: it is chosen, then reduced to nothing, and 3.0 is not used.
           Cas{{{"cli", {{"version", "  v1.4.0 "}}}, {"version", "9"}}, "1.4.0"},
           {{{"cli", {{"version", ""}}}, {"version", "v1.3"}}, "1.3"},
           {{{"cli", "1.0"}, {"version", "1.2"}}, "1.2"},
           {{{"cli", {{"version", "vv2"}}}}, "2"},
           {{{"cli", {{"version", "v"}}}, {"version", "3.0"}}, ""},
           {{{"cli", {{"version", "V2"}}}}, "V2"},
           {{{"version", 2}}, "2"},
           {ordered_json::object(), ""},
       })
    EXPECT_EQ(version_manifeste(c.manifeste), c.attendu) << c.manifeste.dump();
}

TEST(PlusRecente, OrdreNumeriqueParMorceaux) {
  struct Cas {
    const char *distante, *locale;
    bool attendu;
  };
  for (const Cas& c : {
           Cas{"1.2.10", "1.2.9", true},
           {"v0.4.0", "0.3.0", true},
           {"1.2.3", "1.2.3", false},
           {"1.2.0", "1.2", true},
           {"1.2", "1.2.0", false},
           {"1.2.3-beta", "1.2.3", false},
           {"2.0.0-rc.1", "2.0.0", true},
           {"2.0rc1", "1.9", true},
           {"1.02", "1.2", false},
           {"1..2", "1.0.1", true},
           {"V2.0", "1.0", false},
           {"", "0.3.0", false},
           {"0.0.1", "", true},
           {"0.10.0", "0.9.9", true},
           {"1.123456789012345678901234567890", "1.123456789012345678901234567889", true},
       })
    EXPECT_EQ(plus_recente(c.distante, c.locale), c.attendu) << c.distante << " / " << c.locale;
  // The v and the leading zeros go, x has no digits and counts as 0, and 3a keeps its 3. Pieces
  // stay text, so their length has no limit.
  EXPECT_EQ(_tuple_version(" v007.x.3a "), (std::vector<std::string>{"7", "0", "3"}));
  // An empty version still gives one piece, which ranks it below 0.0.1.
  EXPECT_EQ(_tuple_version(""), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace velmora::livraison
