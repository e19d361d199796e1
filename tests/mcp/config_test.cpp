/*
 * Checks how MCP server lists are read, merged, validated and rewritten across two JSON files, the
 * user's and the workspace's. The fixture supplies a temporary home and workspace; tests put raw
 * text in place, call the loading or saving functions, then compare dumps or exact bytes. Loading
 * is lenient and skips what it cannot use, while saving is strict and refuses with an exception.
 * Several cases rely on that contrast, so a change to one side should be checked against the
 * other.
 */
#include "mcp/config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "mcp/enregistrements.hpp"
#include "socle/fichiers.hpp"
#include "outils/fixtures.hpp"

using namespace velmora::mcp;
using velmora::test::EspaceTemp;
using velmora::test::HomeTemp;
using Valeur = velmora::json::Valeur;

namespace {

// Expected texts go through the same parse and dump as results, so spacing does not matter in
// comparisons but key order does.
Valeur J(const char* texte) { return Valeur::parse(texte); }

std::string lire(const fs::path& p) { return velmora::test::lire_fichier(p); }
void ecrire(const fs::path& p, const std::string& s) { velmora::test::ecrire_fichier(p, s); }

// Keeps the nine permission bits only. `st` starts zeroed, so a missing path reads as mode 0.
unsigned mode_de(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class ConfigMcp : public ::testing::Test {
 protected:
  HomeTemp home;
  EspaceTemp espace;
  fs::path global() const { return home / ".velmora/mcp.json"; }
  // Uses the canonical path while `ws()` gives the plain one, so `chemin_workspace` must resolve
  // links to match it.
  fs::path projet() const { return espace.canonique() / ".velmora/mcp.json"; }
  std::string ws() const { return espace.racine().string(); }
  // The flag set to true selects the workspace file for writing; false selects the user's file,
  // even when a workspace is given.
  Cible cible_projet() const { return Cible{ws(), true}; }
};

}  // namespace

// Letters are lowercased, each run of other characters counts as one underscore, and underscores
// at the ends go. "café" gives "caf" because its last letter becomes a trailing underscore; "é"
// leaves nothing, hence "x". A leading digit gets the prefix "x_".
TEST(NormaliserNom, Table) {
  struct Cas {
    const char* entree;
    const char* sortie;
  } cas[] = {{"My Server!", "my_server"}, {"a-b.c", "a_b_c"}, {"__a__", "a"},   {"café", "caf"},
             {"é", "x"},                  {"", "x"},            {"123abc", "x_123abc"}, {"  Get Data ", "get_data"},
             {"a__b--c", "a_b_c"}};
  for (const auto& c : cas) EXPECT_EQ(normaliser_nom(c.entree), c.sortie) << c.entree;
}

TEST_F(ConfigMcp, CheminsEtFichiersAbsents) {
  EXPECT_EQ(chemin_global(), global());
  // No workspace means no path at all, unlike the empty text tested below.
  EXPECT_FALSE(chemin_workspace(std::nullopt));
  EXPECT_EQ(*chemin_workspace(ws()), projet());
  EXPECT_TRUE(charger_serveurs().empty());
  EXPECT_TRUE(charger_serveurs(ws()).empty());
  // Un texte vide désigne le dossier courant.
  EXPECT_EQ(*chemin_workspace(std::string()), fs::current_path() / ".velmora/mcp.json");
}

TEST_F(ConfigMcp, FusionRemplaceEntreeEntiereASaPlace) {
  // `b` is in both files: the workspace entry replaces it whole, so `env` disappears rather than
  // being merged, yet `b` keeps second place and the new `c` comes last.
  ecrire(global(), R"({"mcpServers": {"a": {"command": "x"}, "b": {"command": "y", "env": {"K": "1"}}}})");
  ecrire(projet(), R"({"mcpServers": {"b": {"command": "z"}, "c": {"url": "http://h"}}})");
  auto s = charger_serveurs(ws());
  EXPECT_EQ(s.dump(), J(R"({"a": {"command": "x"}, "b": {"command": "z"}, "c": {"url": "http://h"}})").dump());
  // Sans espace, seul le fichier de l'utilisateur compte.
  EXPECT_EQ(charger_serveurs().size(), 2u);
}

TEST_F(ConfigMcp, FichiersInutilisablesNeListentRien) {
  ecrire(projet(), R"({"mcpServers": {"p": {"command": "x"}}})");
  // In turn: a list, a number, broken JSON, `mcpServers` of the wrong type, and bytes that are not
  // UTF-8. None throws or hides the workspace's `p`.
  for (const char* contenu : {"[]", "42", "{pas du json", R"({"mcpServers": []})", "\xff\xfe{}"}) {
    ecrire(global(), contenu);
    auto s = charger_serveurs(ws());
    EXPECT_EQ(s.size(), 1u) << contenu;
    EXPECT_TRUE(s.contains("p"));
  }
  // Un dossier à la place du fichier.
  fs::remove(global());
  fs::create_directories(global());
  EXPECT_EQ(charger_serveurs(ws()).size(), 1u);
}

TEST_F(ConfigMcp, NomsNettoyesEtEntreesSautees) {
  // Once trimmed, " fs " collides with "fs" and the later entry wins. The blank name and the
  // non-object `z` are dropped, but `y` stays despite its bad `args`: loading does not validate
  // fields.
  ecrire(global(), R"({"mcpServers": {" fs ": {"command": "a"}, "fs": {"command": "b"}, "  ": {"command": "c"},
                      "z": "pas un objet", "y": {"args": "pas une liste"}}})");
  auto s = charger_serveurs();
  EXPECT_EQ(s.dump(), J(R"({"fs": {"command": "b"}, "y": {"args": "pas une liste"}})").dump());
}

// A non-blank `url` wins over `command`, and then even a malformed `args` is discarded. A blank
// `url` is kept as written but leaves the entry on stdio. Scalars become text (8 gives "8", true
// gives "True", null gives "None"), and `enabled` is reduced to its truth value, so the string
// "false" gives true.
TEST(ValiderEntree, Succes) {
  struct Cas {
    const char* entree;
    const char* sortie;
  } cas[] = {
      {R"({"command": "srv", "args": [1, "b"]})",
       R"({"command": "srv", "args": ["1", "b"], "env": {}, "enabled": true})"},
      {R"({"url": "  http://h/mcp ", "command": "c", "args": 5})",
       R"({"url": "http://h/mcp", "env": {}, "headers": {}, "enabled": true})"},
      {R"({"enabled": "false", "command": " c ", "description": "garde", "env": {"N": 8, "B": true}})",
       R"({"enabled": true, "command": "c", "description": "garde", "env": {"N": "8", "B": "True"}, "args": []})"},
      {R"({"command": "c", "enabled": null, "url": "  ", "headers": {"H": null}})",
       R"({"command": "c", "enabled": false, "url": "  ", "headers": {"H": "None"}, "args": [], "env": {}})"},
      {R"({"command": "c", "enabled": 0, "args": null, "env": null})",
       R"({"command": "c", "enabled": false, "args": [], "env": {}})"},
  };
  // Comparing dumps also fixes the order: keys already present keep their place and missing
  // defaults are appended.
  for (const auto& c : cas) EXPECT_EQ(valider_entree(J(c.entree)).dump(), J(c.sortie).dump()) << c.entree;
}

// La validation choisit le transport comme la connexion : une entrée validée est HTTP (son `url` gardé,
// `command` retiré) exactement quand la connexion la joindrait en HTTP.
TEST(ValiderEntree, MemeTransportQueLaConnexion) {
  // Odd `url` values are where two separate tests of "is there a URL" would drift apart. The last
  // entry has no `command`, so it passes validation only if 7 counts as a URL.
  for (const char* e : {R"({"url": "http://h", "command": "c"})", R"({"url": "  ", "command": "c"})",
                        R"({"url": null, "command": "c"})", R"({"url": 0, "command": "c"})",
                        R"({"url": [], "command": "c"})", R"({"url": 7})"}) {
    const Valeur v = valider_entree(J(e));
    const bool http = transport_de(J(e)) == "http";
    EXPECT_EQ(!v.contains("command"), http) << e;
    // Validating must not change the transport, or a server would connect differently once saved.
    EXPECT_EQ(transport_de(v), transport_de(J(e))) << e;
    if (http) EXPECT_EQ(v["url"], *url_http(J(e))) << e;
  }
}

// The second case has both `args` and `env` wrong and expects the `args` message, which fixes the
// order of the checks. An empty or false `command` counts as absent.
TEST(ValiderEntree, Echecs) {
  struct Cas {
    const char* entree;
    const char* message;
  } cas[] = {
      {R"([])", "config serveur invalide"},
      {R"({"command": "c", "args": "x", "env": 3})", "args doit être une liste"},
      {R"({"command": "c", "headers": []})", "headers doit être un objet"},
      {R"({"url": "http://h", "env": "x"})", "env doit être un objet"},
      {R"({"command": "", "url": ""})", "serveur MCP : fournir command (stdio) ou url (HTTP)"},
      {R"({})", "serveur MCP : fournir command (stdio) ou url (HTTP)"},
      {R"({"command": false})", "serveur MCP : fournir command (stdio) ou url (HTTP)"},
  };
  for (const auto& c : cas) {
    try {
      valider_entree(J(c.entree));
      ADD_FAILURE() << c.entree;
    } catch (const ErreurValidation& e) {
      EXPECT_STREQ(e.what(), c.message) << c.entree;
    }
  }
  // Une entrée HTTP n'échoue jamais sur `args`.
  EXPECT_NO_THROW(valider_entree(J(R"({"url": "http://h", "args": "x"})")));
}

// A missing key means enabled, whereas an explicit null means disabled; any non-empty string is
// true, "false" included.
TEST(ServeurActive, ValeurDeVerite) {
  EXPECT_TRUE(serveur_active(J(R"({})")));
  EXPECT_TRUE(serveur_active(J(R"({"enabled": "false"})")));
  EXPECT_TRUE(serveur_active(J(R"({"enabled": 1})")));
  EXPECT_FALSE(serveur_active(J(R"({"enabled": null})")));
  EXPECT_FALSE(serveur_active(J(R"({"enabled": 0})")));
  EXPECT_FALSE(serveur_active(J(R"({"enabled": false})")));
}

TEST_F(ConfigMcp, SauverEcritLesOctetsExacts) {
  // Saving rewrites the file from the cleaned list: `autre` and `bad` are lost and " a " is
  // trimmed. Only the entry being saved is validated, so `a` keeps its `note` and gains no default
  // fields.
  ecrire(global(), R"({"autre": 1, "mcpServers": {" a ": {"command": "x", "note": "é"}, "bad": 3}})");
  auto p = sauver_serveur(" b ", J(R"({"command": "node", "args": ["s.js"], "env": {"V": "été"}})"));
  EXPECT_EQ(p, global());
  EXPECT_EQ(lire(global()),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"a\": {\n"
            "      \"command\": \"x\",\n"
            "      \"note\": \"é\"\n"
            "    },\n"
            "    \"b\": {\n"
            "      \"command\": \"node\",\n"
            "      \"args\": [\n"
            "        \"s.js\"\n"
            "      ],\n"
            "      \"env\": {\n"
            "        \"V\": \"été\"\n"
            "      },\n"
            "      \"enabled\": true\n"
            "    }\n"
            "  }\n"
            "}\n");
  // Remplacement à sa place ; objets et listes vides écrits {} et [].
  sauver_serveur("a", J(R"({"command": "y"})"));
  EXPECT_NE(lire(global()).find("\"a\": {\n      \"command\": \"y\",\n      \"args\": [],\n      \"env\": {},"),
            std::string::npos);
  EXPECT_LT(lire(global()).find("\"a\""), lire(global()).find("\"b\""));
}

TEST_F(ConfigMcp, FichierUtilisateurPriveEtFichierProjetOrdinaire) {
  fs::create_directories(home / ".velmora");
  // Opened up first, to show that saving tightens an existing directory and not just one it
  // creates.
  fs::permissions(home / ".velmora", fs::perms(0755));
  sauver_serveur("a", J(R"({"command": "x"})"));
  EXPECT_EQ(mode_de(home / ".velmora"), 0700u);
  EXPECT_EQ(mode_de(global()), 0600u);
  sauver_serveur("a", J(R"({"command": "x"})"), cible_projet());
  // Only the owner's bits are checked, since the others may depend on the umask.
  EXPECT_EQ(mode_de(projet()) & 0600, 0600u);
  EXPECT_TRUE(charger_serveurs(ws()).contains("a"));
  // Pas de fichier temporaire laissé à côté.
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(projet().parent_path())) ++n;
  EXPECT_EQ(n, 1u);
}

TEST_F(ConfigMcp, OrdreDesEchecsDeSauver) {
  // Returns a marker text when nothing is thrown, so a missing failure shows up as a readable
  // mismatch.
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("aucun échec");
  };
  // Both name and entry are bad here, and the name is reported first; the next call shows that the
  // entry is checked before the target.
  EXPECT_EQ(message([] { sauver_serveur("  ", J("[]")); }), "nom de serveur vide");
  EXPECT_EQ(message([] { sauver_serveur("a", J("{}"), Cible{std::nullopt, true}); }),
            "serveur MCP : fournir command (stdio) ou url (HTTP)");
  EXPECT_EQ(message([] { sauver_serveur("a", J(R"({"command": "x"})"), Cible{std::nullopt, true}); }),
            "workspace requis pour écrire la config projet");
  EXPECT_EQ(message([] { retirer_serveur("a", Cible{std::nullopt, true}); }),
            "workspace requis pour écrire la config projet");
  EXPECT_EQ(message([] { definir_enabled("a", true, Cible{std::nullopt, true}); }),
            "workspace requis pour écrire la config projet");
  // No failed call may leave a file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(global()));
}

TEST_F(ConfigMcp, Retirer) {
  // Removing an unknown name yields no path and creates no file.
  EXPECT_FALSE(retirer_serveur("a"));
  EXPECT_FALSE(fs::exists(global()));
  sauver_serveur("a", J(R"({"command": "x"})"));
  sauver_serveur("b", J(R"({"command": "y"})"));
  EXPECT_EQ(*retirer_serveur(" a "), global());
  EXPECT_EQ(charger_serveurs().size(), 1u);
  EXPECT_TRUE(charger_serveurs().contains("b"));
  // An empty name is simply not found here, whereas `sauver_serveur` throws on it.
  EXPECT_FALSE(retirer_serveur(""));
}

TEST_F(ConfigMcp, DefinirEnabled) {
  ecrire(projet(), R"({"mcpServers": {"p": {"command": "srv", "env": {"K": "v"}}}})");
  ecrire(global(), R"({"mcpServers": {"g": {"command": "x"}, "nu": {"note": 1}}})");
  // Copie entière dans le fichier cible d'un serveur listé seulement dans l'autre fichier.
  EXPECT_EQ(definir_enabled(" p ", false, Cible{ws(), false}), global());
  auto g = _serveurs_depuis(_lire_fichier(global()));
  // `enabled` comes before `args` because it is set first and validation then appends the missing
  // default.
  EXPECT_EQ(g["p"].dump(), J(R"({"command": "srv", "env": {"K": "v"}, "enabled": false, "args": []})").dump());
  // The workspace entry still overrides the disabled copy in the user's file, so `p` stays active
  // in this workspace.
  EXPECT_TRUE(serveur_active(charger_serveurs(ws())["p"]));
  definir_enabled("g", false);
  EXPECT_FALSE(serveur_active(charger_serveurs()["g"]));
  std::string avant = lire(global());
  try {
    definir_enabled("absent", true, Cible{ws(), false});
    ADD_FAILURE();
  } catch (const ServeurIntrouvable& e) {
    EXPECT_EQ(e.nom, "absent");
  }
  // `nu` is listed but has neither `command` nor `url`, so the validation done before writing
  // rejects it.
  EXPECT_THROW(definir_enabled("nu", true), ErreurValidation);
  EXPECT_EQ(lire(global()), avant);
}

TEST_F(ConfigMcp, FichierIllisibleJamaisReecrit) {
  // Loading treats such contents as an empty list; a save built on that would erase what the user
  // could still repair, so all three writers must refuse.
  for (const char* contenu : {"{cassé", "[1, 2]", "\xff{}"}) {
    ecrire(global(), contenu);
    EXPECT_THROW(sauver_serveur("a", J(R"({"command": "x"})")), FichierIllisible) << contenu;
    EXPECT_THROW(retirer_serveur("a"), FichierIllisible);
    EXPECT_THROW(definir_enabled("a", true), FichierIllisible);
    EXPECT_EQ(lire(global()), contenu);
  }
  try {
    sauver_serveur("a", J(R"({"command": "x"})"));
    ADD_FAILURE() << "fichier illisible réécrit";
  } catch (const ErreurValidation& e) {
    // Caught here as `ErreurValidation`, so code handling validation errors also receives this
    // refusal, with the path in its message.
    EXPECT_EQ(std::string(e.what()), "fichier illisible, modification refusée : " + global().string());
  }
  // Un fichier vide ne contient rien à perdre.
  ecrire(global(), "  \n");
  EXPECT_NO_THROW(sauver_serveur("a", J(R"({"command": "x"})")));
  EXPECT_TRUE(charger_serveurs().contains("a"));
}

// Un `mcp.json` d'espace mis en lecture seule par l'utilisateur n'est pas remplacé.
TEST_F(ConfigMcp, FichierDEspaceEnLectureSeuleLaisseIntact) {
  ecrire(projet(), R"({"mcpServers": {}})");
  ASSERT_EQ(::chmod(projet().c_str(), 0444), 0);
  try {
    // Mode 0444 does not stop a rename over the file when its directory is writable, so the
    // refusal needs a check of the file's own mode.
    _ecrire(projet(), J(R"({"a": {"command": "true"}})"));
    ADD_FAILURE() << "écriture acceptée";
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find(velmora::fichiers::ETAPE_FICHIER_LECTURE_SEULE), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(lire(projet()), R"({"mcpServers": {}})");
  // The mode is compared too, to rule out a write that lifts the protection on the way.
  EXPECT_EQ(mode_de(projet()), 0444u);
}
