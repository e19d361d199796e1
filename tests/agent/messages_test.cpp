#include "agent/messages.hpp"

#include <gtest/gtest.h>

#include "outils/textes.hpp"
#include "socle/json.hpp"

namespace velmora {
namespace {

using Json = velmora::json::Valeur;
using test::lu;

// Les appels sous une forme lisible : « nom{args};… ».
std::string ecrire(const Appels& a) {
  std::string s;
  for (const auto& [nom, args] : a) s += nom + json::dumps(args) + ";";
  return s;
}

const std::set<std::string> CONNUS = {"read", "tree", "run"};
const std::string READ = R"({"name": "read", "arguments": {"path": "a.txt"}})";

TEST(Messages, AppelsDansLeTexte) {
  std::string phrase80(80, 'p');
  std::string phrase81(81, 'p');
  struct Cas {
    std::string texte;
    std::string attendu;
  } cas[] = {
      {"", ""},
      {" \n\t ", ""},
      {READ, R"(read{"path": "a.txt"};)"},
      {"Je lis le fichier :\n```json\n" + READ + "\n```", R"(read{"path": "a.txt"};)"},
      {phrase80 + "\n```json\n" + READ + "\n```", R"(read{"path": "a.txt"};)"},
      {phrase81 + "\n```json\n" + READ + "\n```", ""},
      {"```json\n{\"name\": \"tree\"}\n```\n```json\n" + READ + "\n```", R"(tree{};read{"path": "a.txt"};)"},
      {"```\n" + READ + "\n```\n```\n" + READ + "\n```", R"(read{"path": "a.txt"};read{"path": "a.txt"};)"},
      {R"([{"name": "tree"}, {"tool": "read", "args": {"path": "b"}}])", R"(tree{};read{"path": "b"};)"},
      {"```json\n[{\"name\": \"inconnu\"}, " + READ + "]\n```", R"(read{"path": "a.txt"};)"},
      {R"({"name": "inconnu", "arguments": {}})", ""},
      {R"({"name": "read", "arguments": "{\"path\": \"c\"}"})", R"(read{"path": "c"};)"},
      {R"({"name": "read", "arguments": "{pas json"})", ""},
      {R"({"name": "read", "arguments": null})", "read{};"},
      {R"({"name": "read", "arguments": "null"})", "read{};"},
      {R"({"name": "read", "arguments": ""})", "read{};"},
      {R"({"name": "read", "arguments": []})", "read{};"},
      {R"({"name": "read", "arguments": [1]})", ""},
      {R"({"name": "read", "arguments": "[1]"})", ""},
      {R"({"name": "read", "parameters": {"path": "p"}})", R"(read{"path": "p"};)"},
      {"Voici : " + READ + " et voilà.", R"(read{"path": "a.txt"};)"},
      {READ + " " + READ, ""},
      {"```JSON\n" + READ, R"(read{"path": "a.txt"};)"},
      {std::string("```python\nrun(") + R"({"name": "run", "arguments": {"command": "ls"}})" + ")\n```",
       R"(run{"command": "ls"};)"},
      {R"({"name": "", "tool": "read"})", "read{};"},
      {R"({"name": "read", "function": {"name": "", "arguments": {"path": "f"}}})", R"(read{"path": "f"};)"},
      {R"({"function": {"name": "run", "parameters": {"command": "x"}}, "id": 3})", R"(run{"command": "x"};)"},
      {R"({"tool_calls": [)" + READ + "]}", ""},
      {"12", ""},
      {"\"read\"", ""},
      {"[]", ""},
  };
  for (const auto& c : cas) EXPECT_EQ(ecrire(appels_dans_le_texte(c.texte, CONNUS)), c.attendu) << c.texte;
  EXPECT_TRUE(appels_dans_le_texte(READ, {}).empty());
}

TEST(Messages, LimiteDe24000Caracteres) {
  std::string objet = R"({"name": "read", "arguments": {"path": ")";
  std::string fin = R"("}})";
  // Des caractères accentués : la limite compte des caractères, pas des octets.
  std::string rempli(24000 - objet.size() - fin.size(), 'e');
  std::string accent;
  for (std::size_t i = 0; i < rempli.size(); ++i) accent += "é";
  std::string t = objet + accent + fin;
  EXPECT_EQ(appels_dans_le_texte(t, CONNUS).size(), 1u);
  EXPECT_EQ(appels_dans_le_texte("  " + t + "\n", CONNUS).size(), 1u);
  EXPECT_TRUE(appels_dans_le_texte(objet + accent + "é" + fin, CONNUS).empty());
}

TEST(Messages, AppelsNatifs) {
  Json calls = lu(R"([
    {"function": {"name": "read", "arguments": {"path": "a"}}, "id": "x", "type": "function"},
    {"function": {"name": "", "arguments": {}}},
    {"function": "read"},
    {"function": {"name": "tree", "arguments": "{pas"}},
    {"function": {"name": "tree", "arguments": "[1]"}},
    {"function": {"name": "tree", "arguments": "{\"d\": 1}"}},
    {"function": {"name": "tree"}},
    "texte",
    {"function": {"name": "read", "arguments": {"path": "a"}}}
  ])");
  EXPECT_EQ(ecrire(appels_natifs(calls)), R"(read{"path": "a"};tree{"d": 1};tree{};read{"path": "a"};)");
  EXPECT_TRUE(appels_natifs(Json()).empty());
  EXPECT_TRUE(appels_natifs(Json::object()).empty());
}

TEST(Messages, MessageVersDict) {
  struct Cas {
    std::string message;
    std::string entree;
  } cas[] = {
      {R"({"role": "assistant", "tool_calls": [{"function": {"name": "read", "arguments": "{}"}}]})",
       R"({"role": "assistant", "content": "", "tool_calls": [{"function": {"name": "read", "arguments": {}}}]})"},
      {R"({"role": "assistant", "content": "x", "tool_calls": [{"function": {"name": "read", "arguments": "[]"}}]})",
       R"({"role": "assistant", "content": "x"})"},
      {R"({"content": "ok", "thinking": "hmm", "images": []})", R"({"role": "assistant", "content": "ok"})"},
      {R"({"role": "tool", "content": ""})", R"({"role": "tool"})"},
      {R"({"role": "tool", "content": "r", "tool_name": "read"})", R"({"role": "tool", "content": "r", "tool_name": "read"})"},
      {R"({"role": "assistant", "content": [{"text": "a"}, "b"], "tool_name": ""})", R"({"role": "assistant", "content": "ab"})"},
      {R"("pas un objet")", R"({"role": "assistant", "content": ""})"},
  };
  for (const auto& c : cas) EXPECT_EQ(json::dumps(message_vers_dict(lu(c.message))), c.entree) << c.message;
}

TEST(Messages, TexteMessage) {
  EXPECT_EQ(texte_message(Json()), "");
  EXPECT_EQ(texte_message(Json(" a ")), " a ");
  EXPECT_EQ(texte_message(lu(R"(["a", {"text": "b"}, {"content": "c"}, {"text": "", "content": ""}, 3, null, ["z"]])")),
            "abc");
  EXPECT_EQ(texte_message(lu(R"({"text": 1})")), "{'text': 1}");
  EXPECT_EQ(texte_message(Json(12)), "12");
}

TEST(Messages, ArgsDictEtJsonOuNone) {
  EXPECT_EQ(_args_dict(Json("null")), Json::object());
  EXPECT_EQ(_args_dict(Json()), Json::object());
  EXPECT_FALSE(_args_dict(Json("\"texte\"")));
  EXPECT_FALSE(_args_dict(Json(3)));
  EXPECT_FALSE(_json_ou_none("null"));
  EXPECT_FALSE(_json_ou_none("{} x"));
  EXPECT_EQ(*_json_ou_none(" [1] "), lu("[1]"));
}

}  // namespace
}  // namespace velmora
