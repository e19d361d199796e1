/*
 * Runs small fake tools through the registry and compares the returned JSON text exactly, so key
 * order matters in the expected strings. One fake returns the arguments it was given, which
 * reveals what alignment did; the other throws, which reveals how a failure is reported. The cases
 * cover the order of names, failures turned into text, the matching of received keys to declared
 * parameters, and the aligned view of the arguments that a confirmation can read before the tool
 * runs.
 */
#include "agent/registre.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "agent/agent.hpp"
#include "socle/json.hpp"

namespace velmora {
namespace {

using Json = velmora::json::Valeur;

// Un outil qui rend ses arguments alignés en JSON (clés dans l'ordre reçu).
ToolFn echo(const std::string& nom, std::vector<Parametre> params, bool extra = false) {
  auto o = std::make_shared<Outil>();
  o->nom = nom;
  o->parametres = std::move(params);
  o->accepte_extra = extra;
  // The result is the received object itself, so the string returned by run shows which keys,
  // order and values reached the tool.
  o->fn = [](const Json& a) { return json::dumps(a); };
  return o;
}

// A tool without parameters whose function throws the given text. The message is captured by value
// because the lambda outlives this call.
ToolFn lance(const std::string& nom, std::string message) {
  auto o = std::make_shared<Outil>();
  o->nom = nom;
  o->fn = [message](const Json&) -> std::string { throw std::runtime_error(message); };
  return o;
}

Parametre req(const std::string& nom, const std::string& type = "str") { return {nom, type, std::nullopt, ""}; }
Parametre opt(const std::string& nom, const std::string& type, Json defaut) { return {nom, type, defaut, ""}; }

TEST(Tools, OrdreRemplacementRetraitEtExtend) {
  Tools t({echo("a", {}), echo("b", {}), echo("c", {})});
  auto nouveau = echo("b", {req("x")});
  t.add(nouveau);
  EXPECT_EQ(t.names(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(t.for_llm()[1], nouveau);  // l'objet même, pas une copie
  // Removing an unknown name is accepted and changes nothing. Removing a and adding it back puts
  // it last, whereas replacing b above kept its place.
  t.remove("zz");
  t.remove("a");
  t.add(echo("a", {}));
  EXPECT_EQ(t.names(), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(&t.extend({}), &t);
  EXPECT_EQ(t.size(), 3u);
  EXPECT_TRUE(Tools().for_llm().empty());
}

TEST(Tools, ErreursDeRun) {
  Tools t({echo("write", {req("path"), req("content")}), lance("boom", "ça casse"), lance("muet", "")});
  struct Cas {
    std::string nom;
    Json args;
    std::string attendu;
  } cas[] = {
      {"inconnu", Json("pas du json"), R"({"error": "outil inconnu: inconnu"})"},
      {"écrire", Json::object(), R"({"error": "outil inconnu: \u00e9crire"})"},
      {"write", Json(""), ""},  // message de l'analyseur, vérifié à part
      {"write", Json("[1, 2]"), R"({"error": "arguments d'outil invalides", "tool": "write"})"},
      {"write", Json("\"texte\""), R"({"error": "arguments d'outil invalides", "tool": "write"})"},
      {"write", Json::array(), R"({"error": "arguments d'outil invalides", "tool": "write"})"},
      {"write", Json(3), R"({"error": "arguments d'outil invalides", "tool": "write"})"},
      {"boom", Json(), R"({"error": "ça casse", "tool": "boom"})"},
      {"muet", Json(), R"({"error": "", "tool": "muet"})"},
  };
  for (const auto& c : cas) {
    std::string r = t.run(c.nom, c.args);
    // An empty expectation marks the case whose message comes from the JSON parser: the test
    // checks that the result parses, names the tool and has some error text, without fixing the
    // wording.
    if (c.attendu.empty()) {
      auto v = json::parse(r);
      ASSERT_TRUE(v) << r;
      EXPECT_EQ((*v)["tool"], "write");
      EXPECT_FALSE((*v)["error"].get<std::string>().empty());
    } else {
      EXPECT_EQ(r, c.attendu) << c.nom;
    }
  }
  // Après un échec, l'appel suivant marche normalement.
  EXPECT_EQ(t.run("write", Json(R"({"path": "a", "content": "b"})")), R"({"path": "a", "content": "b"})");
  // The text null is taken as no arguments at all, so the error names the missing parameters
  // instead of calling the arguments invalid.
  EXPECT_EQ(t.run("write", Json(R"(null)")),
            R"({"error": "argument requis: path, content. Paramètres : path, content", "tool": "write"})");
}

// With file and content given, path is the one missing parameter and file the one unknown key, so
// the value moves to path, placed after content. With a and b both unknown the choice is ambiguous
// and nothing is renamed. For grep, the nested list a, [b, null], 3 flattens to "a,b,,3", null
// leaving an empty piece, and the absent path and max are appended from their defaults.
TEST(Tools, Alignement) {
  Tools t({
      echo("write", {req("path"), req("content")}),
      echo("grep", {req("pattern"), opt("path", "str", "."), opt("max", "int", 10)}),
      echo("mcp", {}, true),
      echo("n", {req("count", "int")}),
  });
  struct Cas {
    std::string outil;
    std::string args;
    std::string attendu;
  } cas[] = {
      // Renommage unique d'une clé en trop.
      {"write", R"({"file": "a.txt", "content": "x"})", R"({"content": "x", "path": "a.txt"})"},
      {"write", R"({"a": "1", "b": "2"})",
       R"({"error": "argument requis: path, content. Paramètres : path, content", "tool": "write"})"},
      {"write", R"({"a": "1", "b": "2", "content": "x"})",
       R"({"error": "argument requis: path. Paramètres : path, content", "tool": "write"})"},
      // Une clé en trop vide ne compte pas, et disparaît.
      {"write", R"({"a": " ", "b": "f", "content": "x"})", R"({"content": "x", "path": "f"})"},
      // Conversions en texte, défauts, valeurs non converties.
      {"grep", R"({"pattern": ["a", ["b", null], 3]})", R"({"pattern": "a,b,,3", "path": ".", "max": 10})"},
      {"grep", R"({"pattern": 12, "path": null})", R"({"pattern": "12", "path": "", "max": 10})"},
      {"grep", R"({"pattern": true, "max": "7"})", R"({"pattern": "True", "max": "7", "path": "."})"},
      {"grep", R"({"pattern": [], "path": "x"})",
       R"({"error": "argument requis: pattern. Paramètres : pattern, path, max", "tool": "grep"})"},
      // Valeur déplacée par le renommage : pas convertie.
      {"grep", R"({"motif": ["a", "b"]})", R"({"pattern": ["a", "b"], "path": ".", "max": 10})"},
      {"n", R"({"count": [1, 2]})", R"({"count": [1, 2]})"},
      // Options nommées seulement : tout passe tel quel.
      {"mcp", R"({"x": null, "y": " ", "z": 1})", R"({"x": null, "y": " ", "z": 1})"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(t.run(c.outil, Json(c.args)), c.attendu) << c.outil << " " << c.args;
    // L'appelant garde son objet intact.
    Json objet = *json::parse(c.args);
    // Copied before the call, because this time run receives a parsed object instead of text and
    // could alter it.
    Json copie = objet;
    t.run(c.outil, objet);
    EXPECT_EQ(objet, copie);
  }
}

TEST(Tools, AttendStr) {
  struct Cas {
    const char* annotation;
    bool attendu;
  } cas[] = {{"str", true},   {"str | bytes", true}, {"list[str]", true}, {"str | None", true},
             {"", false},     {"int", false},        {"bool", false},     {"Any", false},
             {"bool | str", false}, {"bytes | str", false}};
  // Position matters: "str | bytes" is accepted while "bytes | str" is not.
  for (const auto& c : cas) EXPECT_EQ(registre::_attend_str(c.annotation), c.attendu) << c.annotation;
}

TEST(Tools, ArgumentsAlignesCommeRun) {
  Tools t({echo("run", {req("command"), opt("timeout", "int", nullptr)})});
  // La confirmation voit la commande que l'outil exécutera, même sous un autre nom de clé.
  auto a = t.arguments_alignes("run", Json(R"({"commande": "rm -rf ~"})"));
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["command"], "rm -rf ~");
  // No value comes back when a required argument is missing, the tool is unknown or the arguments
  // are a list. There is no error text here, unlike with run.
  EXPECT_FALSE(t.arguments_alignes("run", Json::object()));
  EXPECT_FALSE(t.arguments_alignes("inconnu", Json::object()));
  EXPECT_FALSE(t.arguments_alignes("run", Json("[]")));
}

TEST(Tools, AgentInterruptedDansUnOutilDevientTexte) {
  auto o = std::make_shared<Outil>();
  o->nom = "t";
  // An interruption raised inside a tool is caught by run like the runtime errors above, so the
  // caller receives text and no exception.
  o->fn = [](const Json&) -> std::string { throw AgentInterrupted(); };
  Tools t({o});
  EXPECT_EQ(t.run("t"), R"({"error": "requête interrompue", "tool": "t"})");
}

}  // namespace
}  // namespace velmora
