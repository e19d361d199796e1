/*
 * Exercises the commands that read or clear the conversation: reset, plan, history and export.
 * Most tests plant messages straight into the agent's history, run a line through Banc and compare
 * the whole output or the exported file byte for byte. CONVERSATION is the shared sample for the
 * two export forms, with MARKDOWN and JSON_ATTENDU as its expected renderings. One test keeps
 * appending from a second thread while commands read, because the history is shared between them.
 */
#include "cli/commandes/conversation.hpp"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/commandes/banc.hpp"

namespace velmora::commandes {
namespace {

namespace fs = std::filesystem;
using test_banc::Banc;
using test_banc::Json;

Json msg(const char* role, const std::string& contenu) { return {{"role", role}, {"content", contenu}}; }
Json outil(const char* nom, const std::string& contenu) {
  return {{"role", "tool"}, {"tool_name", nom}, {"content", contenu}};
}

TEST(Reset, OublieConversationEtPlan) {
  // A bench is built for each line, so each command has a full history and plan to clear. Extra
  // words after /reset are ignored, and the subcommand matches whatever its case.
  for (const char* ligne : {"/reset en plus", "/history clear", "/history Clear"}) {
    Banc b;
    b.agent->history = Json::array({msg("system", "S"), msg("user", "q"), msg("assistant", "r")});
    b.agent->plan->ecrire(Json::array({{{"id", "1"}, {"content", "a"}, {"status", "pending"}}}), false);
    EXPECT_EQ(b.lancer(ligne).out, "Conversation réinitialisée.\n\n") << ligne;
    // The planted system message was "S", but "PROMPT" is what the bench's build_system_prompt
    // returns. The reset therefore rebuilds the system message instead of keeping the old one.
    EXPECT_EQ(b.agent->history.json(), Json::array({msg("system", "PROMPT")})) << ligne;
    EXPECT_EQ(b.lancer("/plan").out, "Aucun plan de tâches.\n\n");
  }
}

TEST(Plan, TodosDansLOrdre) {
  Banc b;
  b.agent->plan->ecrire(Json::array({{{"id", "1"}, {"content", "lire le code"}, {"status", "completed"}},
                                     {{"id", "2"}, {"content", "corriger"}, {"status", "in_progress"}},
                                     {{"id", "3"}, {"content", "tester"}, {"status", "pending"}}}),
                        false);
  EXPECT_EQ(b.lancer("/plan x").out,
            "[■] Plan\n\n  [completed] 1: lire le code\n  [in_progress] 2: corriger\n  [pending] 3: tester\n\n");
}

TEST(Historique, ResumeDUneConversationNeuve) {
  Banc b;
  EXPECT_EQ(b.lancer("/history").out, "[■] Historique\n  messages : 1\n  tours    : 0\n  system   : 1\n\n");
  // An unknown subcommand falls back to the summary rather than raising an error.
  for (const char* ligne : {"/history summary", "/history foo"})
    EXPECT_EQ(b.lancer(ligne).out, b.lancer("/history").out);
  // The system message is not counted by the list view, so a new conversation has nothing to show.
  EXPECT_EQ(b.lancer("/history show").out, "[■] Derniers 0 message(s)\n\n\n");
}

TEST(Historique, ResumeParRoleEtDernierMessage) {
  Banc b;
  const std::string long300(300, 'u');
  // Nine messages: one system, two user, four assistant, one tool and one without a role, which is
  // counted under "?". The summary lists the roles in sorted order, not in order of appearance,
  // and cuts the last user message from 300 to 80 characters.
  b.agent->history = Json::array({msg("system", "S"), msg("user", "vieux"), msg("assistant", "a"),
                                  outil("read", "r"), msg("assistant", "b"), msg("assistant", "c"),
                                  msg("assistant", "d"), Json{{"content", "sans rôle"}}, msg("user", long300)});
  EXPECT_EQ(b.lancer("/history").out,
            "[■] Historique\n  messages : 9\n  tours    : 2\n  ?        : 1\n  assistant : 4\n  system   : 1\n"
            "  tool     : 1\n  user     : 2\n\n  Dernier message:\n  " + long300.substr(0, 80) + "\n\n");
  // Le dernier message utilisateur vide : pas de bloc, même si un plus ancien a du texte.
  b.agent->history.push_back(Json{{"role", "user"}, {"content", nullptr}});
  EXPECT_EQ(b.lancer("/history").out.find("Dernier message"), std::string::npos);
}

TEST(Historique, ListeDesDerniersMessages) {
  Banc b;
  const std::string long300(300, 'u');
  // Five messages remain once the system one is left out. Each kind has its own cut: tool text
  // stops at 100 characters and user text at 200. The ellipsis follows tool text even when nothing
  // was cut, as with the 20 t's, while the shortened user text gets none.
  b.agent->history = Json::array({msg("system", "S"), msg("user", "q1"), msg("assistant", "r1\nsuite"),
                                  Json{{"role", "tool"}, {"content", std::string(20, 't')}},
                                  outil("read", std::string(150, 'x')), msg("user", long300)});
  const std::string m1 = "  user: q1", m2 = "  assistant: r1\nsuite", m3 = "  [outil] " + std::string(20, 't') + "…",
                    m4 = "  [read] " + std::string(100, 'x') + "…", m5 = "  user: " + long300.substr(0, 200);
  const std::string tous = "[■] Derniers 5 message(s)\n\n" + m1 + "\n" + m2 + "\n" + m3 + "\n" + m4 + "\n" + m5 + "\n\n";
  struct Cas {
    const char* ligne;
    std::string attendu;
  };
  // Zero, negative, fractional and non-numeric counts are not errors: they give the same five
  // messages as no count at all. A valid count takes from the end, so 3 keeps m3 to m5.
  for (const Cas& c : {Cas{"/history show 0", tous}, {"/history show 99", tous}, {"/history show -2", tous},
                       {"/history show 2.5", tous}, {"/history show mot", tous}, {"/history show", tous},
                       {"/history show 3 extra", "[■] Derniers 3 message(s)\n\n" + m3 + "\n" + m4 + "\n" + m5 + "\n\n"},
                       {"/history SHOW 1", "[■] Derniers 1 message(s)\n\n" + m5 + "\n\n"}})
    EXPECT_EQ(b.lancer(c.ligne).out, c.attendu) << c.ligne;
}

// --- Export ------------------------------------------------------------------------

const Json CONVERSATION = Json::array(
    {msg("system", "PROMPT"), msg("user", "Résume « ça » 𝄞"),
     Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", Json::array({{{"function", {{"name", "read"}, {"arguments", {{"path", "a.md"}}}}}}})}},
     outil("read", "# titre\n```\nx\n```"), Json{{"role", "tool"}, {"content", "sans nom"}},
     Json{{"content", "sans rôle\u0001\b\f\t\""}}});

// Contents are copied as they are, so the fence inside the tool result is not escaped and control
// characters stay raw. Tool calls have no Markdown form, which leaves the assistant section empty.
// A tool message without a name is headed "outil".
const char* const MARKDOWN =
    "# Velmora — export conversation\n\n"
    "## system\n\nPROMPT\n\n"
    "## user\n\nRésume « ça » 𝄞\n\n"
    "## assistant\n\n\n\n"
    "## tool:read\n\n```\n# titre\n```\nx\n```\n```\n\n"
    "## tool:outil\n\n```\nsans nom\n```\n\n"
    "## ?\n\nsans rôle\u0001\b\f\t\"\n";

// Unlike the Markdown form, JSON keeps the tool calls and escapes control characters, while
// accented letters and the musical symbol stay as UTF-8. Keys keep their insertion order and the
// text ends without a newline.
const char* const JSON_ATTENDU =
    "[\n"
    "  {\n    \"role\": \"system\",\n    \"content\": \"PROMPT\"\n  },\n"
    "  {\n    \"role\": \"user\",\n    \"content\": \"Résume « ça » 𝄞\"\n  },\n"
    "  {\n    \"role\": \"assistant\",\n    \"content\": \"\",\n    \"tool_calls\": [\n      {\n"
    "        \"function\": {\n          \"name\": \"read\",\n          \"arguments\": {\n"
    "            \"path\": \"a.md\"\n          }\n        }\n      }\n    ]\n  },\n"
    "  {\n    \"role\": \"tool\",\n    \"tool_name\": \"read\",\n    \"content\": \"# titre\\n```\\nx\\n```\"\n  },\n"
    "  {\n    \"role\": \"tool\",\n    \"content\": \"sans nom\"\n  },\n"
    "  {\n    \"content\": \"sans rôle\\u0001\\b\\f\\t\\\"\"\n  }\n"
    "]";

TEST(Export, FormesMarkdownEtJsonSelonLeSuffixe) {
  Banc b;
  b.agent->history = CONVERSATION;
  struct Cas {
    const char* argument;
    const char* fichier;
    const char* contenu;
  };
  // Only a .json suffix, in either case, selects JSON; other names get Markdown. The name ".json"
  // counts as a hidden file without a suffix, so it gets Markdown too. Only the first argument is
  // used, and quotes let it contain a space.
  for (const Cas& c : {Cas{"conversation.md", "conversation.md", MARKDOWN}, {"Notes.JSON", "Notes.JSON", JSON_ATTENDU},
                       {"out.txt", "out.txt", MARKDOWN}, {"notes", "notes", MARKDOWN}, {".json", ".json", MARKDOWN},
                       {"fin.", "fin.", MARKDOWN}, {"\"avec espace.json\" b.md", "avec espace.json", JSON_ATTENDU}}) {
    const auto s = b.lancer(std::string("/export ") + c.argument);
    EXPECT_EQ(s.err, "") << c.argument;
    EXPECT_EQ(s.out, "Conversation exportée → " + b.ws() + "/" + c.fichier + "\n\n") << c.argument;
    EXPECT_EQ(b.espace.lire(c.fichier), c.contenu) << c.argument;
  }
  EXPECT_FALSE(b.espace.existe("b.md"));
}

TEST(Export, ConversationNeuve) {
  Banc b;
  b.lancer("/export a.md");
  EXPECT_EQ(b.espace.lire("a.md"), "# Velmora — export conversation\n\n## system\n\nPROMPT\n");
  b.lancer("/export a.json");
  EXPECT_EQ(b.espace.lire("a.json"), "[\n  {\n    \"role\": \"system\",\n    \"content\": \"PROMPT\"\n  }\n]");
}

TEST(Export, CheminsEtEchecs) {
  Banc b;
  // Le dossier parent, le HOME, un chemin absolu.
  const std::string parent = fs::path(b.ws()).parent_path().string();
  // The parent folder lies outside the bench's workspace, so the file name includes the
  // workspace's own name to avoid clashing with other files there, and the test removes it itself.
  const std::string nom = "export-" + fs::path(b.ws()).filename().string() + ".md";
  EXPECT_EQ(b.lancer("/export ../" + nom).out, "Conversation exportée → " + parent + "/" + nom + "\n\n");
  fs::remove(parent + "/" + nom);
  // The message shows the resolved path, so the expected HOME must be made canonical as well.
  const std::string home = fs::canonical(b.home.chemin()).string();
  EXPECT_EQ(b.lancer("/export ~/h.md").out, "Conversation exportée → " + home + "/h.md\n\n");
  test::DossierTemp ailleurs;
  const std::string abs = ailleurs.canonique().string() + "/abs.json";
  EXPECT_EQ(b.lancer("/export " + abs).out, "Conversation exportée → " + abs + "\n\n");
  // Un lien : c'est sa cible qui est écrite, et son chemin qui est montré.
  fs::create_symlink(abs, b.espace / "lien.json");
  EXPECT_EQ(b.lancer("/export lien.json").out, "Conversation exportée → " + abs + "\n\n");
  // Replacing the link itself with a regular file would give the right content at the wrong place;
  // this check rules that out.
  EXPECT_TRUE(fs::is_symlink(b.espace / "lien.json"));
  // Un fichier existant est remplacé entier et garde son mode.
  b.espace.ecrire("garde.md", std::string(10000, 'z'));
  ::chmod((b.espace / "garde.md").c_str(), 0640);
  b.lancer("/export garde.md");
  // The previous content was 10000 characters long, so a write that did not truncate would leave a
  // tail of z's.
  EXPECT_EQ(b.espace.lire("garde.md"), "# Velmora — export conversation\n\n## system\n\nPROMPT\n");
  EXPECT_EQ(fs::status(b.espace / "garde.md").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  struct Cas {
    const char* ligne;
    std::string err;
  };
  // An empty argument is not a missing one: it resolves to the workspace itself and fails as a
  // folder. A missing parent folder is reported, not created.
  for (const Cas& c : {Cas{"/export", "Usage: /export <fichier.md|fichier.json>\n"},
                       {"/export \"\"", "Export impossible: Est un dossier: " + b.ws() + "\n"},
                       {"/export manque/a.md",
                        "Export impossible: Fichier ou dossier introuvable: " + b.ws() + "/manque/a.md\n"},
                       {"/export /proc/x.md", "Export impossible: Fichier ou dossier introuvable: /proc/x.md\n"},
                       {"/export ~utilisateur_inexistant_xyz/a.md",
                        "Export impossible: dossier personnel introuvable pour ~utilisateur_inexistant_xyz\n"}}) {
    const auto s = b.lancer(c.ligne);
    EXPECT_EQ(s.err, c.err) << c.ligne;
    EXPECT_EQ(s.out, "") << c.ligne;
  }
  EXPECT_FALSE(b.espace.existe("manque"));
  // Aucun fichier temporaire laissé derrière les échecs.
  std::vector<std::string> restes;
  // The scan covers the parent folder because the empty path above names the workspace itself,
  // whose neighbours live there. Requiring the workspace's name in the file name keeps unrelated
  // temporary files from failing the test.
  for (const auto& e : fs::directory_iterator(parent))
    if (e.path().filename().string().rfind(".", 0) == 0 && e.path().filename().string().find(".tmp-") != std::string::npos &&
        e.path().filename().string().find(fs::path(b.ws()).filename().string()) != std::string::npos)
      restes.push_back(e.path().string());
  EXPECT_TRUE(restes.empty());
}

// Une requête qui ajoute à l'historique sur un autre fil pendant que les commandes le lisent : chaque
// lecture voit une liste entière.
TEST(Export, LectureSureDepuisUnAutreFil) {
  Banc b;
  std::atomic<bool> fini{false};
  std::thread requete([&] {
    for (int i = 0; i < 400; ++i) b.agent->history.push_back(msg(i % 2 ? "user" : "assistant", std::string(50, 'x')));
    fini = true;
  });
  int tours = 0;
  // At least three rounds run even if the writer finishes first. Each exported file must parse as
  // a complete array, whatever number of messages it caught.
  while (!fini || tours < 3) {
    const auto s = b.lancer("/export c.json");
    EXPECT_EQ(s.err, "");
    const auto lu = json::parse(b.espace.lire("c.json"));
    ASSERT_TRUE(lu.has_value());
    EXPECT_TRUE(lu->is_array());
    b.lancer("/history");
    ++tours;
  }
  requete.join();
  // The 400 appended messages plus the system message present from the start: no append may be
  // lost to a concurrent read.
  EXPECT_EQ(b.agent->history.size(), 401u);
}

// The suffix starts at the last dot of the final path component and keeps its case. A leading dot,
// a trailing dot or a dot in a folder name does not count.
TEST(Export, Suffixe) {
  for (const auto& [chemin, attendu] : std::vector<std::pair<std::string, std::string>>{
           {"/a/b.JSON", ".JSON"}, {"/a/.json", ""}, {"/a/x.tar.gz", ".gz"}, {"/a/fin.", ""}, {"/a/sans", ""},
           {"/a.d/sans", ""}})
    EXPECT_EQ(suffixe(chemin), attendu) << chemin;
}

}  // namespace
}  // namespace velmora::commandes
